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
  // Locale names ("" is "C"): for collating (LC_ALL, else LC_COLLATE, else LANG) and for
  // characters (LC_ALL, else LC_CTYPE, else LANG).
  std::string collate, ctype;

  ShellSite() = default;
  ShellSite(std::filesystem::path working_dir, std::optional<std::string> home = std::nullopt)  // NOLINT: a folder is a site
      : working_dir(std::move(working_dir)), home(std::move(home)) {}
};

// The locale bash takes for one category ("LC_COLLATE", "LC_CTYPE") from an environment.
inline std::string locale_for(const std::map<std::string, std::string>& env, const std::string& category) {
  for (const std::string& name : {std::string("LC_ALL"), category, std::string("LANG")}) {
    auto it = env.find(name);
    if (it != env.end() && !it->second.empty()) return it->second;
  }
  return "";
}

}  // namespace tolvo::tools
