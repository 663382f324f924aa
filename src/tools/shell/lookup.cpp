#include "tools/shell/lookup.hpp"

#include "tools/path_judgement.hpp"
#include "tools/path_text.hpp"
#include "tools/path_walk.hpp"
#include "tools/secret_lists.hpp"
#include "tools/shell/resolve.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <tuple>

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

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

PathLookup::PathLookup(const ShellSite& site) : site_(site), steps_left_(kMaxLineResolveSteps) {
  if (!site_.working_dir.empty()) {
    auto base = resolve_path(site_.working_dir.native(), {}, steps_left_);
    if (base.kind == ResolvedPath::Kind::Found) base_ = std::move(base.path);
  }
}

ResolvedPath PathLookup::resolve(std::string_view path) {
  if (path.size() > kMaxLookedUpBytes) {
    ResolvedPath out;
    out.kind = ResolvedPath::Kind::TooComplex;
    return out;
  }
  return resolve_path(path, site_.working_dir, steps_left_);
}

bool PathLookup::reaches_secret(std::string_view path) {
  not_ruled_out_.clear();
  if (path.empty()) return false;
  if (path.size() > kMaxLookedUpBytes) {
    not_ruled_out_ = "is longer than a path that is looked up (" + std::to_string(kMaxLookedUpBytes) + " bytes)";
    return true;
  }
  // Past the bound nothing more is kept: a line of many long words holds only the first few.
  if (looked_up_.size() >= kMaxResolvedWords) {
    if (looked_up_.contains(std::string(path))) return false;
    not_ruled_out_ = "is past the " + std::to_string(kMaxResolvedWords) + " paths one command line looks up";
    return true;
  }
  if (!looked_up_.emplace(path).second) return false;
  // The text first: a word that names a secret asks, whether or not it is there today.
  if (names_secret(path)) return true;
  if (!aliases_) aliases_ = site_.home ? SecretAliases::of_home(*site_.home) : SecretAliases();
  SecretReach reach = resolves_to_sensitive_path(path, site_.working_dir, steps_left_, *aliases_);
  not_ruled_out_ = std::move(reach.why);
  return reach.kind != SecretReach::Kind::None;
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
  switch (found.kind) {
    // Through a folder not made yet: where the path leads once it is made ("cmake -B ../new/b").
    // A loop, a file in place of a folder, a folder it may not enter: it reaches nothing.
    case ResolvedPath::Kind::Nothing:
      if (found.error != ENOENT) return true;
      return !found.leads_to.empty() && security::path_starts_with(found.leads_to, base_);
    case ResolvedPath::Kind::Found: return security::path_starts_with(found.path, base_);
    default: return false;
  }
}

bool PathLookup::is_file_inside(std::string_view path) {
  auto found = resolve(path);
  return found.exists && !found.is_dir && security::path_starts_with(found.path, base_);
}

bool PathLookup::exists(std::string_view path) { return resolve(path).exists; }

bool PathLookup::is_there(std::string_view path) const {
  if (path.empty() || path.size() > kMaxLookedUpBytes || path.find('\0') != std::string_view::npos) return false;
  if (path.front() != '/' && site_.working_dir.empty()) return false;
  const std::string full = path.front() == '/' ? std::string(path) : join(site_.working_dir.native(), path);
  struct stat st;
  return ::lstat(full.c_str(), &st) == 0;
}

bool PathLookup::may_be_device(std::string_view path) {
  if (path == "/dev/stdout" || path == "/dev/stderr") return false;
  const ResolvedPath found = resolve(path);
  switch (found.kind) {
    case ResolvedPath::Kind::Nothing: return false;
    case ResolvedPath::Kind::Found: break;
    default: return true;
  }
  if (!found.exists || found.path == "/dev/null") return false;
  struct stat st;
  return ::stat(found.path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
}

bool PathLookup::compares_folders(const std::vector<std::string>& paths) {
  if (base_.empty()) return true;
  std::size_t count = 0;
  for (const auto& path : paths) {
    ++count;
    auto found = resolve(path);
    if (found.kind == ResolvedPath::Kind::Nothing) continue;
    if (found.kind != ResolvedPath::Kind::Found || !security::path_starts_with(found.path, base_)) {
      return true;
    }
  }
  return count >= 2 && !inside_git_work_tree(base_);
}

std::string PathLookup::pattern_refusal(std::string_view start, const ToolPattern& pattern,
                                        std::span<const std::string_view> unentered) {
  using Kind = ToolPattern::Part::Kind;
  if (pattern.parts.empty()) return {};
  const ResolvedPath from = resolve(start.empty() ? std::string_view(".") : start);
  if (from.kind == ResolvedPath::Kind::Nothing) return {};
  if (from.kind != ResolvedPath::Kind::Found) return "leads where it cannot be looked over";
  if (!from.exists || !from.is_dir || !security::path_starts_with(from.path, base_)) return {};
  if (!aliases_) aliases_ = site_.home ? SecretAliases::of_home(*site_.home) : SecretAliases();

  // A real path of the working folder as the words' texts are judged: the part below it.
  auto below = [&](const std::string& real) {
    std::string text = base_ == "/" ? real : real.substr(base_.size());
    return text.empty() ? std::string("/") : text;
  };
  std::string why;
  // What the program may read is no secret, judged as a command's path is. A folder the walk goes
  // on into is judged by what it holds; one it stops at, the program may read whole.
  const std::string bases[] = {base_};
  auto clean = [&](const std::string& real, bool is_dir, bool entered) {
    const auto secret = secret_of_real_path(real, is_dir, bases, *aliases_, PathReader::Command);
    if (!secret || (secret->holds && entered)) return true;
    std::string text = below(real);
    if (is_dir && text.back() != '/') text.push_back('/');
    why = "may match '" + text.substr(1) + "', which the read side refuses";
    return false;
  };

  struct Frame {
    std::string dir;    // a real folder of the working folder
    std::size_t part;   // the part its names are matched against
  };
  std::vector<Frame> todo{{from.path, 0}};
  std::set<std::tuple<dev_t, ino_t, std::size_t>> seen;  // a folder reached twice (a link) is read once
  const std::size_t count = pattern.parts.size();

  // One name of `dir` the part at `at` takes: judged when the pattern ends there (`match`), and
  // walked on from `next` when it is a folder.
  auto take = [&](const std::string& dir, std::string_view name, unsigned char type, std::size_t next, bool match,
                  bool literal) {
    const std::string path = join(dir, name);
    bool is_link = type == DT_LNK, is_dir = type == DT_DIR;
    if (literal || type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) return;
      is_link = S_ISLNK(st.st_mode);
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_link) {
      struct stat st;
      is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    // Short of the pattern's end only a folder leads on; the program never enters some.
    if (!match && !is_dir) return;
    if (!literal && is_dir && std::find(unentered.begin(), unentered.end(), name) != unentered.end()) return;
    std::string real = path;
    if (is_link) {
      // The program follows a link as it follows a path the command names.
      if (!stays_inside(path) || reaches_secret(path)) {
        why = "may match '" + below(path).substr(1) + "', a link out of the working folder or to a secret";
        return;
      }
      const ResolvedPath to = resolve(path);
      if (!to.exists) return;
      real = to.path;
      is_dir = to.is_dir;
    }
    const bool enters = is_dir && next < count;
    if (match && !clean(real, is_dir, enters)) return;
    if (enters) todo.push_back({std::move(real), next});
  };

  // A literal part is looked up, not listed.
  auto literal = [&](const std::string& dir, std::size_t at) {
    if (++pattern_entries_ > kMaxPatternEntries) return false;
    take(dir, pattern.parts[at].text, DT_UNKNOWN, at + 1, at + 1 == count, true);
    return true;
  };
  while (!todo.empty() && why.empty()) {
    const Frame frame = std::move(todo.back());
    todo.pop_back();
    struct stat st;
    if (::stat(frame.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!seen.emplace(st.st_dev, st.st_ino, frame.part).second) continue;
    const ToolPattern::Part& part = pattern.parts[frame.part];
    const bool last = frame.part + 1 == count;
    if (part.kind == Kind::Name) {
      if (!literal(frame.dir, frame.part)) return "matches more than can be looked over";
      continue;
    }
    // "**" takes no folder as well as any: the rest of the pattern is matched here too, from the
    // same listing, so each folder a "**" walks is listed once.
    const ToolPattern::Part* rest = nullptr;
    if (part.kind == Kind::AnyDepth && !last && seen.emplace(st.st_dev, st.st_ino, frame.part + 1).second) {
      rest = &pattern.parts[frame.part + 1];
      if (rest->kind == Kind::Name) {
        if (!literal(frame.dir, frame.part + 1)) return "matches more than can be looked over";
        rest = nullptr;
      }
    }
    if (++pattern_listings_ > kMaxPatternListings) return "matches more than can be looked over";
    std::unique_ptr<DIR, DirCloser> d(::opendir(frame.dir.c_str()));
    if (!d) continue;
    while (const dirent* e = ::readdir(d.get())) {
      if (++pattern_entries_ > kMaxPatternEntries) return "matches more than can be looked over";
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (part.kind == Kind::AnyDepth) {
        // Every folder below is walked on; where "**" ends the pattern, everything below matches.
        take(frame.dir, name, e->d_type, frame.part, last, false);
        if (rest && why.empty() && rest->matches(name)) {
          take(frame.dir, name, e->d_type, frame.part + 2, frame.part + 2 == count, false);
        }
      } else if (part.matches(name)) {
        take(frame.dir, name, e->d_type, frame.part + 1, last, false);
      }
      if (!why.empty()) break;
    }
  }
  return why;
}

}  // namespace tolvo::tools
