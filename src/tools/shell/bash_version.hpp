#pragma once
// Which bash a command runs in: the first "bash" on the run's PATH, as the bash tool starts it.
// This module reads words as bash 5 does; an older bash (macOS's /bin/bash is 3.2) reads some
// differently, so with it no word is judged.

#include <optional>
#include <string>

namespace tolvo::tools {

// The major version (BASH_VERSINFO[0]) of the first "bash" on `path_var` (the system's default
// path when none), asked of that program once per file (a file replaced is asked again): it runs
// with no environment and a time limit. nullopt when there is none or it does not say.
// Blocking: call it from blocking work.
std::optional<int> bash_major_version(const std::optional<std::string>& path_var);

// Whether that bash reads words as this module does (bash 5).
inline bool bash_reads_as_modelled(const std::optional<std::string>& path_var) {
  return bash_major_version(path_var) == 5;
}

}  // namespace tolvo::tools
