#pragma once
// How many of a repository's objects have names that start with some hex digits, counted as git
// counts them to tell whether a short hash is ambiguous: its loose objects and the indexes of its
// packs, searched in place.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::tools {

// 0, 1 or 2 (two or more) objects in `objects` (a repository's objects/ folder) whose names start with `hex` (lower-case,
// at least 4 digits); none where a bound or a form this reading does not know leaves some
// unread: objects borrowed from another repository, a multi-pack index, an index of the first
// version, a folder past its bound. `hash_bytes`: 20 or 32.
std::optional<int> objects_starting(const std::filesystem::path& objects, const std::string& hex,
                                    std::size_t hash_bytes);

}  // namespace tolvo::tools
