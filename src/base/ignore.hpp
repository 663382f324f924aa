#pragma once
// Ignore files in git's syntax (.gitignore, .ignore, info/exclude, the global excludes file):
// blank lines and "#" comments skipped, "!" negates, a trailing "/" matches directories only,
// a "/" anywhere else anchors the pattern to the file's directory, "**" as a whole component
// spans directories, trailing unescaped spaces are dropped. The last matching line decides.

#include "base/glob.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::base {

enum class IgnoreMatch : std::uint8_t { None, Ignore, Whitelist };

class IgnoreRules {
 public:
  static IgnoreRules parse(std::string_view text);
  // The rules of the file `name` in the directory open as dir_fd (AT_FDCWD for a path);
  // nullopt when it cannot be read or is not a regular file.
  static std::optional<IgnoreRules> load(int dir_fd, const char* name);

  // rel_path: the entry's path relative to the directory the rules belong to ("/"-separated,
  // no leading "/"); basename: its last component.
  IgnoreMatch match(std::string_view rel_path, std::string_view basename, bool is_dir) const;
  IgnoreMatch match(std::string_view rel_path, bool is_dir) const;

  bool empty() const { return rules_.empty(); }
  std::size_t size() const { return rules_.size(); }

 private:
  struct Part {
    bool any_dirs = false;  // "**"
    GlobSegment segment;
  };
  struct Rule {
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;      // matched against the whole relative path
    GlobSegment basename;       // when not anchored
    std::vector<Part> parts;    // when anchored
  };
  static bool match_parts(const std::vector<Part>& parts, const std::string_view* segs, std::size_t count);

  std::vector<Rule> rules_;
};

// The user's folders git's configuration is found in, taken from an environment the caller
// holds (never from the process's own, which the host may be changing meanwhile). Empty
// values count as unset.
struct UserDirs {
  std::optional<std::filesystem::path> home;             // HOME
  std::optional<std::filesystem::path> xdg_config_home;  // XDG_CONFIG_HOME

  static UserDirs from_env(const std::map<std::string, std::string>& env);
};

// The user's global excludes file: core.excludesFile from the user's git configuration
// ($XDG_CONFIG_HOME/git/config or ~/.config/git/config, then ~/.gitconfig), else
// $XDG_CONFIG_HOME/git/ignore or ~/.config/git/ignore. nullopt without a home directory.
std::optional<std::filesystem::path> global_excludes_file(const UserDirs& dirs);

// The repository's info/exclude for a directory holding ".git" (a folder, or a file naming
// the git directory as worktrees and submodules have).
std::optional<std::filesystem::path> repository_exclude_file(const std::filesystem::path& dir);

}  // namespace tolvo::base
