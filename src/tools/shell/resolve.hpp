#pragma once
// The walk a command's path takes through the file system, as the kernel takes it for a command
// run in a folder (tools/path_walk.hpp): what the shell verdict looks its words up with. A link
// into another process's view ("/proc/self", "/dev/fd") is seen, never followed into the
// engine's own.

#include "tools/path_walk.hpp"
#include "tools/secret_aliases.hpp"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tolvo::tools {

// What a path reaches, as far as secrets go.
enum class SecretReach {
  None,
  Secret,   // a secret or a process's view
  Unread,   // past the walk's bound: judged unsafe
  Unknown,  // something outside the working folder that incomplete aliases cannot rule out
};

// Whether the path, walked as above, names what the read side refuses, a process's view under
// /proc or /dev/fd, or a folder a credential lies in ("~/.aws", "/etc/ssh"): its real path, and
// each path the walk passes through (a link's target with the rest of the path, as written and
// normalised), so a link into "~/.aws" counts when "~/.aws" itself links elsewhere. A path whose
// folder does not exist names nothing and is not judged here; nor is a relative path when
// `working_dir` is empty. Inside the working folder only the part below it is judged. Any of
// those paths where `aliases` says a secret of the home folder really is (a linked folder, a
// credential file that is a link, a link at any depth inside a secret folder) counts as that
// secret; where a bound left those aliases incomplete, anything else there outside the working
// folder is Unknown.
SecretReach resolves_to_sensitive_path(std::string_view path, const std::filesystem::path& working_dir,
                                       std::size_t& steps_left, const SecretAliases& aliases);

}  // namespace tolvo::tools
