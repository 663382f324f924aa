#pragma once
// The walk a command's path takes through the file system, as the kernel takes it for a command
// run in a folder: what the shell verdict looks its words up with.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvo::tools {

// A path as the system resolves it for a command run in `working_dir`: every symbolic link
// followed (the folders on the way too, and a dangling link to its target), "." and ".." taken
// physically. Walked one component at a time, with lstat and readlink only: nothing is opened,
// and a link into another process's view ("/proc/self", "/dev/fd") is seen, never followed
// into the engine's own.
struct ResolvedPath {
  enum class Kind {
    Nothing,    // a folder on the way is missing, a loop, no permission: the command reaches nothing
    Found,      // `path` is the real path (its last component may be missing: a file not there yet)
    ProcessView,  // the path is or passes through /proc or /dev/fd: what it names depends on who asks
    TooComplex, // past the walk's bound; judge it unsafe
  };
  Kind kind = Kind::Nothing;
  std::string path;
  bool is_dir = false;
};
// Each component walked (link targets included) takes one of `steps_left`; when none is left the
// answer is TooComplex. A budget shared by several look-ups bounds them together.
ResolvedPath resolve_path(std::string_view path, const std::filesystem::path& working_dir, std::size_t& steps_left);
// Far above any real path: only a crafted chain of links or of ".." meets it.
inline constexpr std::size_t kMaxResolveSteps = 4096;
inline ResolvedPath resolve_path(std::string_view path, const std::filesystem::path& working_dir) {
  std::size_t steps_left = kMaxResolveSteps;
  return resolve_path(path, working_dir, steps_left);
}

// Whether the path, resolved as above, names what the read side refuses, a process's view
// under /proc or /dev/fd, or a folder a credential lies in ("~/.aws", "/etc/ssh"). A path whose
// folder does not exist names nothing and is not judged here; nor is a relative path when
// `working_dir` is empty. Inside the working folder only the part below it is judged.
bool resolves_to_sensitive_path(std::string_view path, const std::filesystem::path& working_dir,
                                std::size_t& steps_left);

}  // namespace tolvo::tools
