#include "tools/shell/lookup.hpp"

#include "tools/security.hpp"
#include "tools/shell/resolve.hpp"

#include <sys/stat.h>

namespace tolvo::tools {
namespace {

// Components one command line's look-ups may walk in all: a few dozen paths of everyday depth
// take a small part of it.
constexpr std::size_t kMaxLineResolveSteps = 4 * kMaxResolveSteps;

// Whether a git work tree holds the folder (its real path): a ".git" in it or in a folder above.
bool inside_git_work_tree(std::string dir) {
  for (;;) {
    struct stat st;
    if (::lstat((dir == "/" ? std::string("/.git") : dir + "/.git").c_str(), &st) == 0) return true;
    if (dir == "/") return false;
    auto slash = dir.rfind('/');
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
  }
}

}  // namespace

struct PathLookup::Found {
  ResolvedPath resolved;
  bool exists = false;  // the last component is there
};

PathLookup::PathLookup(const ShellSite& site) : site_(site), steps_left_(kMaxLineResolveSteps) {
  if (!site_.working_dir.empty()) {
    auto base = resolve_path(site_.working_dir.native(), {}, steps_left_);
    if (base.kind == ResolvedPath::Kind::Found) base_ = std::move(base.path);
  }
}

PathLookup::Found PathLookup::resolve(std::string_view path) {
  Found out;
  if (path.size() > kMaxLookedUpBytes) {
    out.resolved.kind = ResolvedPath::Kind::TooComplex;
    return out;
  }
  out.resolved = resolve_path(path, site_.working_dir, steps_left_);
  struct stat st;
  out.exists = out.resolved.kind == ResolvedPath::Kind::Found &&
               ::lstat(out.resolved.path.c_str(), &st) == 0;
  return out;
}

bool PathLookup::reaches_secret(std::string_view path) {
  if (path.empty()) return false;
  if (path.size() > kMaxLookedUpBytes) return true;
  // Past the bound nothing more is kept: a line of many long words holds only the first few.
  if (looked_up_.size() >= kMaxResolvedWords) return looked_up_.find(std::string(path)) == looked_up_.end();
  if (!looked_up_.emplace(path).second) return false;
  // The text first: a word that names a secret asks, whether or not it is there today.
  if (names_secret(path)) return true;
  if (!aliases_) aliases_ = site_.home ? SecretAliases(*site_.home) : SecretAliases();
  return resolves_to_sensitive_path(path, site_.working_dir, steps_left_, *aliases_);
}

bool PathLookup::names_secret(std::string_view path) {
  if (path.empty()) return false;
  std::string text;
  if (path.front() != '/') text.push_back('/');
  text.append(path);
  return security::is_sensitive_path(text);
}

bool PathLookup::stays_inside(std::string_view path) {
  if (path.empty()) return true;
  auto found = resolve(path);
  switch (found.resolved.kind) {
    case ResolvedPath::Kind::Nothing: return true;
    case ResolvedPath::Kind::Found: return security::path_starts_with(found.resolved.path, base_);
    default: return false;
  }
}

bool PathLookup::is_file_inside(std::string_view path) {
  auto found = resolve(path);
  return found.exists && !found.resolved.is_dir && security::path_starts_with(found.resolved.path, base_);
}

bool PathLookup::exists(std::string_view path) { return resolve(path).exists; }

bool PathLookup::compares_folders(const std::vector<std::string>& paths) {
  if (base_.empty()) return true;
  std::size_t count = 0;
  for (const auto& path : paths) {
    ++count;
    auto found = resolve(path);
    if (found.resolved.kind == ResolvedPath::Kind::Nothing) continue;
    if (found.resolved.kind != ResolvedPath::Kind::Found ||
        !security::path_starts_with(found.resolved.path, base_)) {
      return true;
    }
  }
  return count >= 2 && !inside_git_work_tree(base_);
}

}  // namespace tolvo::tools
