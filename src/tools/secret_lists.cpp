/*
 * Matches path texts against fixed tables of sensitive paths, file names and suffixes, and words
 * the refusal for an entry that was hit. It works on text alone and ignores case: a path entry may
 * stand anywhere in the text, while names and suffixes are held against the last component.
 * secret_entry tries paths, then names, then process environments, and returns the first hit. For
 * folder walks, is_sensitive_entry checks one entry at a time and relies on the folder above it
 * having been checked already.
 */
#include "tools/secret_lists.hpp"

#include "base/ascii.hpp"
#include "base/data_dir.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tools/path_text.hpp"

#include <cstddef>

namespace tolvo::tools {

// The leading slash ties an entry to the start of a component. One that ends in a slash matches
// only with that slash in the text, so "/home/u/.ssh" alone does not contain "/.ssh/"; one without
// it also matches longer names, as "/.aws/config" does "/.aws/config.bak".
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

// The tables' entries, lower-cased once.
template <std::size_t N>
std::array<std::string, N> lowered_table(const std::array<std::string_view, N>& table) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = base::ascii_lower(table[i]);
  return out;
}
const std::array<std::string, kSensitivePaths.size()>& lowered_paths() {
  // Built on first use in the order of kSensitivePaths, so an index found here gives the entry as
  // it is listed there.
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
    // An entry matches whole or when a dot follows it: ".env" takes ".env" and ".env.staging" but
    // not ".environment". The first hit wins, so ".env.local" is reported as ".env".
    if (lower == e || (lower.size() > e.size() && lower.compare(0, e.size(), e) == 0 && lower[e.size()] == '.')) {
      return entry;
    }
  }
  for (auto entry : kSensitiveFileSuffixes) {
    // Leaves out the "*", so "*.pem" is compared as ".pem" with the end of the name.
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

// Whether the path text, its ".." taken lexically, names a process's environment. A relative
// text, or one that climbs above the root, is left to the real path (the walk through the file
// system reaches it).
bool names_process_environment(std::string_view path_text) {
  if (path_text.empty() || path_text.front() != '/') return false;
  const auto normal = security::normalize_lexically(path_text);
  if (!normal) return false;
  const auto parts = security::path_parts(*normal);
  auto is = [&](std::size_t i, std::string_view name) { return base::ascii_lower(parts[i]) == name; };
  // Matches "/proc/self/environ" (three parts) and "/proc/1/task/7/environ" (five). The parts for
  // the process and the task are not looked at, so numbers and "self" both match.
  return (parts.size() == 3 && is(0, "proc") && is(2, "environ")) ||
         (parts.size() == 5 && is(0, "proc") && is(2, "task") && is(4, "environ"));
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

namespace security {

std::string lowered(std::string_view text) {
  // Text beyond ASCII is made valid UTF-8 before its case is folded, so the result may differ in
  // length from the input. Use it for comparing, not for positions in the original.
  return base::is_ascii(text) ? base::ascii_lower(text) : base::to_lower(base::utf8_lossy(text));
}

std::optional<std::string_view> secret_entry(std::string_view path_text) {
  if (auto entry = sensitive_fragment(path_text)) return entry;
  if (auto entry = secret_name_entry(path_text)) return entry;
  if (names_process_environment(path_text)) return kProcessEnvironment;
  return std::nullopt;
}

std::optional<std::string_view> secret_name_entry(std::string_view path_text) {
  const auto name = last_component(path_text);
  return name ? sensitive_name(*name) : std::nullopt;
}

// Finds an entry that lies somewhere below this folder, by trying each leading folder of the entry
// as the end of the text. For "/.config/gh/hosts.yml" these are "/.config/" and "/.config/gh/", so
// "/home/u/.config/" is a hit. The text must end in a slash to match.
std::optional<std::string_view> held_fragment(std::string_view dir_text) {
  const std::string dir = lowered(dir_text);
  for (std::size_t i = 0; i < kSensitivePaths.size(); ++i) {
    const std::string& entry = lowered_paths()[i];
    // The search starts after the leading slash and stops before a closing one, since an entry
    // such as "/.ssh/" taken whole is what sensitive_fragment looks for.
    for (auto slash = entry.find('/', 1); slash != std::string::npos && slash + 1 < entry.size();
         slash = entry.find('/', slash + 1)) {
      std::string_view folder(entry.data(), slash + 1);
      // Only folders with a dotted component count; otherwise "/etc/shadow" would make each folder
      // named "etc" a hit.
      if (folder.find("/.") != std::string_view::npos && dir.size() >= folder.size() &&
          dir.substr(dir.size() - folder.size()) == folder) {
        return kSensitivePaths[i];
      }
    }
  }
  return std::nullopt;
}

bool is_sensitive_path(std::string_view path_text) { return secret_entry(path_text).has_value(); }

bool has_sensitive_fragment(std::string_view path_text) { return sensitive_fragment(path_text).has_value(); }

bool holds_sensitive_fragment(std::string_view dir_text) { return held_fragment(dir_text).has_value(); }

bool is_sensitive_entry(std::string_view dir, std::string_view name, bool is_dir) {
  // The folder's own text was clean, so a fragment can only end inside the name: the tail of
  // the folder as long as the longest fragment is enough.
  constexpr std::size_t kTail = 48;
  std::string window;
  window.reserve(kTail + name.size() + 1);
  // The folder's text must end in a slash, as the name is appended directly.
  window.append(dir.size() > kTail ? dir.substr(dir.size() - kTail) : dir);
  window.append(name);
  // Lets entries that end in a slash match the folder itself: "/home/u/" and ".ssh" give
  // "/home/u/.ssh/".
  if (is_dir) window.push_back('/');
  std::string lower = lowered(window);
  for (const auto& entry : lowered_paths()) {
    if (lower.find(entry) != std::string::npos) return true;
  }
  // The cheap test of the name comes first, so the path is normalized only for files called
  // "environ". The whole folder is passed, not the window, because this match starts at the root.
  if (!is_dir && base::ascii_lower(name) == "environ" && names_process_environment(std::string(dir) + "environ")) {
    return true;
  }
  return !is_dir && sensitive_name(name).has_value();
}

bool in_sensitive_folder(std::string_view path, std::span<const std::string> bases) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return false;
  // Only the folder is looked at, not the file's own name. Where below_base gives no value, the
  // folder's full text is used.
  std::string text = below_base(path.substr(0, slash), bases).value_or(std::string(path.substr(0, slash)));
  // Puts back the slash cut off above, without which "/home/u/.ssh" would not match "/.ssh/".
  if (text.empty() || text.back() != '/') text.push_back('/');
  return has_sensitive_fragment(text);
}

}  // namespace security
}  // namespace tolvo::tools
