/*
 * Looks variables up in the caller's map, with env_setting filtering what env_bytes finds.
 */
#include "base/env_vars.hpp"

#include "base/utf8.hpp"

namespace tolvo::base {

std::optional<std::string> env_bytes(const EnvVars& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> env_setting(const EnvVars& env, const std::string& name) {
  auto value = env_bytes(env, name);
  // Invalid UTF-8 looks the same as unset to the caller.
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace tolvo::base
