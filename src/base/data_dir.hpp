#pragma once
// Where the engine keeps its per-user data.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::base {

// The user's home directory: `home`, the value of HOME in the environment the caller holds, when
// set and not empty, else the user database entry of the current user; nullopt when neither is
// known.
std::optional<std::filesystem::path> home_dir(const std::optional<std::string>& home);

// The home directory (or "." when none is known) joined with ".tolvo". Not created here.
std::filesystem::path data_dir(const std::optional<std::string>& home);

}  // namespace tolvo::base
