#pragma once
// A repository's files as git meets them, each read within a bound: a file's text, a folder's
// names, a real path. A file that is not there is told apart from one that cannot be read, since
// git takes the first for absent and this reading must not take the second for anything.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tolvo::tools {

enum class GitRead : std::uint8_t {
  Ok,
  Missing,  // not there, as git takes an absent file or folder
  Unknown,  // there but not readable within the bound (a folder, a pipe, too large, no access)
};

// A file's whole text, when it holds at most `max_bytes`.
GitRead read_git_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& out);

// Calls `each` with every entry of a folder but "." and "..", up to `max_entries`; Unknown when
// it holds more.
GitRead list_git_folder(const std::filesystem::path& dir, std::size_t max_entries,
                        const std::function<void(std::string_view)>& each);

// The real path, links resolved; empty when it cannot be resolved.
std::filesystem::path real_path(const std::filesystem::path& path);

// git's own character classes, ASCII only whatever the locale.
inline bool is_git_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_hex(std::string_view text);

}  // namespace tolvo::tools
