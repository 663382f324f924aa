#pragma once
// Runs a command line through the real bash, to show what a command the engine judges really does.

#include <filesystem>
#include <string>

namespace tolvo::test {

// What bash prints (standard output only) running `command` in `dir`, in an environment of HOME
// (`home`), PATH, X and a git with no system configuration and a committer's name.
std::string run_bash_probe(const std::filesystem::path& dir, const std::filesystem::path& home,
                           const std::string& command);

}  // namespace tolvo::test
