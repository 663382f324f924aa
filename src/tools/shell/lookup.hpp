#pragma once
// A command's words looked up in the file system where the command runs: every link followed,
// "." and ".." taken as the system takes them. Only paths are looked up; nothing is opened or read.
// One look-up serves one command line, and its bounds hold over all of it.

#include "tools/shell/resolve.hpp"
#include "tools/shell/site.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvo::tools {

// Most distinct paths one command line looks up; past it nothing is vouched for.
inline constexpr std::size_t kMaxResolvedWords = 64;
// The longest path looked up: four times what the system takes in one call. Only a crafted line
// comes near (a chain of "git -C" folders grows the path of every later word); a longer one
// cannot be judged.
inline constexpr std::size_t kMaxLookedUpBytes = 16 * 1024;

class PathLookup {
 public:
  explicit PathLookup(const ShellSite& site);

  // True when the path's text names what the read side refuses, or the path, resolved through
  // its links, is or holds it (as given, at each link on the way, as its real path, or where the
  // links of HOME put such a secret; see resolve.hpp), lies in a process's view (/proc,
  // /dev/fd), or cannot be judged (past a bound).
  bool reaches_secret(std::string_view path);
  // True when the path's text alone names what the read side refuses (nothing looked up).
  static bool names_secret(std::string_view path);
  // True when the path resolves in the working folder or names nothing that exists on the way
  // (a missing folder: the command reaches nothing there).
  bool stays_inside(std::string_view path);
  // True when the path is an existing plain file in the working folder (links followed).
  bool is_file_inside(std::string_view path);
  // True when the path exists in the working folder (links followed).
  bool exists(std::string_view path);
  // Whether a git diff of these paths compares folders rather than a repository's files: one
  // resolves outside the working folder, or there are two and no repository holds the folder.
  bool compares_folders(const std::vector<std::string>& paths);

 private:
  struct Found;
  Found resolve(std::string_view path);

  const ShellSite& site_;
  std::optional<SecretAliases> aliases_;  // where the home folder's secrets really are, once asked
  std::string base_;  // the working folder's real path; empty when it has none
  std::unordered_set<std::string> looked_up_;
  std::size_t steps_left_;
};

}  // namespace tolvo::tools
