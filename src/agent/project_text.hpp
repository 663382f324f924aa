#pragma once
// Small text steps shared by the report parser, the manifest readers and the notes merge.

#include <string>
#include <string_view>
#include <vector>

namespace tolvo::agent::project_text {

// Lines ending at "\n", a "\r" right before it dropped; a last line without "\n" counts, an
// empty tail after the final "\n" does not.
std::vector<std::string_view> split_lines(std::string_view text);

// Removes every leading repetition of `prefix`.
std::string_view strip_repeated(std::string_view text, std::string_view prefix);

// The text before the first of '<', '>', '=', '[' or ';', white space trimmed: the bare
// package name of a requirement such as "uvicorn[standard]>=0.20".
std::string requirement_name(std::string_view requirement);

// The first white-space separated word (empty when there is none).
std::string_view first_word(std::string_view text);

}  // namespace tolvo::agent::project_text
