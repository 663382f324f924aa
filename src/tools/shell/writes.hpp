#pragma once
// What a command line writes or removes, judged by its words' names alone, as read-only mode and
// the danger of a removal need them even for a line whose words cannot be read exactly (brace
// expansion made, nothing looked up).

#include "tools/shell/line.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// Command substrings read-only mode refuses (compared lower-cased).
extern const std::array<std::string_view, 46> kReadOnlyBlockedCommands;

// Each simple command's words after brace expansion, as the shell passes them (unescaped); a
// word too wide to expand is split at its brace characters instead.
std::vector<std::vector<std::string>> expanded_words(const ShellLine& line);

// True when some simple command writes by its own name or options (rm, sed -i, find -delete,
// git commit, ...): quoting, "$IFS" and brace lists do not hide a name.
bool writes_by_name(const ShellLine& line);

// When the line runs rm with both a recursive and a force option, in any spelling or order
// ("-rf", "-fr", "-r -f", "--recursive --force"): its operands. nullopt otherwise.
std::optional<std::vector<std::string>> forced_recursive_rm(const ShellLine& line);

}  // namespace tolvo::tools
