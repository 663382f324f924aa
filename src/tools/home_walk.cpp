#include "tools/home_walk.hpp"

#include "base/ascii.hpp"
#include "base/walk_dir.hpp"
#include "tools/path_text.hpp"
#include "tools/path_walk.hpp"
#include "tools/secret_lists.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>
#include <unordered_set>

namespace tolvo::tools {
namespace {

// Whether a folder that could not be listed (`error`) may still hide a link the tools could
// follow by its name: one may pass through a folder one may not list. A folder that is gone, or
// that one may not pass through either, hides nothing from them.
bool unread_folder_hides(const std::string& dir, int error) {
  if (error == ENOENT || error == ENOTDIR) return false;
  return error != EACCES || ::faccessat(AT_FDCWD, dir.empty() ? "/" : dir.c_str(), X_OK, AT_EACCESS) == 0;
}

// An entry's own type (a link not followed), asked of its open folder where the listing gave
// none; File for one that is gone, as it then leads nowhere.
base::DirEntryType own_type(DIR* listing, std::string_view name, base::DirEntryType listed) {
  using Type = base::DirEntryType;
  if (listed != Type::Unknown) return listed;
  struct stat st;
  if (::fstatat(::dirfd(listing), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Type::File;
  return S_ISLNK(st.st_mode) ? Type::Symlink : S_ISDIR(st.st_mode) ? Type::Dir : Type::File;
}

// The entries of the lists that lie in the home folder, by the folder below HOME they lie in
// ("/.aws", "" for HOME itself), so that each folder is walked and read once: for each, the rest
// ("/credentials", "/" for a secret folder, "/.netrc") and the entry.
struct HomeFolder {
  std::string_view folder;
  std::vector<std::pair<std::string_view, std::string_view>> entries;
};

const std::vector<HomeFolder>& home_folders() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto name : kSensitiveFileNames) v.emplace_back(1, '/').append(name);
    return v;
  }();
  static const std::vector<HomeFolder> folders = [] {
    std::vector<HomeFolder> out;
    auto add = [&](std::string_view folder, std::string_view rest, std::string_view entry) {
      auto it = std::find_if(out.begin(), out.end(), [&](const HomeFolder& f) { return f.folder == folder; });
      if (it == out.end()) it = out.insert(out.end(), HomeFolder{folder, {}});
      it->entries.emplace_back(rest, entry);
    };
    for (const std::string_view entry : kSensitivePaths) {
      if (entry.substr(0, 2) != "/.") continue;  // not in the home folder
      const std::size_t cut = entry.back() == '/' ? entry.size() - 1 : entry.rfind('/');
      add(entry.substr(0, cut), entry.substr(cut), entry);
    }
    // A file name is a secret anywhere, the home folder's own among them (~/.zsh_history).
    for (std::size_t i = 0; i < names.size(); ++i) add({}, names[i], kSensitiveFileNames[i]);
    return out;
  }();
  return folders;
}

// Whether a folder entry `name` is one `rest` names: any entry of a secret folder, else a name
// that begins with the entry's own (lower-cased), as the text tests match.
bool names_entry(std::string_view rest, std::string_view name) {
  if (rest == "/") return true;
  const std::string_view own = rest.substr(1);
  return name.size() >= own.size() && base::ascii_lower(name.substr(0, own.size())) == own;
}

// Paths one walk of HOME may remember in all; a part past what is left is not kept.
constexpr std::size_t kMaxPathsRemembered = std::size_t{1} << 16;

// A change stamped this close before the walk began may share its clock tick with one made
// while it read (file systems keep times as coarse as two seconds, and the kernel's clock lags
// by a tick): such a part is not kept, as the later change would leave the stamp as it was.
constexpr time_t kStampMargin = 2;

bool settled(const PathStamp& stamp, std::time_t began) {
  return !stamp.timed || (stamp.mtime.tv_sec < began - kStampMargin && stamp.ctime.tv_sec < began - kStampMargin);
}

// Whether none of the paths changed within a tick of the walk's start (`began`).
bool all_settled(const std::vector<Dependency>& paths, std::time_t began) {
  return std::all_of(paths.begin(), paths.end(), [&](const Dependency& d) { return settled(d.stamp, began); });
}

// The paths a walk depended on, each once (the first look is what it saw), up to the bound.
class Dependencies {
 public:
  // Each path a walk looked at, as lstat saw it.
  void note(std::vector<LookedAt>& looked) {
    for (auto& l : looked) {
      note(std::move(l.path), false, l.error ? PathStamp::failed(l.error) : PathStamp::of(l.st, false));
    }
  }
  void note(std::string path, bool listed, const PathStamp& stamp) {
    if (over_) return;
    if (!noted_.emplace(path, listed).second) return;
    paths_.push_back(Dependency{std::move(path), listed, stamp});
    if (paths_.size() > kMaxPathsRemembered) {
      over_ = true;
      paths_.clear();
      noted_.clear();
    }
  }
  bool over() const { return over_; }
  std::vector<Dependency>& paths() { return paths_; }

 private:
  struct Key {
    std::size_t operator()(const std::pair<std::string, bool>& k) const {
      return std::hash<std::string>()(k.first) ^ static_cast<std::size_t>(k.second);
    }
  };
  std::unordered_set<std::pair<std::string, bool>, Key> noted_;
  std::vector<Dependency> paths_;
  bool over_ = false;
};

// Whether a part, walked from `began`, may be taken again while its paths are unchanged: each
// was as stamped at its end, none within a tick of the walk's start, and no failure that may
// pass (no descriptor left, an I/O error) stopped it.
bool keepable(const AliasPart& part, bool remembered, std::time_t began) {
  const auto& gap = part.gap;
  const bool passing = gap && (gap->cause == AliasGap::Cause::Unread ||
                               (gap->cause == AliasGap::Cause::Unlisted && gap->error != EACCES));
  return remembered && !passing && part.unchanged_at_end && all_settled(part.depends_on, began);
}

// The walk of one folder of HOME into its part.
class FolderWalk {
 public:
  FolderWalk(const std::string& base, const AliasBounds& bounds, const HomeFolder& here);

  AliasPart part;
  Dependencies depends;

 private:
  using Type = base::DirEntryType;

  void stop(AliasGap::Cause cause, std::string folder, int error = 0) {
    if (part.gap) return;
    using C = AliasGap::Cause;
    const std::size_t bound = cause == C::LinksAndFolders ? bounds_.links_and_folders
                              : cause == C::Depth         ? bounds_.depth
                              : cause == C::Entries       ? bounds_.entries
                              : cause == C::Steps         ? bounds_.steps
                                                          : 0;
    part.gap = AliasGap{cause, std::move(folder), error, bound};
  }
  // The walk of `name` in the real folder `dir`, every path it looked at noted. Past the steps, or
  // through a path longer than the system takes whole, it may have led anywhere; a loop or a
  // missing folder leads nowhere.
  std::optional<ResolvedPath> walked(const std::string& dir, std::string_view name);
  mode_t mode_of(const std::string& path);
  std::optional<std::string> real_folder(std::string_view folder);
  bool holds_home(const std::string& real) const {
    return security::path_starts_with(real_home_, real.empty() ? "/" : real);
  }
  void add_folder(const std::string& real, std::string_view rest, std::string_view entry);
  std::optional<std::string> add_link(const std::string& dir, std::string_view name, std::string_view entry);
  void walk_secret_folder(const std::string& top, std::string_view entry);
  void read_folder(const std::string& real, const HomeFolder& here);
  // Opens a folder to list it, stamped from its descriptor; none (the gap noted where it may hide
  // a link) when it cannot be.
  DIR* open_listing(const std::string& dir, struct stat& self);
  // The gap a listing that did not end at its last entry leaves.
  void listing_ended(base::ListEnd end, int error, const std::string& dir);

  AliasBounds bounds_;
  std::string base_;       // the real home folder; "" for "/"
  std::string real_home_;  // the same, "/" for "/"
  std::string walking_;    // the folder of HOME being walked, as HOME names it
  std::size_t steps_;
  std::vector<std::pair<std::string, mode_t>> seen_;  // lstat's answers below HOME
  std::vector<LookedAt> looked_;
};

FolderWalk::FolderWalk(const std::string& base, const AliasBounds& bounds, const HomeFolder& here)
    : bounds_(bounds),
      base_(base),
      real_home_(base.empty() ? std::string("/") : base),
      walking_(base + std::string(here.folder)),
      steps_(bounds.steps) {
  if (here.folder.empty()) {
    // The home folder is never read (it may hold thousands of entries): each listed name is
    // looked at alone.
    for (const auto& [rest, entry] : here.entries) {
      if (S_ISLNK(mode_of(base_ + std::string(rest)))) add_link(base_, rest.substr(1), entry);
    }
    return;
  }
  const auto real = real_folder(here.folder);
  if (!real) return;
  // Moved: its real path no longer names the entries in it.
  for (const auto& [rest, entry] : here.entries) {
    if ((security::lowered(*real) + std::string(rest)).find(base::ascii_lower(entry)) == std::string::npos) {
      add_folder(*real, rest, entry);
    }
  }
  const auto secret = std::find_if(here.entries.begin(), here.entries.end(), [](const auto& e) { return e.first == "/"; });
  if (secret == here.entries.end()) {
    read_folder(*real, here);
  } else if (!holds_home(*real)) {
    walk_secret_folder(*real, secret->second);
  }
}

std::optional<ResolvedPath> FolderWalk::walked(const std::string& dir, std::string_view name) {
  looked_.clear();
  ResolvedPath walk = resolve_in_folder(dir, name, steps_, ProcessViews::Follow, &looked_);
  depends.note(looked_);
  if (walk.kind == ResolvedPath::Kind::TooComplex) {
    // Past the steps, or through a path longer than the system takes whole.
    if (walk.error == ENAMETOOLONG) {
      stop(AliasGap::Cause::Unread, dir, walk.error);
    } else {
      stop(AliasGap::Cause::Steps, walking_);
    }
  }
  if (walk.kind != ResolvedPath::Kind::Found) return std::nullopt;
  if (walk.path == "/") walk.path.clear();
  return walk;
}

// What lstat says of a path below HOME (0: nothing there), each asked once: folders share their
// first components ("/.config").
mode_t FolderWalk::mode_of(const std::string& path) {
  for (const auto& [p, mode] : seen_) {
    if (p == path) return mode;
  }
  struct stat st;
  const bool there = ::lstat(path.c_str(), &st) == 0;
  depends.note(path, false, there ? PathStamp::of(st, false) : PathStamp::failed(errno));
  return seen_.emplace_back(path, there ? st.st_mode : 0).second;
}

// The real path of a folder below HOME, whose own real path holds no link: its components are
// looked at one by one, and only a link among them is walked to its end.
std::optional<std::string> FolderWalk::real_folder(std::string_view folder) {
  std::string path = base_;
  for (const auto part : security::path_parts(folder)) {
    path.push_back('/');
    path.append(part);
    const mode_t mode = mode_of(path);
    if (S_ISLNK(mode)) {
      auto walk = walked(base_, folder);
      if (!walk || !walk->is_dir) return std::nullopt;
      return std::move(walk->path);
    }
    if (!S_ISDIR(mode)) return std::nullopt;
  }
  return path;
}

// A folder is kept whole, unless HOME lies in it (a link back to HOME or to "/" would make every
// file a secret, while the secrets themselves are known by their names).
void FolderWalk::add_folder(const std::string& real, std::string_view rest, std::string_view entry) {
  if (rest == "/" && holds_home(real)) return;
  std::string alias = security::lowered(real);
  alias.append(rest);
  part.prefixes.emplace_back(std::move(alias), entry);
}

// Where a link leads: one file, or everything in a folder (whose real path is returned).
std::optional<std::string> FolderWalk::add_link(const std::string& dir, std::string_view name, std::string_view entry) {
  auto target = walked(dir, name);
  if (!target) return std::nullopt;
  if (!target->is_dir) {
    part.files.emplace_back(security::lowered(target->path), entry);
    return std::nullopt;
  }
  add_folder(target->path, "/", entry);
  return std::move(target->path);
}

DIR* FolderWalk::open_listing(const std::string& dir, struct stat& self) {
  const std::string path = dir.empty() ? std::string("/") : dir;
  DIR* listing = ::opendir(path.c_str());
  if (listing && ::fstat(::dirfd(listing), &self) == 0) {
    depends.note(path, true, PathStamp::of(self, true));
    return listing;
  }
  const int error = errno;
  if (listing) ::closedir(listing);
  depends.note(path, true, PathStamp::of(path, true));
  if (unread_folder_hides(dir, error)) stop(AliasGap::Cause::Unlisted, dir, error);
  return nullptr;
}

void FolderWalk::listing_ended(base::ListEnd end, int error, const std::string& dir) {
  if (end == base::ListEnd::Bound) stop(AliasGap::Cause::Entries, walking_);
  if (end == base::ListEnd::Failed) stop(AliasGap::Cause::Unread, dir, error);
}

// Every link at any depth of a secret folder and of the folders its links lead to, breadth
// first, each folder read once. A folder that holds HOME is not entered: HOME is never listed.
void FolderWalk::walk_secret_folder(const std::string& top, std::string_view entry) {
  std::deque<std::pair<std::string, std::size_t>> folders{{top, 0}};  // real path and depth
  std::set<std::pair<dev_t, ino_t>> listed;
  std::size_t entries_left = bounds_.entries;
  std::size_t hiding_left = bounds_.links_and_folders;
  while (!folders.empty()) {
    const std::string dir = std::move(folders.front().first);
    const std::size_t depth = folders.front().second;
    folders.pop_front();
    struct stat self;
    DIR* listing = open_listing(dir, self);
    if (!listing) continue;
    if (!listed.emplace(self.st_dev, self.st_ino).second) {
      ::closedir(listing);
      continue;
    }
    bool over = false;  // past the folders and links read
    const base::ListEnd end = base::for_each_entry(listing, entries_left, [&](std::string_view name, Type type) {
      if (over) return;
      type = own_type(listing, name, type);
      if (type != Type::Symlink && type != Type::Dir) return;  // leads nowhere: no path is made for it
      if (hiding_left == 0) {
        over = true;
        return;
      }
      --hiding_left;
      std::optional<std::string> into =
          type == Type::Symlink ? add_link(dir, name, entry) : dir + "/" + std::string(name);
      if (!into || holds_home(*into)) return;
      if (depth == bounds_.depth) {
        stop(AliasGap::Cause::Depth, dir);  // a folder below the deepest read
        return;
      }
      folders.emplace_back(std::move(*into), depth + 1);
    });
    const int error = errno;
    ::closedir(listing);
    if (over) return stop(AliasGap::Cause::LinksAndFolders, walking_);
    listing_ended(end, error, dir);
    if (end == base::ListEnd::Bound) return;
  }
}

// A folder of HOME other than a secret one: the links its entries name.
void FolderWalk::read_folder(const std::string& real, const HomeFolder& here) {
  struct stat self;
  DIR* dir = open_listing(real, self);
  if (!dir) return;
  std::size_t left = bounds_.entries;
  const base::ListEnd end = base::for_each_entry(dir, left, [&](std::string_view name, Type type) {
    if (type != Type::Symlink && type != Type::Unknown) return;
    const auto it = std::find_if(here.entries.begin(), here.entries.end(),
                                 [&](const auto& e) { return names_entry(e.first, name); });
    if (it == here.entries.end() || own_type(dir, name, type) != Type::Symlink) return;
    add_link(real, name, it->second);
  });
  const int error = errno;
  ::closedir(dir);
  listing_ended(end, error, real);
}

// A part walked now, what it depended on checked once more at its end; kept within the paths
// `remembered` leaves, which it takes from.
std::shared_ptr<const AliasPart> walked_part(const std::string& base, const AliasBounds& bounds, const HomeFolder& here,
                                             std::time_t began, std::size_t& remembered) {
  FolderWalk walk(base, bounds, here);
  AliasPart& part = walk.part;
  part.depends_on = std::move(walk.depends.paths());
  part.unchanged_at_end = unchanged(part.depends_on);
  part.kept = keepable(part, !walk.depends.over() && part.depends_on.size() <= remembered, began);
  if (part.kept) {
    remembered -= part.depends_on.size();
  } else {
    part.depends_on.clear();
  }
  return std::make_shared<const AliasPart>(std::move(part));
}

}  // namespace

PathStamp PathStamp::of(const std::string& path, bool listed) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? of(st, listed) : failed(errno);
}

PathStamp PathStamp::failed(int error) {
  PathStamp s;
  s.error = error;
  return s;
}

PathStamp PathStamp::of(const struct stat& st, bool listed) {
  PathStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mode = st.st_mode;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.timed = listed || S_ISLNK(st.st_mode);
  if (s.timed) {
#if defined(__APPLE__)
    s.mtime = st.st_mtimespec;
    s.ctime = st.st_ctimespec;
#else
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
#endif
  }
  return s;
}

bool PathStamp::operator==(const PathStamp& o) const {
  return error == o.error && dev == o.dev && ino == o.ino && mode == o.mode && uid == o.uid && gid == o.gid &&
         timed == o.timed && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
         ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

bool unchanged(const std::vector<Dependency>& paths) {
  return std::all_of(paths.begin(), paths.end(),
                     [](const Dependency& d) { return PathStamp::of(d.path, d.listed) == d.stamp; });
}

bool Holding::all() const { return home && std::all_of(parts.begin(), parts.end(), [](bool b) { return b; }); }

Holding holding(const HomeWalk& walk, bool waited) {
  Holding out;
  out.home = waited && walk.home_walked_now ? walk.unchanged_at_end : walk.kept && unchanged(walk.depends_on);
  if (!out.home) return out;
  out.parts.reserve(walk.parts.size());
  for (std::size_t i = 0; i < walk.parts.size(); ++i) {
    const AliasPart& part = *walk.parts[i];
    out.parts.push_back(waited && walk.walked_now[i] ? part.unchanged_at_end : part.kept && unchanged(part.depends_on));
  }
  return out;
}

HomeWalk walk_home(std::string_view home, const AliasBounds& bounds, std::time_t began, const HomeWalk* earlier,
                   const Holding* held) {
  HomeWalk out;
  if (home.empty() || home.front() != '/') return out;
  const bool again = earlier && held && held->home;
  if (again) {
    out.gap = earlier->gap;
    out.is_folder = earlier->is_folder;
    out.base = earlier->base;
    out.depends_on = earlier->depends_on;
    // Kept only where it was: a call that waited for a walk takes HOME's way as the walk found it
    // at its end, which need not have settled.
    out.kept = earlier->kept;
  } else {
    out.home_walked_now = true;
    // HOME's own way, within the steps of one folder.
    std::size_t steps = bounds.steps;
    std::vector<LookedAt> looked;
    const ResolvedPath real = resolve_path(home, {}, steps, ProcessViews::Follow, &looked);
    Dependencies depends;
    depends.note(looked);
    if (real.kind == ResolvedPath::Kind::TooComplex) {
      out.gap = AliasGap{AliasGap::Cause::HomeLinks, std::string(home), 0, 0};
    }
    out.is_folder = real.kind == ResolvedPath::Kind::Found && real.is_dir;
    if (out.is_folder) out.base = real.path == "/" ? std::string() : real.path;
    const bool remembered = !depends.over();
    out.depends_on = std::move(depends.paths());
    out.unchanged_at_end = unchanged(out.depends_on);
    out.kept = remembered && out.unchanged_at_end && all_settled(out.depends_on, began);
    if (!out.kept) out.depends_on.clear();
  }
  if (!out.is_folder) return out;
  const auto& folders = home_folders();
  auto holds = [&](std::size_t i) { return again && i < held->parts.size() && held->parts[i]; };
  std::size_t remembered = kMaxPathsRemembered - std::min(kMaxPathsRemembered, out.depends_on.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (holds(i)) remembered -= std::min(remembered, earlier->parts[i]->depends_on.size());
  }
  out.parts.reserve(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    out.walked_now.push_back(!holds(i));
    out.parts.push_back(holds(i) ? earlier->parts[i] : walked_part(out.base, bounds, folders[i], began, remembered));
  }
  return out;
}

SecretAliases::Data aliases_of(const HomeWalk& walk) {
  SecretAliases::Data data;
  data.gap = walk.gap;
  for (const auto& part : walk.parts) {
    data.prefixes.insert(data.prefixes.end(), part->prefixes.begin(), part->prefixes.end());
    data.files.insert(data.files.end(), part->files.begin(), part->files.end());
    if (!data.gap) data.gap = part->gap;
  }
  std::sort(data.files.begin(), data.files.end());
  return data;
}

}  // namespace tolvo::tools
