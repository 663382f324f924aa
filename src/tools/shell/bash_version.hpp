#pragma once
// Which bash a command runs in: the first "bash" on the run's PATH, as the bash tool starts it.
// This module reads words as bash 5 does, and takes later versions to read them alike; an older
// bash (macOS's /bin/bash is 3.2) reads some differently, so with it no word is judged.

#include "tools/shell/site.hpp"

#include <optional>
#include <string>

namespace tolvo::tools {

// The major version (BASH_VERSINFO[0]) of the first "bash" on `path_var` (the system's default
// path when none), asked of that program: it runs with no environment and a time limit, and
// with `confined` as a read-only command does (writing only a private temporary folder made
// under `tmpdir`, where the kernel can hold it to that). An answer is kept per file (a file
// replaced is asked again); no answer is kept: a bash that could not be started, failed or did
// not answer in time is asked again the next time. nullopt when there is none or it does not
// say. Blocking: call it from blocking work.
std::optional<int> bash_major_version(const std::optional<std::string>& path_var, bool confined = false,
                                      const std::optional<std::string>& tmpdir = std::nullopt);

// Whether the bash a command at `site` runs in reads words as this module does (bash 5 or
// later), asked as that command would run (confined in read-only mode).
bool bash_reads_as_modelled(const ShellSite& site);

}  // namespace tolvo::tools
