#include "tools/shell/git/git_repository.hpp"

#include "base/ascii.hpp"
#include "base/file_system.hpp"
#include "base/unique_fd.hpp"
#include "tools/shell/git/git_files.hpp"
#include "tools/shell/git/git_objects.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

// A loose ref holds a line.
constexpr std::size_t kMaxRefFileBytes = 4096;
// packed-refs of a repository with a few hundred thousand refs; a larger one is not read.
constexpr std::size_t kMaxPackedRefsBytes = 32 * 1024 * 1024;
// Remotes a configuration defines.
constexpr std::size_t kMaxRemotes = 256;
constexpr std::size_t kMaxRefNameBytes = 1024;
// git follows a symbolic ref this many times.
constexpr int kMaxSymrefDepth = 5;
// Words one repository is asked about: far more than a line of everyday checkouts holds.
constexpr std::size_t kMaxRefWords = 64;

// Where a revision's name ends and its suffix begins: "~", "^", ":" or "@{".
std::size_t suffix_start(std::string_view revision) {
  for (std::size_t i = 0; i < revision.size(); ++i) {
    const char c = revision[i];
    if (c == '~' || c == '^' || c == ':') return i;
    if (c == '@' && i + 1 < revision.size() && revision[i + 1] == '{') return i;
  }
  return revision.size();
}

// Each side of a range ("a..b", "a...b"), without the "^" that excludes it.
std::vector<std::string_view> range_sides(std::string_view revision) {
  std::vector<std::string_view> sides;
  for (;;) {
    const auto dots = revision.find("..");
    std::string_view side = revision.substr(0, dots);
    if (side.starts_with('^')) side.remove_prefix(1);
    sides.push_back(side);
    if (dots == std::string_view::npos) return sides;
    revision.remove_prefix(dots + 2);
    if (revision.starts_with('.')) revision.remove_prefix(1);
  }
}

// A hash, or the "-g<hash>" that ends a name "git describe" made ("v1.2-3-gabc1234").
bool names_hash(std::string_view name) {
  if (name.size() >= 4 && name.size() <= 64 && is_hex(name)) return true;
  const auto g = name.rfind("-g");
  return g != std::string_view::npos && name.size() - g - 2 >= 4 && is_hex(name.substr(g + 2));
}

// A name git accepts for a ref: no empty or hidden component, no "..", no character that a
// revision gives a meaning to, no ".lock" ending.
bool valid_ref_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxRefNameBytes || name == "@" || name.back() == '.' ||
      name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) {
    return false;
  }
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' ||
        c == '\\') {
      return false;
    }
  }
  std::string_view rest = name;
  for (;;) {
    const std::string_view part = rest.substr(0, rest.find('/'));
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    if (part.size() == rest.size()) return true;
    rest.remove_prefix(part.size() + 1);
  }
}

// Refs each work tree keeps in its own git folder: HEAD, FETCH_HEAD and the like, and those
// under refs/bisect, refs/worktree and refs/rewritten.
bool own_to_work_tree(std::string_view name) {
  if (name.starts_with("refs/worktree/") || name.starts_with("refs/bisect/") || name.starts_with("refs/rewritten/")) {
    return true;
  }
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; });
}

// The path with "." and ".." parts taken away, as git makes a pathspec relative to the top of
// the work tree; none when ".." climbs out of it.
std::optional<std::string> normal_path(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const auto part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

// A fetch refspec's mapping of a branch ("+refs/heads/*:refs/remotes/origin/*"): the ref it
// tracks the source in; none when it maps nothing there; `known` false for a form this reading
// does not take exactly (a negative refspec, a pattern on one side only, several "*").
struct Tracked {
  bool known = true;
  std::optional<std::string> ref;
};
Tracked track(std::string_view refspec, std::string_view source) {
  if (refspec.starts_with('^')) return {false, {}};
  if (refspec.starts_with('+')) refspec.remove_prefix(1);
  const auto colon = refspec.rfind(':');
  if (colon == std::string_view::npos) return {};  // fetched, not tracked
  const std::string_view from = refspec.substr(0, colon), to = refspec.substr(colon + 1);
  const auto stars = std::count(from.begin(), from.end(), '*');
  if (from.empty() || to.empty() || stars > 1 || std::count(to.begin(), to.end(), '*') != stars) return {false, {}};
  if (stars == 0) return from == source ? Tracked{true, std::string(to)} : Tracked{};
  const auto star = from.find('*');
  const std::string_view head = from.substr(0, star), tail = from.substr(star + 1);
  if (source.size() < head.size() + tail.size() || !source.starts_with(head) || !source.ends_with(tail)) return {};
  const std::string_view middle = source.substr(head.size(), source.size() - head.size() - tail.size());
  const auto to_star = to.find('*');
  std::string ref(to.substr(0, to_star));
  ref.append(middle);
  ref.append(to.substr(to_star + 1));
  return {true, std::move(ref)};
}

}  // namespace

bool reaches_stash(std::string_view revision) {
  const auto sides = range_sides(revision);
  return std::any_of(sides.begin(), sides.end(), [](std::string_view side) {
    if (side.starts_with(":/")) return true;
    const std::string_view name = side.substr(0, suffix_start(side));
    return base::ascii_iequals(name, "stash") || base::ascii_iequals(name, "refs/stash");
  });
}

bool may_name_object(std::string_view revision) {
  const auto sides = range_sides(revision);
  return std::any_of(sides.begin(), sides.end(),
                     [](std::string_view side) { return names_hash(side.substr(0, suffix_start(side))); });
}

GitUserConfig git_user_config(const ShellSite& site) {
  GitUserConfig out;
  auto unknown = [&] {
    out.known = false;
    return out;
  };
  // A file a variable names: none for "/dev/null" (or "", which git finds missing); a relative
  // path is taken in a folder git picks.
  auto named = [&](const std::string& file, std::vector<fs::path>& into) {
    if (file.empty() || file == "/dev/null") return true;
    if (file.front() != '/') return false;
    into.emplace_back(file);
    return true;
  };
  // Debian's and most builds' place first, then those of builds under /usr/local, Homebrew and
  // Apple's developer tools.
  constexpr const char* kSystemFiles[] = {
      "/etc/gitconfig", "/usr/local/etc/gitconfig", "/opt/homebrew/etc/gitconfig",
      "/Library/Developer/CommandLineTools/usr/share/git-core/gitconfig",
      "/Applications/Xcode.app/Contents/Developer/usr/share/git-core/gitconfig"};
  bool system = true;
  if (site.git_config_nosystem) {
    const auto off = git_config_bool(*site.git_config_nosystem);
    if (!off) return unknown();  // git stops at a value it cannot read as a boolean
    system = !*off;
  }
  if (system) {
    if (site.git_config_system && !named(*site.git_config_system, out.files)) return unknown();
    for (const char* file : kSystemFiles) out.unsure_files.emplace_back(file);
  }
  std::vector<fs::path> user;
  if (site.home && !site.home->empty() && site.home->front() == '/') {
    const fs::path home = *site.home;
    if (site.xdg_config_home && !site.xdg_config_home->empty()) {
      if (site.xdg_config_home->front() != '/') return unknown();
      user.push_back(fs::path(*site.xdg_config_home) / "git/config");
    } else {
      user.push_back(home / ".config/git/config");
    }
    user.push_back(home / ".gitconfig");
  } else if (!site.git_config_global) {
    return unknown();
  }
  if (!site.git_config_global) {
    out.files.insert(out.files.end(), user.begin(), user.end());
    return out;
  }
  if (!named(*site.git_config_global, out.files)) return unknown();
  out.unsure_files.insert(out.unsure_files.end(), user.begin(), user.end());
  return out;
}

// The configuration a checkout reads, from every file git reads in order.
struct GitRepository::Settings {
  bool guess = true;
  std::optional<std::string> default_remote;
  std::vector<std::pair<std::string, std::vector<std::string>>> remotes;  // in the order git meets them

  // Takes one file's entries in; false when what they set cannot be told.
  bool take(const std::vector<GitConfigEntry>& entries) {
    if (includes_other_files(entries)) return false;
    for (const auto& e : entries) {
      if (e.is("checkout", "guess")) {
        const auto value = git_config_bool(e.value);
        if (!value) return false;
        guess = *value;
      } else if (e.is("checkout", "defaultremote")) {
        if (!e.value) return false;
        default_remote = e.value;
      } else if (e.section == "remote" && e.subsection) {
        // git leaves out a remote whose name starts with "/".
        if (e.subsection->starts_with('/')) continue;
        auto it = std::find_if(remotes.begin(), remotes.end(), [&](const auto& r) { return r.first == *e.subsection; });
        if (it == remotes.end()) {
          if (remotes.size() >= kMaxRemotes) return false;
          it = remotes.insert(remotes.end(), {*e.subsection, {}});
        }
        if (e.key == "fetch") {
          if (!e.value) return false;
          it->second.push_back(*e.value);
        }
      }
    }
    return true;
  }
};

GitRepository::GitRepository(const fs::path& folder, GitUserConfig user)
    : GitRepository(locate_git_repository(folder), std::move(user)) {}

GitRepository::GitRepository(GitLocation where, GitUserConfig user)
    : where_(std::move(where)), user_(std::move(user)), words_left_(kMaxRefWords) {
  if (where_.git_dir.empty() || !where_.known) return;
  // The repository's own configuration says the form of its object names and of its files.
  std::string text;
  switch (read_git_file(where_.common_dir / "config", kMaxGitConfigBytes, text)) {
    case GitRead::Ok: local_config_ = parse_git_config(text); break;
    case GitRead::Missing: local_config_.emplace(); break;
    case GitRead::Unknown: break;
  }
  if (!local_config_) return;
  int version = 0;
  std::size_t hash_bytes = 20;
  std::optional<std::string> work_tree;
  bool bare = false;
  auto read_core = [&](const GitConfigEntry& e) {
    if (e.is("core", "bare")) bare = git_config_bool(e.value).value_or(true);
    if (e.is("core", "worktree")) work_tree = e.value.value_or("");
  };
  for (const auto& e : *local_config_) {
    read_core(e);
    if (e.is("core", "repositoryformatversion")) {
      if (e.value == "0") {
        version = 0;
      } else if (e.value == "1") {
        version = 1;
      } else {
        return;
      }
    } else if (e.section == "extensions" && !e.subsection) {
      if (e.key == "objectformat" && e.value == "sha1") {
        hash_bytes = 20;
      } else if (e.key == "objectformat" && e.value == "sha256") {
        hash_bytes = 32;
      } else if (e.key == "worktreeconfig") {
        const auto on = git_config_bool(e.value);
        if (!on) return;
        worktree_config_ = *on;
      } else if (e.key != "noop" && e.key != "preciousobjects" && e.key != "partialclone") {
        return;  // a form of repository this reading does not know (refs in a reftable, ...)
      }
    }
  }
  if (version == 0 && hash_bytes != 20) return;
  if (worktree_config_) {
    std::string own;
    switch (read_git_file(where_.git_dir / "config.worktree", kMaxGitConfigBytes, own)) {
      case GitRead::Ok:
        if (auto entries = parse_git_config(own)) {
          for (const auto& e : *entries) read_core(e);
          break;
        }
        return;
      case GitRead::Missing: break;
      case GitRead::Unknown: return;
    }
  }
  // Refs kept in a reftable are not files this reading knows.
  struct stat st;
  if (::lstat((where_.common_dir / "reftable").c_str(), &st) == 0) return;
  hash_bytes_ = hash_bytes;
  // Paths are matched from the folder ".git" was found in only while that is the work tree.
  top_known_ = !where_.top.empty() && !bare &&
               (!work_tree || (!work_tree->empty() &&
                               real_path(fs::path(*work_tree).is_absolute() ? fs::path(*work_tree)
                                                                            : where_.git_dir / *work_tree) == where_.top));
}

GitRepository GitRepository::unknown() {
  GitLocation where;
  where.known = false;
  return GitRepository(where, {});
}

const PackedRefs& GitRepository::packed() {
  if (!packed_) {
    // Searched in the file, a few blocks read: a large one is not read whole for a few names.
    try {
      base::UniqueFd file(base::open_regular_file(where_.common_dir / "packed-refs"));
      struct stat st;
      if (::fstat(file.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxPackedRefsBytes) {
        packed_.emplace("#", hash_bytes_ * 2);  // a header git refuses: nothing known
      } else {
        packed_.emplace(std::move(file), static_cast<std::size_t>(st.st_size), hash_bytes_ * 2);
      }
    } catch (const base::FileError& e) {
      if (e.code() == ENOENT || e.code() == ENOTDIR) {
        packed_.emplace();
      } else {
        packed_.emplace("#", hash_bytes_ * 2);
      }
    }
  }
  return *packed_;
}

bool GitRepository::ref_resolves(const std::string& name, int depth) {
  if (depth >= kMaxSymrefDepth || !valid_ref_name(name) || name.starts_with("main-worktree/") ||
      name.starts_with("worktrees/")) {
    return false;
  }
  const fs::path path = (own_to_work_tree(name) ? where_.git_dir : where_.common_dir) / name;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT && packed().resolves(name);
  if (S_ISDIR(st.st_mode)) return packed().resolves(name);
  if (S_ISLNK(st.st_mode)) {
    char target[kMaxRefNameBytes + 1];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return false;
    const std::string_view link(target, static_cast<std::size_t>(n));
    // A link into refs/ is a symbolic ref; git reads through any other.
    if (link.starts_with("refs/") && valid_ref_name(link)) return ref_resolves(std::string(link), depth + 1);
  }
  std::string text;
  if (read_git_file(path, kMaxRefFileBytes, text) != GitRead::Ok) return false;
  while (!text.empty() && is_git_space(text.back())) text.pop_back();
  std::string_view rest = text;
  if (rest.starts_with("ref:")) {
    rest.remove_prefix(4);
    while (!rest.empty() && is_git_space(rest.front())) rest.remove_prefix(1);
    return ref_resolves(std::string(rest), depth + 1);
  }
  // FETCH_HEAD says more after the name.
  const std::size_t hex = hash_bytes_ * 2;
  return rest.size() >= hex && is_hex(rest.substr(0, hex)) && (rest.size() == hex || is_git_space(rest[hex]));
}

bool GitRepository::name_resolves(std::string_view name) {
  if (hash_bytes_ == 0) return false;
  // A name of a full hash's length is taken for that object without a look.
  if (name.size() == hash_bytes_ * 2 && is_hex(name)) return true;
  const std::string ref = name == "@" ? std::string("HEAD") : std::string(name);
  if (!valid_ref_name(ref)) return false;
  // In the order git tries them; a broken one is passed over.
  for (const std::string& candidate : {ref, "refs/" + ref, "refs/tags/" + ref, "refs/heads/" + ref,
                                       "refs/remotes/" + ref, "refs/remotes/" + ref + "/HEAD"}) {
    if (ref_resolves(candidate, 0)) return true;
  }
  // Then the start of an object's name, which git takes only when exactly one object has it.
  return name.size() >= 4 && name.size() < hash_bytes_ * 2 && is_hex(name) &&
         objects_starting(where_.common_dir / "objects", base::ascii_lower(name), hash_bytes_) == 1;
}

const GitRepository::Settings* GitRepository::settings() {
  if (settings_read_) return settings_.get();
  settings_read_ = true;
  if (!user_.known || !local_config_) return nullptr;
  auto settings = std::make_shared<Settings>();
  std::string text;
  for (const auto& file : user_.unsure_files) {
    switch (read_git_file(file, kMaxGitConfigBytes, text)) {
      case GitRead::Missing: continue;
      case GitRead::Unknown: return nullptr;
      case GitRead::Ok: break;
    }
    // Whether this git reads it cannot be told: it may set nothing a checkout reads.
    Settings probe;
    const auto entries = parse_git_config(text);
    if (!entries || !probe.take(*entries) || !probe.guess || probe.default_remote || !probe.remotes.empty()) {
      return nullptr;
    }
  }
  for (const auto& file : user_.files) {
    switch (read_git_file(file, kMaxGitConfigBytes, text)) {
      case GitRead::Missing: continue;
      case GitRead::Unknown: return nullptr;
      case GitRead::Ok: break;
    }
    const auto entries = parse_git_config(text);
    if (!entries || !settings->take(*entries)) return nullptr;
  }
  if (!settings->take(*local_config_)) return nullptr;
  if (worktree_config_) {
    switch (read_git_file(where_.git_dir / "config.worktree", kMaxGitConfigBytes, text)) {
      case GitRead::Missing: break;
      case GitRead::Unknown: return nullptr;
      case GitRead::Ok: {
        const auto entries = parse_git_config(text);
        if (!entries || !settings->take(*entries)) return nullptr;
      }
    }
  }
  settings_ = std::move(settings);
  return settings_.get();
}

bool GitRepository::guesses_remote_branch(std::string_view name) {
  const Settings* s = settings();
  if (!s || !s->guess || !valid_ref_name(name)) return false;
  // Each configured remote whose fetch refspecs track "refs/heads/<name>" in a ref that
  // resolves: git makes a branch of the one remote's, or of checkout.defaultRemote's.
  const std::string source = "refs/heads/" + std::string(name);
  int remotes = 0;
  bool default_one = false;
  for (const auto& [remote, refspecs] : s->remotes) {
    std::optional<std::string> ref;
    for (const auto& refspec : refspecs) {
      if (refspec.starts_with('^')) return false;  // a negative refspec may leave the branch out
    }
    for (const auto& refspec : refspecs) {
      const Tracked tracked = track(refspec, source);
      if (!tracked.known) return false;
      if (tracked.ref) {
        ref = tracked.ref;
        break;
      }
    }
    if (!ref || suffix_start(*ref) != ref->size() || !name_resolves(*ref)) continue;
    ++remotes;
    if (s->default_remote == remote) default_one = true;
  }
  return remotes == 1 || default_one;
}

bool GitRepository::restores_nothing(std::string_view word, const fs::path& folder) {
  if (!top_known_ || hash_bytes_ == 0) return false;
  // A pattern, or bytes past ASCII a file system may compose otherwise, match what cannot be told.
  if (std::any_of(word.begin(), word.end(), [](char c) {
        return c == '*' || c == '?' || c == '[' || c == '\\' || static_cast<unsigned char>(c) >= 0x80 ||
               static_cast<unsigned char>(c) < 0x20;
      })) {
    return false;
  }
  const fs::path here = real_path(folder);
  const std::string top = where_.top.native(), at = here.native();
  std::string prefix;
  if (at != top) {
    const std::string base = top == "/" ? top : top + "/";
    if (!at.starts_with(base)) return false;
    prefix = at.substr(base.size()) + "/";
  }
  const auto pathspec = normal_path(prefix + std::string(word));
  // An empty pathspec is the whole work tree.
  if (!pathspec || pathspec->empty()) return false;
  if (!index_) {
    std::string bytes;
    switch (read_git_file(where_.git_dir / "index", kMaxGitIndexBytes, bytes)) {
      case GitRead::Ok: index_.emplace(bytes, hash_bytes_); break;
      case GitRead::Missing: index_.emplace(); break;
      case GitRead::Unknown: index_.emplace("", hash_bytes_); break;  // not an index: nothing known
    }
  }
  return index_->known() && !index_->lists_at_or_below(*pathspec);
}

bool GitRepository::checkout_switches(std::string_view word, const fs::path& folder) {
  if (where_.git_dir.empty() || hash_bytes_ == 0 || words_left_ == 0) return false;
  --words_left_;
  // "-" is "@{-1}", the branch checked out before; git takes the word itself for the pathspec.
  if (word == "-") return restores_nothing(word, folder);
  const std::size_t cut = suffix_start(word);
  const std::string_view name = word.substr(0, cut);
  if (cut == word.size()) return name_resolves(name) || guesses_remote_branch(name);
  if (name.empty()) return word.starts_with("@{-") && restores_nothing(word, folder);
  // A suffix git cannot follow ("main~99" past the first commit) leaves the word a pathspec.
  return name_resolves(name) && restores_nothing(word, folder);
}

bool GitRepository::has_stash() {
  if (where_.git_dir.empty() && where_.known) return false;
  if (!has_stash_) {
    struct stat st;
    has_stash_ = hash_bytes_ == 0 || ::lstat((where_.common_dir / "refs/stash").c_str(), &st) == 0 ||
                 !packed().known() || packed().holds("refs/stash") ||
                 ::lstat((where_.common_dir / "logs/refs/stash").c_str(), &st) == 0;
  }
  return *has_stash_;
}

}  // namespace tolvo::tools
