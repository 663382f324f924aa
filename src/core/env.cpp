#include "core/env.hpp"

#include "base/utf8.hpp"

namespace tolvo::core {

std::optional<std::string> EnvSnapshot::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end() || !base::is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> EnvSnapshot::tool_vars() const {
  std::map<std::string, std::string> out = vars_;
  for (const char* key : kEngineKeys) out.erase(key);
  return out;
}

}  // namespace tolvo::core
