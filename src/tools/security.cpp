#include "tools/security.hpp"

#include "base/unicode.hpp"
#include "tools/path_text.hpp"
#include "tools/path_walk.hpp"
#include "tools/secret_lists.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <variant>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

using security::last_component;

std::optional<std::string> real_path(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string p(path);
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

// Whether the path lies in one of the folders, each taken by its real path where it has one.
template <typename Folders>
bool lies_in_any(std::string_view path, const Folders& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
    const auto real = real_path(folder.native());
    return security::path_starts_with(path, real ? *real : folder.native());
  });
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

// The working directory as the base of the containment test; empty contains nothing.
std::string containment_base(const fs::path& working_dir) {
  if (working_dir.empty()) return {};
  if (auto r = real_path(working_dir.native())) return *r;
  return working_dir.native();
}

// The write side's own sensitive tests on a path text: a file name first, then the rest.
void check_write_sensitive(std::string_view path_text) {
  auto entry = security::secret_name_entry(path_text);
  if (!entry) entry = security::secret_entry(path_text);
  if (entry) throw ToolError::permission_denied(secret_refusal(*entry, true));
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

// The file a write reaches, walked as the read side walks (tools/path_walk.hpp): the real parent
// folder joined with the name, a link there followed along its chain to the file it names, which
// may not exist yet. The parent folder must exist.
std::variant<ResolvedPath, MissingParent> write_target(std::string_view given, std::string_view full) {
  if (!last_component(full)) throw ToolError::permission_denied("Invalid path (no filename): " + std::string(given));
  const auto parent = parent_text(full);
  if (!parent) throw ToolError::permission_denied("Invalid path (no parent): " + std::string(given));
  if (parent->empty()) return MissingParent{*parent};
  std::size_t steps = kMaxResolveSteps;
  ResolvedPath walk = resolve_path(full, ".", steps, ProcessViews::Follow);
  if (walk.kind == ResolvedPath::Kind::Found) return walk;
  if (walk.kind == ResolvedPath::Kind::TooComplex) {
    throw ToolError::permission_denied("Too many levels of symbolic links: " + std::string(given));
  }
  // Say where the walk stopped: at the parent folder, or past a link in place of the file.
  steps = kMaxResolveSteps;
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

// Why the read side refuses a path text: an entry of the lists, a configured pattern; none when it
// passes.
std::optional<std::string> refusal(std::string_view text, const PathSecurityConfig& config) {
  if (auto entry = security::secret_entry(text)) return secret_refusal(*entry, false);
  const std::string lower = security::lowered(text);
  for (const auto& pattern : config.blocked_patterns) {
    if (lower.find(base::to_lower(pattern)) != std::string::npos) return "Access blocked by pattern: " + pattern;
  }
  return std::nullopt;
}

}  // namespace

PathValidation PathSecurity::validate(std::string_view path, const fs::path& working_dir,
                                      const SecretAliases* aliases) const {
  std::string full = full_path(path, working_dir);
  std::optional<std::string> resolved = real_path(full);
  if (!resolved) resolved = security::normalize_lexically(full);
  if (!resolved) return PathValidation{PathValidation::Kind::Invalid, {}, "Invalid path: " + std::string(path), {}};

  if (config_.block_sensitive_paths) {
    auto blocked = [](std::string message) {
      return PathValidation{PathValidation::Kind::Blocked, {}, std::move(message), {}};
    };
    if (auto why = refusal(*resolved, config_)) return blocked(std::move(*why));
    // The real path passed; so must the path as given and every path its links lead through
    // (a link to "~/.aws/credentials" where "~/.aws" is itself a link to a dotfiles folder).
    auto texts = security::path_texts(full);
    if (!texts) return blocked("Too many levels of symbolic links: " + std::string(path));
    for (auto& text : texts->texts) {
      if (texts->is_dir && text.back() != '/') text.push_back('/');  // a folder a fragment names
      if (auto why = refusal(text, config_)) return blocked(std::move(*why));
    }
    // Nor may any of them be where a link of the home folder puts a secret.
    if (aliases && !aliases->empty()) {
      std::string real = *resolved;
      if (texts->is_dir && real.back() != '/') real.push_back('/');
      texts->texts.push_back(std::move(real));
      for (const auto& text : texts->texts) {
        if (auto entry = aliases->covering(text)) return blocked(secret_refusal(*entry, false));
      }
    }
  }

  // Where a bound stopped the walk of the home folder's secret folders, a link it did not read
  // may put a secret anywhere: outside the working folder only what the user confirms passes,
  // in the temporary folders too.
  const bool unsure = config_.block_sensitive_paths && aliases && !aliases->complete();
  if (config_.restrict_to_working_dir || unsure) {
    std::string base = containment_base(working_dir);
    if (security::path_starts_with(*resolved, base)) return PathValidation{PathValidation::Kind::Ok, *resolved, {}, {}};
    const bool allowed = lies_in_any(*resolved, config_.allowed_dirs);
    if (allowed && !unsure) return PathValidation{PathValidation::Kind::Ok, *resolved, {}, {}};
    // Where the path asks only for the aliases' sake, the question says so.
    std::string why = allowed || !config_.restrict_to_working_dir ? unfound_secrets_reason(*aliases) : std::string();
    return PathValidation{PathValidation::Kind::NeedsConfirmation, *resolved, std::move(why), base};
  }
  return PathValidation{PathValidation::Kind::Ok, *resolved, {}, {}};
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
      for (const auto& confirmed : confirmed_paths) {
        if (path_starts_with(v.path.native(), confirmed.native())) return v.path;
      }
      throw ToolError::path_confirmation_required(v.path.native(),
                                                  "Path '" + v.path.native() + "' is outside working directory" + v.message);
  }
  return v.path;
}

namespace {

// The write side's checks, where a parent folder that is not there is an answer of its own: an
// earlier command may still make it.
std::variant<std::string, MissingParent> checked_write_target(std::string_view path, const ToolContext& ctx) {
  check_write_sensitive(path);
  auto reached = write_target(path, full_path(path, ctx.working_dir));
  if (auto* missing = std::get_if<MissingParent>(&reached)) return std::move(*missing);
  const ResolvedPath& walk = std::get<ResolvedPath>(reached);
  const std::string& target = walk.path;
  // The given text passed; the file really written must pass too, and so must every path the
  // links on the way lead through (a linked folder on the way, a link in place of the file).
  check_write_sensitive(target);
  for (const auto& passed : walk.passed) {
    check_write_sensitive(passed);
    if (auto normal = normalize_lexically(passed); normal && *normal != passed) check_write_sensitive(*normal);
  }
  // And none of them may be where a link of the home folder puts a secret.
  const SecretAliases aliases = secret_aliases(ctx);
  if (!aliases.empty()) {
    auto judge = [&](std::string text) {
      if (walk.is_dir && text.back() != '/') text.push_back('/');
      if (auto entry = aliases.covering(text)) throw ToolError::permission_denied(secret_refusal(*entry, true));
    };
    judge(target);
    for (const auto& passed : walk.passed) judge(passed);
  }

  // Past a bound of that walk, outside the working folder only what the user confirms passes.
  const bool unsure = !aliases.complete();
  const auto& config = default_path_security().config();
  if (config.restrict_to_working_dir || unsure) {
    std::string base = containment_base(ctx.working_dir);
    if (path_starts_with(target, base)) return target;
    const bool allowed = lies_in_any(target, config.allowed_dirs);
    if (allowed && !unsure) return target;
    if (lies_in_any(target, ctx.confirmed_paths)) return target;
    // Where the path asks only for the aliases' sake, the question says so.
    const std::string why = allowed || !config.restrict_to_working_dir ? unfound_secrets_reason(aliases) : std::string();
    throw ToolError::path_confirmation_required(
        target, "Writing to path '" + target + "' outside working directory '" + base + "' requires confirmation" + why);
  }
  return target;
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

std::optional<PathTexts> path_texts(std::string_view path) {
  std::size_t steps = kMaxResolveSteps;
  ResolvedPath walk = resolve_path(path, ".", steps, ProcessViews::Follow);
  if (walk.kind == ResolvedPath::Kind::TooComplex) return std::nullopt;
  PathTexts out;
  out.is_dir = walk.kind == ResolvedPath::Kind::Found && walk.is_dir;
  auto add = [&](std::string text) {
    auto normal = normalize_lexically(text);
    if (normal && *normal != text) out.texts.push_back(std::move(*normal));
    out.texts.push_back(std::move(text));
  };
  add(std::string(path));
  for (auto& passed : walk.passed) add(std::move(passed));
  if (walk.kind == ResolvedPath::Kind::Found) add(std::move(walk.path));
  return out;
}

}  // namespace security
}  // namespace tolvo::tools
