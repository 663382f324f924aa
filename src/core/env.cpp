#include "core/env.hpp"

#include "base/env_vars.hpp"

namespace tolvo::core {

std::optional<std::string> EnvSnapshot::get(const std::string& name) const {
  return base::env_setting(vars_, name);
}

std::map<std::string, std::string> EnvSnapshot::tool_vars() const {
  std::map<std::string, std::string> out = vars_;
  for (const char* key : kEngineKeys) out.erase(key);
  return out;
}

}  // namespace tolvo::core
