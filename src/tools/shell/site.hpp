#pragma once
// Where a shell command runs: what its words expand against.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::tools {

// The tools' working folder and the HOME of the run's environment.
struct ShellSite {
  std::filesystem::path working_dir;
  std::optional<std::string> home;  // none: a "~" word cannot be judged

  ShellSite() = default;
  ShellSite(std::filesystem::path working_dir, std::optional<std::string> home = std::nullopt)  // NOLINT: a folder is a site
      : working_dir(std::move(working_dir)), home(std::move(home)) {}
};

}  // namespace tolvo::tools
