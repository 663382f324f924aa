#include "tools/security.hpp"

#include "base/ascii.hpp"
#include "base/data_dir.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tools/path_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <variant>

namespace tolvo::tools {
namespace fs = std::filesystem;

const std::array<std::string_view, 40> kSensitivePaths = {
    "/etc/shadow",
    "/etc/passwd",
    "/etc/sudoers",
    "/etc/ssh/",
    "/root/",
    "/var/log/auth",
    "/var/log/secure",
    "/.ssh/",
    "/id_rsa",
    "/id_ed25519",
    "/id_ecdsa",
    "/id_dsa",
    "/authorized_keys",
    "/known_hosts",
    "/.aws/credentials",
    "/.aws/config",
    "/.netrc",
    "/.npmrc",
    "/.pypirc",
    "/.docker/config.json",
    "/.kube/config",
    "/.git-credentials",
    "/.config/gh/hosts.yml",
    "/.cargo/credentials",  // and credentials.toml
    "/.config/gcloud/",
    "/.azure/",
    "/.gnupg/",
    "/.pgpass",
    "/.my.cnf",
    "/.vault-token",
    "/.terraform.d/credentials.tfrc.json",
    "/.config/git/credentials",  // git's second credential store
    "/.s3cfg",
    "/.gem/credentials",
    "/.config/rclone/rclone.conf",
    "/.m2/settings.xml",
    "/.local/share/keyrings/",
    // The engine's own past conversations: whatever a user pasted into one.
    base::kSessionsPathFragment,
    "\\Windows\\System32\\config\\",
    "\\Windows\\System32\\drivers\\etc\\hosts",
};

const std::array<std::string_view, 20> kSensitiveFileNames = {
    ".env", ".env.local", ".env.production", "credentials.json", "secrets.json", "private_key", "service_account",
    ".envrc", "secrets.yaml", "secrets.yml",
    // Shell and interpreter histories: pasted tokens and passwords given on command lines.
    ".bash_history", ".zsh_history", ".zhistory", ".sh_history", ".history", ".python_history",
    ".node_repl_history", ".psql_history", ".mysql_history", ".sqlite_history",
};

// Private keys and the bundles that carry them.
const std::array<std::string_view, 4> kSensitiveFileSuffixes = {"*.pem", "*.key", "*.p12", "*.pfx"};

namespace {

struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;  // no empty and no "." parts
};

Components split(std::string_view path) {
  return Components{!path.empty() && path.front() == '/', security::path_parts(path)};
}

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

// The last component, when there is one (a path ending in ".." has none).
std::optional<std::string_view> last_component(std::string_view path) {
  auto c = split(path);
  if (c.parts.empty() || c.parts.back() == "..") return std::nullopt;
  return c.parts.back();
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

// The tables' entries, lower-cased once.
template <std::size_t N>
std::array<std::string, N> lowered_table(const std::array<std::string_view, N>& table) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = base::ascii_lower(table[i]);
  return out;
}
const std::array<std::string, kSensitivePaths.size()>& lowered_paths() {
  static const auto table = lowered_table(kSensitivePaths);
  return table;
}
const std::array<std::string, kSensitiveFileNames.size()>& lowered_names() {
  static const auto table = lowered_table(kSensitiveFileNames);
  return table;
}

// The sensitive file-name entry this name falls under, if any.
std::optional<std::string_view> sensitive_name(std::string_view name) {
  if (!base::is_valid_utf8(name)) return std::nullopt;
  std::string lower = security::lowered(name);
  for (std::size_t i = 0; i < kSensitiveFileNames.size(); ++i) {
    auto entry = kSensitiveFileNames[i];
    const std::string& e = lowered_names()[i];
    if (lower == e || (lower.size() > e.size() && lower.compare(0, e.size(), e) == 0 && lower[e.size()] == '.')) {
      return entry;
    }
  }
  for (auto entry : kSensitiveFileSuffixes) {
    auto suffix = entry.substr(1);
    if (lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> sensitive_fragment(std::string_view path_text) {
  std::string lower = security::lowered(path_text);
  for (std::size_t i = 0; i < kSensitivePaths.size(); ++i) {
    if (lower.find(lowered_paths()[i]) != std::string::npos) return kSensitivePaths[i];
  }
  return std::nullopt;
}

// A process's environment: "/proc/<pid>/environ" and a thread's "/proc/<pid>/task/<tid>/environ"
// ("self" and "thread-self" among them). The engine's own holds its API keys.
constexpr std::string_view kProcessEnvironment = "/proc/*/environ";

// Whether the path text, its ".." taken lexically, names one. A relative text, or one that climbs
// above the root, is left to the real path (the walk through the file system reaches it).
bool names_process_environment(std::string_view path_text) {
  if (path_text.empty() || path_text.front() != '/') return false;
  const auto normal = security::normalize_lexically(path_text);
  if (!normal) return false;
  const auto parts = security::path_parts(*normal);
  auto is = [&](std::size_t i, std::string_view name) { return base::ascii_lower(parts[i]) == name; };
  return (parts.size() == 3 && is(0, "proc") && is(2, "environ")) ||
         (parts.size() == 5 && is(0, "proc") && is(2, "task") && is(4, "environ"));
}

// The working directory as the base of the containment test; empty contains nothing.
std::string containment_base(const fs::path& working_dir) {
  if (working_dir.empty()) return {};
  if (auto r = real_path(working_dir.native())) return *r;
  return working_dir.native();
}

// The write side's own sensitive tests on a path text.
void check_write_sensitive(std::string_view path_text) {
  if (auto name = last_component(path_text)) {
    if (auto entry = sensitive_name(*name)) {
      throw ToolError::permission_denied("Writing to files matching '" + std::string(*entry) + "' is blocked for security");
    }
  }
  if (auto entry = sensitive_fragment(path_text)) {
    throw ToolError::permission_denied("Writing to '" + std::string(*entry) + "' is blocked for security");
  }
  if (names_process_environment(path_text)) {
    throw ToolError::permission_denied("Writing to '" + std::string(kProcessEnvironment) + "' is blocked for security");
  }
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

// Why the read side refuses a path text: a sensitive fragment in it, a sensitive file name, a
// configured pattern; none when it passes.
std::optional<std::string> refusal(std::string_view text, const PathSecurityConfig& config) {
  const std::string lower = security::lowered(text);
  for (std::size_t i = 0; i < kSensitivePaths.size(); ++i) {
    if (lower.find(lowered_paths()[i]) != std::string::npos) {
      return "Access to '" + std::string(kSensitivePaths[i]) + "' is blocked for security";
    }
  }
  if (auto name = last_component(text)) {
    if (auto entry = sensitive_name(*name)) return "Access to files matching '" + std::string(*entry) + "' is blocked";
  }
  if (names_process_environment(text)) return "Access to '" + std::string(kProcessEnvironment) + "' is blocked for security";
  for (const auto& pattern : config.blocked_patterns) {
    if (lower.find(base::to_lower(pattern)) != std::string::npos) return "Access blocked by pattern: " + pattern;
  }
  return std::nullopt;
}

}  // namespace

std::string secret_refusal(std::string_view entry, bool writing) {
  // The list of paths holds texts with a "/" (or "\"), the list of names bare names.
  const bool name = !entry.empty() && entry.front() != '/' && entry.front() != '\\';
  if (writing) {
    return (name ? "Writing to files matching '" : "Writing to '") + std::string(entry) + "' is blocked for security";
  }
  return name ? "Access to files matching '" + std::string(entry) + "' is blocked"
              : "Access to '" + std::string(entry) + "' is blocked for security";
}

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

std::string lowered(std::string_view text) {
  return base::is_ascii(text) ? base::ascii_lower(text) : base::to_lower(base::utf8_lossy(text));
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

bool path_starts_with(std::string_view path, std::string_view base) {
  auto b = split(base);
  if (!b.absolute && b.parts.empty()) return false;
  auto p = split(path);
  if (p.absolute != b.absolute || p.parts.size() < b.parts.size()) return false;
  for (std::size_t i = 0; i < b.parts.size(); ++i) {
    if (p.parts[i] != b.parts[i]) return false;
  }
  return true;
}

std::optional<std::string> normalize_lexically(std::string_view path) {
  auto c = split(path);
  std::vector<std::string_view> kept;
  for (auto part : c.parts) {
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  if (!c.absolute && kept.empty()) return std::nullopt;
  std::string out = c.absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
}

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

bool has_sensitive_fragment(std::string_view path_text) { return sensitive_fragment(path_text).has_value(); }

bool is_sensitive_path(std::string_view path_text) {
  if (sensitive_fragment(path_text) || names_process_environment(path_text)) return true;
  auto name = last_component(path_text);
  return name && sensitive_name(*name);
}

bool holds_sensitive_fragment(std::string_view dir_text) {
  const std::string dir = lowered(dir_text);
  for (const auto& entry : lowered_paths()) {
    for (auto slash = entry.find('/', 1); slash != std::string::npos && slash + 1 < entry.size();
         slash = entry.find('/', slash + 1)) {
      std::string_view folder(entry.data(), slash + 1);
      if (folder.find("/.") != std::string_view::npos && dir.size() >= folder.size() &&
          dir.substr(dir.size() - folder.size()) == folder) {
        return true;
      }
    }
  }
  return false;
}


bool is_sensitive_entry(std::string_view dir, std::string_view name, bool is_dir) {
  // The folder's own text was clean, so a fragment can only end inside the name: the tail of
  // the folder as long as the longest fragment is enough.
  constexpr std::size_t kTail = 48;
  std::string window;
  window.reserve(kTail + name.size() + 1);
  window.append(dir.size() > kTail ? dir.substr(dir.size() - kTail) : dir);
  window.append(name);
  if (is_dir) window.push_back('/');
  std::string lower = lowered(window);
  for (const auto& entry : lowered_paths()) {
    if (lower.find(entry) != std::string::npos) return true;
  }
  if (!is_dir && base::ascii_lower(name) == "environ" && names_process_environment(std::string(dir) + "environ")) {
    return true;
  }
  return !is_dir && sensitive_name(name).has_value();
}

std::optional<std::string> below_base(std::string_view path, std::span<const std::string> bases) {
  for (const auto& base : bases) {
    if (base.empty() || base == "/" || !path_starts_with(path, base)) continue;
    const auto parts = path_parts(path);
    std::string text;
    for (std::size_t i = path_parts(base).size(); i < parts.size(); ++i) {
      text.push_back('/');
      text.append(parts[i]);
    }
    if (text.empty()) text.push_back('/');
    return text;
  }
  return std::nullopt;
}

bool in_sensitive_folder(std::string_view path, std::span<const std::string> bases) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  std::string text = below_base(path.substr(0, slash), bases).value_or(std::string(path.substr(0, slash)));
  if (text.empty() || text.back() != '/') text.push_back('/');
  return has_sensitive_fragment(text);
}

}  // namespace security
}  // namespace tolvo::tools
