#pragma once
// A command's words looked up in the file system where the command runs: every link followed,
// "." and ".." taken as the system takes them. Only paths are looked up; nothing is opened or read.
// One look-up serves one command line, and its bounds hold over all of it.

#include "tools/path_walk.hpp"
#include "tools/shell/resolve.hpp"
#include "tools/shell/site.hpp"
#include "tools/shell/tool_pattern.hpp"

#include <cstddef>
#include <optional>
#include <span>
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
// What the patterns of one command line that programs expand themselves may have listed in all:
// a project's source folders take a small part; a walk over a whole tree of installed packages
// does not fit, and is not vouched for.
inline constexpr std::size_t kMaxPatternListings = 1024;
inline constexpr std::size_t kMaxPatternEntries = std::size_t{1} << 16;

class PathLookup {
 public:
  explicit PathLookup(const ShellSite& site);

  // True when the path's text names what the read side refuses, or the path, resolved through
  // its links, is or holds it (as given, at each link on the way, as its real path, or where the
  // links of HOME put such a secret; see resolve.hpp), lies in a process's view (/proc,
  // /dev/fd), or cannot be judged (past a bound).
  bool reaches_secret(std::string_view path);
  // Why the last path reaches_secret was asked about is not vouched for when it is no known
  // secret, following the path in a question's reason: a bound of the look-up stopped it, or it
  // lies outside the working folder and the home folder's secrets could not all be found
  // (unfound_secrets_reason). Empty when it is a secret, or none.
  const std::string& not_ruled_out() const { return not_ruled_out_; }
  // True when the path's text alone names what the read side refuses (nothing looked up).
  static bool names_secret(std::string_view path);
  // True when the path resolves in the working folder, or leads there through folders not made
  // yet (a command that makes them, as "cmake -B build/new" does, writes where they lead), or
  // reaches nothing (a loop, a folder it may not enter).
  bool stays_inside(std::string_view path);
  // True when the path is an existing plain file in the working folder (links followed).
  bool is_file_inside(std::string_view path);
  // True when the path exists in the working folder (links followed).
  bool exists(std::string_view path);
  // True when something is at the path, as the system finds it (links on the way followed, the
  // last one not): a test that spends none of the look-up's bounds, for the many texts of which
  // only those there are looked up (make_goal.hpp).
  bool is_there(std::string_view path) const;
  // True when the path, links followed, is a device other than /dev/null (a disk, a terminal),
  // or where it leads cannot be told: a process's view ("/proc/self/root/dev/full"), a bound.
  // The streams a command has anyway ("/dev/stdout", "/dev/stderr"), named so, are none.
  bool may_be_device(std::string_view path);
  // Whether a git diff of these paths compares folders rather than a repository's files: one
  // resolves outside the working folder, or there are two and no repository holds the folder.
  bool compares_folders(const std::vector<std::string>& paths);
  // Why a pattern a program expands itself (tool_pattern.hpp), starting in the folder `start`,
  // may reach what a path the command named could not reach unasked: a file or folder it may
  // match names what the read side refuses, or is a link that leads out of the working folder or
  // to a secret. Every name its parts may match is looked at, a leading "." included, except
  // below the folders named in `unentered` (which the program never enters); past the bounds of
  // the walk it cannot be told. Empty when nothing it may match does; also when `start` is no
  // folder of the working folder (the caller judges `start` as a path).
  std::string pattern_refusal(std::string_view start, const ToolPattern& pattern,
                              std::span<const std::string_view> unentered);

 private:
  ResolvedPath resolve(std::string_view path);

  const ShellSite& site_;
  std::optional<SecretAliases> aliases_;  // where the home folder's secrets really are, once asked
  std::string not_ruled_out_;
  std::string base_;  // the working folder's real path; empty when it has none
  std::unordered_set<std::string> looked_up_;
  std::size_t steps_left_;
  std::size_t pattern_listings_ = 0;
  std::size_t pattern_entries_ = 0;
};

}  // namespace tolvo::tools
