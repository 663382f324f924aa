#pragma once
// Where the engine keeps its per-user data.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::base {

// The user's home directory: `home`, the value of HOME in the environment the caller holds, when
// set and not empty, else the user database entry of the current user; nullopt when neither is
// known.
std::optional<std::filesystem::path> home_dir(const std::optional<std::string>& home);

// The home directory (or "." when none is known) joined with ".tolvo". Not created here.
std::filesystem::path data_dir(const std::optional<std::string>& home);

// The sessions folder in it ("sessions"), as a fragment of a path's text: past conversations hold
// whatever a user pasted, so the tools refuse every path through it, wherever HOME points.
inline constexpr std::string_view kSessionsPathFragment = "/.tolvo/sessions/";

}  // namespace tolvo::base
