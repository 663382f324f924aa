#pragma once
// What a command's path reaches as far as secrets go: the path's judgement (path_judgement.hpp)
// for a command run in the working folder, mapped onto what the shell verdict asks about. A link
// into another process's view ("/proc/self", "/dev/fd") is seen, never followed into the
// engine's own.

#include "tools/secret_aliases.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvo::tools {

struct SecretReach {
  enum class Kind {
    None,
    Secret,   // a secret or a process's view
    Unread,   // past the walk's bound: judged unsafe
    Unknown,  // something outside the working folder that incomplete aliases cannot rule out
  };
  Kind kind = Kind::None;
  // Unread, Unknown: why it is not vouched for, following the path in a question's reason.
  std::string why;
};

// Whether the path, judged as a command reads it, is a secret or cannot be told from one. A path
// that reaches nothing (a folder on the way missing, a loop) names nothing here; its text is
// judged apart. Nor is a relative path when `working_dir` is empty. Unknown only for a path that
// is there.
SecretReach resolves_to_sensitive_path(std::string_view path, const std::filesystem::path& working_dir,
                                       std::size_t& steps_left, const SecretAliases& aliases);

}  // namespace tolvo::tools
