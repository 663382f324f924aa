#pragma once
// Which paths the file and search tools may touch, as the path's judgement (path_judgement.hpp)
// answers for them: a secret is refused, a path outside the working directory (and the temporary
// folders) needs the user's confirmation unless the user already confirmed it in this run, and
// one that a bound left unknown is refused (the walk's) or asked about (the home folder's).

#include "tools/secret_aliases.hpp"
#include "tools/tool.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::tools {

struct PathSecurityConfig {
  std::vector<std::filesystem::path> allowed_dirs{"/tmp", "/var/tmp"};
  std::vector<std::string> blocked_patterns;
  bool restrict_to_working_dir = true;
  bool block_sensitive_paths = true;
};

struct PathValidation {
  enum class Kind { Ok, Invalid, Blocked, NeedsConfirmation };
  Kind kind = Kind::Ok;
  std::filesystem::path path;         // Ok, NeedsConfirmation: the resolved path
  std::string message;                // Invalid, Blocked; NeedsConfirmation: what else makes it ask, if anything
  std::filesystem::path working_dir;  // NeedsConfirmation: the base it was compared with
};

class PathSecurity {
 public:
  explicit PathSecurity(PathSecurityConfig config) : config_(std::move(config)) {}

  // With `aliases`, a path whose real path is where a secret of the home folder really is counts
  // as that secret; where they are not complete, a path outside the working folder needs
  // confirming, in the allowed folders too (and the message then says why).
  PathValidation validate(std::string_view path, const std::filesystem::path& working_dir,
                          const SecretAliases* aliases = nullptr) const;
  const PathSecurityConfig& config() const { return config_; }

 private:
  PathSecurityConfig config_;
};

// The one process-wide validator, with the default settings.
const PathSecurity& default_path_security();

namespace security {

// For tools that read or change existing files, and for search roots: the path to use (the
// real path of an existing file, else the normalised path). Throws ToolError: PermissionDenied
// for a refused path, PathConfirmationRequired for a path outside that no confirmed path covers.
std::filesystem::path validate_path_with_confirmed(std::string_view path,
                                                   const std::filesystem::path& working_dir,
                                                   const std::set<std::filesystem::path>& confirmed_paths);
// The same, where the secrets of the user's home folder may really lie elsewhere (see
// SecretAliases): what the file tools call, with the run's HOME.
std::filesystem::path validate_path_with_confirmed(std::string_view path,
                                                   const std::filesystem::path& working_dir,
                                                   const std::set<std::filesystem::path>& confirmed_paths,
                                                   const SecretAliases& aliases);

// For a file that may not exist yet: the real parent folder joined with the file name. A target
// that is a symbolic link is resolved, and its real target is what is checked and returned. With
// the run's HOME, as the read side: where its aliases are not complete, a target outside the
// working folder passes only when confirmed.
std::filesystem::path validate_write_path_from_context(std::string_view path, const ToolContext& ctx);

// What the write and edit tools refuse whatever the user answers, asked before any question:
// their own check of `path` (validate_write_path_from_context, or for an edit
// validate_path_with_confirmed with the run's HOME), in the tool's words. None when the path
// passes, only needs confirming, or is written in a folder not there yet (an earlier command may
// still make it).
enum class FileChange { Write, Edit };
std::optional<std::string> refusal_before_asking(FileChange change, std::string_view path, const ToolContext& ctx);

}  // namespace security
}  // namespace tolvo::tools
