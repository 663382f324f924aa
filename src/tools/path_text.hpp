#pragma once
// A path's text taken apart and compared component by component, with nothing looked up: what
// the walk, the secret lists and the checks of a path share.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools::security {

// A path text's parts between its "/", without empty and "." parts.
std::vector<std::string_view> path_parts(std::string_view path);

// Component-wise: /work/app is under /work but not under /wo; a path is under itself; nothing
// is under an empty base.
bool path_starts_with(std::string_view path, std::string_view base);

// The lexical form: "." dropped, ".." removing the last kept component; nullopt when a ".."
// would climb above the start or nothing remains.
std::optional<std::string> normalize_lexically(std::string_view path);

// The last component, when there is one (a path ending in ".." has none).
std::optional<std::string_view> last_component(std::string_view path);

// The part of `path` below the first of `bases` (a working folder, given and real) it lies in, as
// "/rest" ("/" for the base itself), compared and cut component by component, so that a base
// spelled otherwise ("/a/./b", "/a//b") still counts; nullopt when it lies in none. An empty base
// and "/" count for nothing.
std::optional<std::string> below_base(std::string_view path, std::span<const std::string> bases);

}  // namespace tolvo::tools::security
