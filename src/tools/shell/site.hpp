#pragma once
// Where a shell command runs: what its words expand against.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tolvo::tools {

// The tools' working folder, the HOME of the run's environment and the locale bash takes from
// it, which orders pathname matches and decides what "?" and a bracket expression take.
struct ShellSite {
  std::filesystem::path working_dir;
  std::optional<std::string> home;  // none: a "~" word cannot be judged
  // The locales bash collates and reads characters in ("" is "C"; see bash_locale).
  std::string collate, ctype;

  ShellSite() = default;
  ShellSite(std::filesystem::path working_dir, std::optional<std::string> home = std::nullopt)  // NOLINT: a folder is a site
      : working_dir(std::move(working_dir)), home(std::move(home)) {}
};

// The locales a bash started with this environment works in, as it loads them on this system:
// every category from LC_ALL, else its own variable, else LANG; when one of them is missing
// here, all of them from LC_ALL, else LANG, else "C" (bash starts in "C" and keeps it when a
// name does not load).
struct ShellLocale {
  std::string collate, ctype;
};
ShellLocale bash_locale(const std::map<std::string, std::string>& env);

}  // namespace tolvo::tools
