#include "core/env.hpp"

#include "base/utf8.hpp"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tolvo::core {

EnvSnapshot EnvSnapshot::capture() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || eq == *e) continue;
    vars.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
  }
  return EnvSnapshot(std::move(vars));
}

EnvSnapshot EnvSnapshot::capture(std::initializer_list<const char*> names) {
  std::map<std::string, std::string> vars;
  for (const char* name : names) {
    if (const char* value = std::getenv(name)) vars.emplace(name, value);
  }
  return EnvSnapshot(std::move(vars));
}

std::optional<std::string> EnvSnapshot::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end() || !base::is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> EnvSnapshot::tool_vars() const {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : vars_) {
    if (base::is_valid_utf8(k) && base::is_valid_utf8(v)) out.emplace(k, v);
  }
  for (const char* key : kEngineKeys) out.erase(key);
  return out;
}

}  // namespace tolvo::core
