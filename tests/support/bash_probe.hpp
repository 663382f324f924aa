#pragma once
// Runs a command line through the real bash, to show what a command the engine judges really does.

#include "base/process.hpp"
#include "tools/shell/bash_version.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::test {

// What bash prints (standard output only) running `command` in `dir`, in an environment of HOME
// (`home`), PATH (as this process has it), X (`x`, which a command may expand where the model's
// text would stand) and a git with no system configuration and a committer's name. The bash is
// the one the bash tool runs for a site without PATH: the first on the system's default path.
// Nothing is set in this process's own environment.
std::string run_bash_probe(const std::filesystem::path& dir, const std::filesystem::path& home,
                           const std::string& command, const std::string& x = "");

// The same, run as the unprivileged user (support/unprivileged.hpp) once it owns everything under
// `owned`: the probes may write (make builds, git runs what its options name), and root's writes
// would pass checks the user's meet.
std::string run_bash_probe_unprivileged(const std::filesystem::path& owned, const std::filesystem::path& dir,
                                        const std::filesystem::path& home, const std::string& command);

// Why a test that expects the whitelist to vouch for something cannot run here, or "" when it
// can: the bash the tool runs with `path_var` (the system's default path when none) is older
// than bash 5, so every command asks. Only for tests that link the tools layer.
inline std::string bash5_skip_reason(const std::optional<std::string>& path_var = std::nullopt) {
  const auto major = tools::bash_major_version(path_var);
  if (major >= 5) return "";
  const auto bash = base::find_program("bash", path_var);
  const std::string where = path_var ? "PATH " + *path_var : "the system's default path";
  if (!bash) return "no bash on " + where + ": nothing is vouched";
  const std::string is = major ? "is bash " + std::to_string(*major) : "does not say its version";
  return *bash + " (the first bash on " + where + ") " + is + ", older than bash 5: nothing is vouched";
}

}  // namespace tolvo::test
