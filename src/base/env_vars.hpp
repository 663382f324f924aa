#pragma once
// Reading one variable of an environment taken earlier (see core::EnvSnapshot): the engine never
// asks the process for its own environment below the binding.

#include <map>
#include <optional>
#include <string>

namespace tolvo::base {

using EnvVars = std::map<std::string, std::string>;

// The value as its bytes (a path, a folder), or none when unset.
std::optional<std::string> env_bytes(const EnvVars& env, const std::string& name);
// An engine setting: the value, or none when unset or not valid UTF-8 (an empty value counts as
// set).
std::optional<std::string> env_setting(const EnvVars& env, const std::string& name);

}  // namespace tolvo::base
