#include "tools/security.hpp"

#include "base/unicode.hpp"
#include "tools/path_judgement.hpp"
#include "tools/path_text.hpp"
#include "tools/path_walk.hpp"
#include "tools/secret_lists.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <variant>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

using security::last_component;

// Whether the path lies in one of the allowed folders, each taken by its real path where it has
// one.
bool allowed_in(std::string_view path, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return security::path_starts_with(path, real_or_given(folder)); });
}

// Whether the user confirmed a folder the path lies in. A confirmed path is taken as it was
// confirmed (the real path a question showed): were it replaced by a link since, what the link
// leads to was never confirmed.
bool confirmed_in(std::string_view path, const std::set<fs::path>& confirmed) {
  return std::any_of(confirmed.begin(), confirmed.end(),
                     [&](const fs::path& folder) { return security::path_starts_with(path, folder.native()); });
}

std::string join(std::string_view dir, std::string_view rel) {
  std::string out(dir);
  if (out.empty()) return std::string(rel);
  if (out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

std::string full_path(std::string_view path, const fs::path& working_dir) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return join(working_dir.native(), path);
}

PathJudgement judged(std::string_view path, const fs::path& working_dir, const SecretAliases& aliases) {
  std::size_t steps = kMaxResolveSteps;
  return judge_path(path, working_dir, working_dir, aliases, PathReader::Tools, steps);
}

// Whether `target`, where the judgement `j` found the path, asks to be confirmed under `config`:
// none when it passes, else what the question adds to its own words. Where a bound stopped the
// walk of the home folder's secret folders, a link it did not read may put a secret anywhere:
// outside the working folder only what the user confirms passes, in the allowed folders too,
// and where the path asks only for that, the question says so.
std::optional<std::string> asks(const PathJudgement& j, std::string_view target, const PathSecurityConfig& config) {
  const bool unsure = j.kind == PathJudgement::Kind::Unknown && j.bound == PathJudgement::Bound::Aliases;
  if ((!config.restrict_to_working_dir && !unsure) || j.inside) return std::nullopt;
  const bool allowed = allowed_in(target, config.allowed_dirs);
  if (allowed && !unsure) return std::nullopt;
  return unsure && (allowed || !config.restrict_to_working_dir) ? j.why : std::string();
}

// The folder a path text names its last component in, as written ("" for none); "/" itself has
// no parent.
std::optional<std::string> parent_text(std::string_view full) {
  std::string_view trimmed = full;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  while (trimmed.size() > 2 && trimmed.substr(trimmed.size() - 2) == "/.") {
    trimmed.remove_suffix(2);
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  }
  if (trimmed == "/") return std::nullopt;
  auto slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? std::string() : slash == 0 ? std::string("/") : std::string(trimmed.substr(0, slash));
}

// A write into a folder that is not there (yet): the folder as the path or its last link names
// it, and why the walk stopped there.
struct MissingParent {
  std::string parent;
  int error = ENOENT;
};

ToolError parent_missing(const MissingParent& missing) {
  return ToolError::permission_denied("Parent directory '" + missing.parent +
                                      "' does not exist or is not accessible: " +
                                      std::system_category().message(missing.error));
}

// The file a write reaches, from the judgement's walk (tools/path_walk.hpp): the real parent
// folder joined with the name, a link there followed along its chain to the file it names, which
// may not exist yet. The parent folder must exist.
std::variant<ResolvedPath, MissingParent> write_target(std::string_view given, std::string_view full,
                                                       const ResolvedPath& walk) {
  if (!last_component(full)) throw ToolError::permission_denied("Invalid path (no filename): " + std::string(given));
  const auto parent = parent_text(full);
  if (!parent) throw ToolError::permission_denied("Invalid path (no parent): " + std::string(given));
  if (parent->empty()) return MissingParent{*parent};
  if (walk.kind == ResolvedPath::Kind::Found) return walk;
  if (walk.kind == ResolvedPath::Kind::TooComplex) {
    throw ToolError::permission_denied(std::system_category().message(walk.error) + ": " + std::string(given));
  }
  // Say where the walk stopped: at the parent folder, or past a link in place of the file.
  std::size_t steps = kMaxResolveSteps;
  const ResolvedPath up = resolve_path(*parent, ".", steps, ProcessViews::Follow);
  if (up.kind != ResolvedPath::Kind::Found) {
    return MissingParent{*parent, up.kind == ResolvedPath::Kind::Nothing ? up.error : ELOOP};
  }
  if (!up.is_dir) {
    struct stat st;
    if (::lstat(up.path.c_str(), &st) != 0) return MissingParent{*parent};
    // A file in place of the folder: the write itself says so.
    ResolvedPath file;
    file.kind = ResolvedPath::Kind::Found;
    file.path = join(up.path, *last_component(full));
    return file;
  }
  if (walk.error == ELOOP) throw ToolError::permission_denied("Too many levels of symbolic links: " + std::string(given));
  const auto beyond = walk.passed.empty() ? parent : parent_text(walk.passed.back());
  return MissingParent{beyond ? *beyond : *parent, walk.error};
}

}  // namespace

PathValidation PathSecurity::validate(std::string_view path, const fs::path& working_dir,
                                      const SecretAliases* aliases) const {
  const SecretAliases none;
  const bool block = config_.block_sensitive_paths;
  const PathJudgement j = judged(path, working_dir, block && aliases ? *aliases : none);
  const std::string full = full_path(path, working_dir);
  if (j.walk.kind != ResolvedPath::Kind::Found && !security::normalize_lexically(full)) {
    return PathValidation{PathValidation::Kind::Invalid, {}, "Invalid path: " + std::string(path), {}};
  }
  const std::string& resolved = j.path;

  if (block) {
    auto blocked = [](std::string message) {
      return PathValidation{PathValidation::Kind::Blocked, {}, std::move(message), {}};
    };
    if (j.kind == PathJudgement::Kind::Secret) return blocked(j.refusal(false));
    // A configured pattern, on every text the path is known by, and where it leads.
    const bool is_dir = j.walk.kind == ResolvedPath::Kind::Found && j.walk.is_dir;
    for (const auto& pattern : config_.blocked_patterns) {
      const std::string lower = base::to_lower(pattern);
      auto holds = [&](const std::string& text) {
        std::string low = security::lowered(text);
        if (is_dir && (low.empty() || low.back() != '/')) low.push_back('/');
        return low.find(lower) != std::string::npos;
      };
      if (holds(resolved) || std::any_of(j.texts.begin(), j.texts.end(), holds)) {
        return blocked("Access blocked by pattern: " + pattern);
      }
    }
    if (j.kind == PathJudgement::Kind::Unknown && j.bound == PathJudgement::Bound::Walk) {
      return blocked(std::system_category().message(j.walk.error) + ": " + std::string(path));
    }
  }

  if (auto why = asks(j, resolved, config_)) {
    return PathValidation{PathValidation::Kind::NeedsConfirmation, resolved, std::move(*why), j.base};
  }
  return PathValidation{PathValidation::Kind::Ok, resolved, {}, {}};
}

const PathSecurity& default_path_security() {
  static const PathSecurity instance{PathSecurityConfig{}};
  return instance;
}

namespace security {

fs::path validate_path_with_confirmed(std::string_view path, const fs::path& working_dir,
                                      const std::set<fs::path>& confirmed_paths) {
  return validate_path_with_confirmed(path, working_dir, confirmed_paths, SecretAliases());
}

fs::path validate_path_with_confirmed(std::string_view path, const fs::path& working_dir,
                                      const std::set<fs::path>& confirmed_paths, const SecretAliases& aliases) {
  PathValidation v = default_path_security().validate(path, working_dir, &aliases);
  switch (v.kind) {
    case PathValidation::Kind::Ok: return v.path;
    case PathValidation::Kind::Invalid: throw ToolError::permission_denied("Path traversal blocked: " + v.message);
    case PathValidation::Kind::Blocked:
      throw ToolError::permission_denied("Sensitive file access blocked: " + v.message);
    case PathValidation::Kind::NeedsConfirmation:
      if (confirmed_in(v.path.native(), confirmed_paths)) return v.path;
      throw ToolError::path_confirmation_required(v.path.native(),
                                                  "Path '" + v.path.native() + "' is outside working directory" + v.message);
  }
  return v.path;
}

namespace {

// The write side's checks, where a parent folder that is not there is an answer of its own: an
// earlier command may still make it.
std::variant<std::string, MissingParent> checked_write_target(std::string_view path, const ToolContext& ctx) {
  const SecretAliases aliases = secret_aliases(ctx);
  PathJudgement j = judged(path, ctx.working_dir, aliases);
  if (j.kind == PathJudgement::Kind::Secret) throw ToolError::permission_denied(j.refusal(true));
  auto reached = write_target(path, full_path(path, ctx.working_dir), j.walk);
  if (auto* missing = std::get_if<MissingParent>(&reached)) return std::move(*missing);
  std::string target = std::get<ResolvedPath>(std::move(reached)).path;
  if (target != j.path) {
    // A file in place of a folder on the way: the path the write names there is judged.
    j = judged(target, ctx.working_dir, aliases);
    if (j.kind == PathJudgement::Kind::Secret) throw ToolError::permission_denied(j.refusal(true));
  }

  const auto why = asks(j, target, default_path_security().config());
  if (!why || confirmed_in(target, ctx.confirmed_paths)) return target;
  throw ToolError::path_confirmation_required(
      target, "Writing to path '" + target + "' outside working directory '" + j.base + "' requires confirmation" + *why);
}

}  // namespace

fs::path validate_write_path_from_context(std::string_view path, const ToolContext& ctx) {
  auto target = checked_write_target(path, ctx);
  if (const auto* missing = std::get_if<MissingParent>(&target)) throw parent_missing(*missing);
  return std::get<std::string>(std::move(target));
}

std::optional<std::string> refusal_before_asking(FileChange change, std::string_view path, const ToolContext& ctx) {
  try {
    if (change == FileChange::Write) {
      checked_write_target(path, ctx);
    } else {
      validate_path_with_confirmed(path, ctx.working_dir, ctx.confirmed_paths, secret_aliases(ctx));
    }
  } catch (const ToolError& e) {
    if (e.kind() == ToolError::Kind::PermissionDenied) return e.text();
  }
  return std::nullopt;
}

}  // namespace security
}  // namespace tolvo::tools
