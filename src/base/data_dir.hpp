#pragma once
// Where the engine keeps its per-user data.

#include <filesystem>
#include <optional>

namespace tolvo::base {

// The user's home directory: $HOME when set and not empty, else the user database entry of the
// current user; nullopt when neither is known.
std::optional<std::filesystem::path> home_dir();

// The home directory (or "." when none is known) joined with ".tolvo". Not created here.
std::filesystem::path data_dir();

}  // namespace tolvo::base
