/*
 * Maps the general judgement of a path onto the shell's question: a secret, not tellable from one,
 * or neither, with a reason worded to follow the path.
 */
#include "tools/shell/resolve.hpp"

#include "tools/path_judgement.hpp"

#include <cerrno>

namespace tolvo::tools {

SecretReach resolves_to_sensitive_path(std::string_view path, const std::filesystem::path& working_dir,
                                       std::size_t& steps_left, const SecretAliases& aliases) {
  using Kind = PathJudgement::Kind;
  const PathJudgement j = judge_path(path, working_dir, working_dir, aliases, PathReader::Command, steps_left);
  // What is not there cannot be read; a command that makes it first is no line the whitelist
  // vouches for.
  if (j.walk.kind == ResolvedPath::Kind::Nothing) return {};
  switch (j.kind) {
    case Kind::Secret: return {SecretReach::Kind::Secret, {}};
    case Kind::Unknown:
      // Tested before `exists`: a walk stopped by its bound answers Unread even when `exists` is
      // false, where the check below would answer None.
      if (j.bound == PathJudgement::Bound::Walk) {
        if (j.walk.error == ENAMETOOLONG) {
          return {SecretReach::Kind::Unread,
                  "leads through a path longer than the system takes whole, so where it leads cannot be looked up"};
        }
        return {SecretReach::Kind::Unread, "takes more links or folders to walk than one command line follows"};
      }
      if (!j.walk.exists) return {};
      return {SecretReach::Kind::Unknown, "lies outside the working folder" + j.why};
    case Kind::Inside:
    // Lying outside the working folder is no secret by itself, so Outside answers None just as
    // Inside does.
    case Kind::Outside: break;
  }
  return {};
}

}  // namespace tolvo::tools
