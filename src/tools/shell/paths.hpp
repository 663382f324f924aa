#pragma once
// A command's words looked up in the file system as the shell will expand them in the folder the
// command runs in: "~" with the run's HOME, patterns against the folder's names, every match
// resolved through its links. Only paths are looked up; nothing is opened or read.

#include "tools/shell/line.hpp"
#include "tools/shell/site.hpp"

#include <cstddef>

namespace tolvo::tools {

// Most distinct paths one command line has looked up (pattern matches included); past it
// nothing is vouched for.
inline constexpr std::size_t kMaxResolvedWords = 64;

// True when a word that may name a path (an operand, the value of "--opt=value" or of "-xvalue",
// each match of a pattern) resolves, through every symbolic link, to a path the read side refuses (see
// security::resolves_to_sensitive_path) or into /proc or /dev/fd; when a "~" word names
// another user's or the shell's folders ("~+", "~-", "~user") or HOME is unknown; when a
// pattern or the look-ups pass their bounds; and when a git diff would compare folders outside
// its repository (a path outside the working folder, or two paths where no repository is).
bool may_reach_sensitive_path(const ShellLine& line, const ShellSite& site);

}  // namespace tolvo::tools
