#pragma once
// The walk a path takes through the file system, as the kernel takes it: one component at a
// time, every symbolic link followed (the folders on the way too, and a dangling link to its
// target), "." and ".." taken physically. Walked with lstat and readlink only: nothing is opened.
// What a path is judged by comes from it: the path as given, each path the walk passes through
// (at every link, its target with the rest of the path) and the real path.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

struct ResolvedPath {
  enum class Kind {
    Nothing,      // a folder on the way is missing, a loop, no permission: the path reaches nothing
    Found,        // `path` is the real path (its last component may be missing: a file not there yet)
    ProcessView,  // the path is or passes through /proc or /dev/fd: what it names depends on who asks
    TooComplex,   // past the walk's bound, or a path the system would take otherwise than walked: unsafe
  };
  Kind kind = Kind::Nothing;
  std::string path;
  bool is_dir = false;
  bool exists = false;  // Found and the last component is there (false for any other kind)
  // Nothing: why, as an errno value (ELOOP for a loop, ENOENT for a missing folder). TooComplex:
  // ENAMETOOLONG for a path on the way longer than the system takes whole, EINVAL for a text
  // holding a NUL byte (the system would take only what comes before it), else ELOOP.
  int error = 0;
  // At each link the walk took, in order: the path it went on with (the link's target joined to
  // the folder the link is in, then the components still to walk), as text, not normalised.
  // Nothing is added past a missing folder.
  std::vector<std::string> passed;
  // Nothing with a missing folder on the way: where the path leads once the folders are made, as
  // a command that makes them ("mkdir -p", "cmake -B") reaches it. The real folder reached, then
  // the rest as written: nothing there exists to be a link, and a ".." takes back a missing part
  // (where ".." climbs back into what exists, the walk goes on through it as through any path).
  // Empty when that is not known: the walk past the missing folder met another error or its bound.
  std::string leads_to;
};

// How a walk meets /proc and /dev/fd.
enum class ProcessViews {
  Stop,    // a command run elsewhere: what they name is another process's (ProcessView)
  Follow,  // the engine's own file access: their links are followed like any other
};

// A path a walk looked at, and what lstat said of it then.
struct LookedAt {
  std::string path;
  int error = 0;  // lstat's; else `st` holds what it said
  struct stat st {};
};

// Each component walked (link targets included) takes one of `steps_left`; when none is left the
// answer is TooComplex, as it is when the paths passed grow past a few times PATH_MAX. A budget
// shared by several look-ups bounds them together. A relative path is taken in `working_dir`
// (itself taken in the process's current folder when relative); with none it reaches nothing.
// With `looked_at`, each path the walk looked at (every component's, links' targets included) is
// added to it: what the answer depends on.
ResolvedPath resolve_path(std::string_view path, const std::filesystem::path& working_dir, std::size_t& steps_left,
                          ProcessViews views = ProcessViews::Stop, std::vector<LookedAt>* looked_at = nullptr);
// The same for `name` in a folder whose real path the caller has (no link in it, as a folder it
// listed): the walk begins there, and the folder's own components take no steps.
ResolvedPath resolve_in_folder(std::string_view real_dir, std::string_view name, std::size_t& steps_left,
                               ProcessViews views = ProcessViews::Stop, std::vector<LookedAt>* looked_at = nullptr);
// A folder's real path as the system gives it now, else the folder as given ("" for ""): what a
// path is compared with to tell whether it lies in the folder.
std::string real_or_given(const std::filesystem::path& folder);
// Far above any real path: only a crafted chain of links or of ".." meets it.
inline constexpr std::size_t kMaxResolveSteps = 4096;
inline ResolvedPath resolve_path(std::string_view path, const std::filesystem::path& working_dir) {
  std::size_t steps_left = kMaxResolveSteps;
  return resolve_path(path, working_dir, steps_left);
}

}  // namespace tolvo::tools
