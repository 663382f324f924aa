#pragma once
// A rough reading of a shell command line, for judging it (permissions, read-only mode), never
// for running it: its words, which paths they name or lead to, and what an rm in it would
// remove.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// The words as the shell would pass them, roughly: split at blanks, quotes and backslashes
// removed; each unquoted operator character (; & | < > ( ) `) is a word of its own.
std::vector<std::string> shell_words(std::string_view command);

// True when a word, after brace expansion, names a path the read side refuses as sensitive
// (relative words judged as if under some folder; "--file=.env" by its value too) or a
// process's environment under /proc, or is a glob pattern that could: one reaching outside the
// folder (absolute, "~", "$", climbing above its start), into hidden names (a part spelling a
// leading "."), or to a secret file name ("*", "*.json", "x.*").
bool may_name_sensitive_path(std::string_view command);

// Most distinct words `may_reach_sensitive_path` looks up in the file system.
inline constexpr std::size_t kMaxResolvedWords = 64;

// True when a word that may name a path (an operand, the value of "--opt=value", the folder
// part of a glob pattern) resolves under `working_dir`, through every symbolic link, to a path
// the read side refuses (see security::resolves_to_sensitive_path), or when there are more
// than kMaxResolvedWords such words. Words the shell expands ("~", "$") are left to the text
// test above.
bool may_reach_sensitive_path(std::string_view command, const std::filesystem::path& working_dir);

// When the command runs rm with both a recursive and a force option, in any spelling or order
// ("-rf", "-fr", "-r -f", "--recursive --force"): its operands. nullopt otherwise.
std::optional<std::vector<std::string>> forced_recursive_rm(std::string_view command);

}  // namespace tolvo::tools
