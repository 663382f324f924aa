#include "tools/secret_aliases.hpp"

#include "base/ascii.hpp"
#include "base/env_vars.hpp"
#include "base/walk_dir.hpp"
#include "tools/path_walk.hpp"
#include "tools/path_text.hpp"
#include "tools/secret_lists.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>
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

// What one path a walk depended on was like: the same answer holds while each is unchanged. A
// path looked at alone counts by what it is (the same file, folder or link, with the same owner
// and mode), not by its folder's other entries: a busy /tmp on the way to HOME changes nothing.
// A link counts by its times too, as one made in place of another may take its inode number; a
// folder listed counts by its times too, which any change of its entries moves.
struct Stamp {
  int error = 0;  // lstat's
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool timed = false;
  struct timespec mtime {}, ctime{};

  static Stamp of(const std::string& path, bool listed) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? of(st, listed) : failed(errno);
  }
  static Stamp failed(int error) {
    Stamp s;
    s.error = error;
    return s;
  }
  static Stamp of(const struct stat& st, bool listed) {
    Stamp s;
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
  bool operator==(const Stamp& o) const {
    return error == o.error && dev == o.dev && ino == o.ino && mode == o.mode && uid == o.uid && gid == o.gid &&
           timed == o.timed && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// Paths one walk depended on; past this many it is not kept for reuse.
constexpr std::size_t kMaxPathsRemembered = std::size_t{1} << 16;

// One walk of a home folder: the aliases, every path it looked at alone and every folder it
// listed.
class Walk {
 public:
  Walk(std::string_view home, const AliasBounds& bounds);

  SecretAliases::Data data;
  // Each path looked at alone, as the walk first saw it, and each folder listed; empty when too
  // many to remember.
  std::unordered_map<std::string, Stamp> looked_at;
  std::unordered_set<std::string> listed;
  bool remembered = true;

 private:
  using Type = base::DirEntryType;

  void note_looked(std::string path, const Stamp& stamp) {
    if (!remembered) return;
    looked_at.emplace(std::move(path), stamp);
    forget_past_bound();
  }
  void note_listed(std::string dir) {
    if (!remembered) return;
    listed.insert(std::move(dir));
    forget_past_bound();
  }
  void forget_past_bound() {
    if (looked_at.size() + listed.size() <= kMaxPathsRemembered) return;
    remembered = false;
    looked_at.clear();
    listed.clear();
  }
  void stop(AliasGap::Cause cause, std::string folder, int error = 0) {
    if (data.gap) return;
    using C = AliasGap::Cause;
    const std::size_t bound = cause == C::LinksAndFolders ? bounds_.links_and_folders
                              : cause == C::Depth         ? bounds_.depth
                              : cause == C::Entries       ? bounds_.entries
                              : cause == C::Steps         ? bounds_.steps
                                                          : 0;
    data.gap = AliasGap{cause, std::move(folder), error, bound};
  }
  // The walk of a path, every path it looked at noted. Past the budget it may have led
  // anywhere; a loop or a missing folder leads nowhere.
  std::optional<ResolvedPath> walked(std::string_view path);
  mode_t mode_of(const std::string& path);
  std::optional<std::string> real_folder(std::string_view folder);
  bool holds_home(const std::string& real) const {
    return security::path_starts_with(real_home_, real.empty() ? "/" : real);
  }
  void add_folder(const std::string& real, std::string_view rest, std::string_view entry);
  std::optional<std::string> add_link(const std::string& link, std::string_view entry);
  void walk_secret_folder(const std::string& top, std::string_view entry);
  void read_folder(const std::string& real, const HomeFolder& here);
  // Opens a folder to list it; none (the gap noted where it may hide a link) when it cannot be.
  DIR* open_listing(const std::string& dir);
  // The gap a listing that did not end at its last entry leaves.
  void listing_ended(base::ListEnd end, int error, const std::string& dir);

  AliasBounds bounds_;
  std::string real_home_;
  std::string base_;     // the real home folder; "" for "/"
  std::string walking_;  // the folder of HOME being walked, as HOME names it
  std::size_t steps_;
  std::vector<std::pair<std::string, mode_t>> seen_;  // lstat's answers below HOME
  std::vector<LookedAt> looked_;
};

Walk::Walk(std::string_view home, const AliasBounds& bounds) : bounds_(bounds), steps_(bounds.steps) {
  if (home.empty() || home.front() != '/') return;
  auto real_home = walked(home);
  if (!real_home) {
    if (data.gap) data.gap = AliasGap{AliasGap::Cause::HomeLinks, std::string(home), 0, 0};
    return;
  }
  if (!real_home->is_dir) return;
  real_home_ = real_home->path.empty() ? std::string("/") : real_home->path;
  base_ = real_home->path;
  for (const HomeFolder& here : home_folders()) {
    steps_ = bounds_.steps;
    walking_ = base_ + std::string(here.folder);
    if (here.folder.empty()) {
      // The home folder is never read (it may hold thousands of entries): each listed name is
      // looked at alone.
      for (const auto& [rest, entry] : here.entries) {
        const std::string path = base_ + std::string(rest);
        if (S_ISLNK(mode_of(path))) add_link(path, entry);
      }
      continue;
    }
    const auto real = real_folder(here.folder);
    if (!real) continue;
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
  std::sort(data.files.begin(), data.files.end());
}

std::optional<ResolvedPath> Walk::walked(std::string_view path) {
  looked_.clear();
  ResolvedPath walk = resolve_path(path, {}, steps_, ProcessViews::Follow, &looked_);
  for (auto& looked : looked_) {
    note_looked(std::move(looked.path), looked.error ? Stamp::failed(looked.error) : Stamp::of(looked.st, false));
  }
  if (walk.kind == ResolvedPath::Kind::TooComplex) stop(AliasGap::Cause::Steps, walking_);
  if (walk.kind != ResolvedPath::Kind::Found) return std::nullopt;
  if (walk.path == "/") walk.path.clear();
  return walk;
}

// What lstat says of a path below HOME (0: nothing there), each asked once: folders share their
// first components ("/.config").
mode_t Walk::mode_of(const std::string& path) {
  for (const auto& [p, mode] : seen_) {
    if (p == path) return mode;
  }
  struct stat st;
  const bool there = ::lstat(path.c_str(), &st) == 0;
  note_looked(path, there ? Stamp::of(st, false) : Stamp::failed(errno));
  return seen_.emplace_back(path, there ? st.st_mode : 0).second;
}

// The real path of a folder below HOME, whose own real path holds no link: its components are
// looked at one by one, and only a link among them is walked to its end.
std::optional<std::string> Walk::real_folder(std::string_view folder) {
  std::string path = base_;
  for (const auto part : security::path_parts(folder)) {
    path.push_back('/');
    path.append(part);
    const mode_t mode = mode_of(path);
    if (S_ISLNK(mode)) {
      auto walk = walked(base_ + std::string(folder));
      if (!walk || !walk->is_dir) return std::nullopt;
      return std::move(walk->path);
    }
    if (!S_ISDIR(mode)) return std::nullopt;
  }
  return path;
}

// A folder is kept whole, unless HOME lies in it (a link back to HOME or to "/" would make every
// file a secret, while the secrets themselves are known by their names).
void Walk::add_folder(const std::string& real, std::string_view rest, std::string_view entry) {
  if (rest == "/" && holds_home(real)) return;
  std::string alias = security::lowered(real);
  alias.append(rest);
  data.prefixes.emplace_back(std::move(alias), entry);
}

// Where a link leads: one file, or everything in a folder (whose real path is returned).
std::optional<std::string> Walk::add_link(const std::string& link, std::string_view entry) {
  auto target = walked(link);
  if (!target) return std::nullopt;
  if (!target->is_dir) {
    data.files.emplace_back(security::lowered(target->path), entry);
    return std::nullopt;
  }
  add_folder(target->path, "/", entry);
  return std::move(target->path);
}

DIR* Walk::open_listing(const std::string& dir) {
  note_listed(dir.empty() ? std::string("/") : dir);
  DIR* listing = ::opendir(dir.empty() ? "/" : dir.c_str());
  if (listing) return listing;
  const int error = errno;
  if (unread_folder_hides(dir, error)) stop(AliasGap::Cause::Unlisted, dir, error);
  return nullptr;
}

void Walk::listing_ended(base::ListEnd end, int error, const std::string& dir) {
  if (end == base::ListEnd::Bound) stop(AliasGap::Cause::Entries, walking_);
  if (end == base::ListEnd::Failed) stop(AliasGap::Cause::Unread, dir, error);
}

// Every link at any depth of a secret folder and of the folders its links lead to, breadth
// first, each folder read once. A folder that holds HOME is not entered: HOME is never listed.
void Walk::walk_secret_folder(const std::string& top, std::string_view entry) {
  std::deque<std::pair<std::string, std::size_t>> folders{{top, 0}};  // real path and depth
  std::set<std::pair<dev_t, ino_t>> listed;
  std::size_t entries_left = bounds_.entries;
  std::size_t hiding_left = bounds_.links_and_folders;
  while (!folders.empty()) {
    const std::string dir = std::move(folders.front().first);
    const std::size_t depth = folders.front().second;
    folders.pop_front();
    DIR* listing = open_listing(dir);
    if (!listing) continue;
    struct stat self;
    if (::fstat(::dirfd(listing), &self) != 0 || !listed.emplace(self.st_dev, self.st_ino).second) {
      ::closedir(listing);
      continue;
    }
    bool over = false;  // past the folders and links read
    const base::ListEnd end = base::for_each_entry(listing, entries_left, [&](std::string_view name, Type type) {
      if (over) return;
      std::string path = dir + "/" + std::string(name);
      if (type == Type::Unknown) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return;
        type = S_ISLNK(st.st_mode) ? Type::Symlink : S_ISDIR(st.st_mode) ? Type::Dir : Type::File;
      }
      if (type != Type::Symlink && type != Type::Dir) return;  // leads nowhere
      if (hiding_left == 0) {
        over = true;
        return;
      }
      --hiding_left;
      std::optional<std::string> into;
      if (type == Type::Symlink) {
        into = add_link(path, entry);
      } else {
        into = std::move(path);
      }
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
void Walk::read_folder(const std::string& real, const HomeFolder& here) {
  DIR* dir = open_listing(real);
  if (!dir) return;
  std::size_t left = bounds_.entries;
  const base::ListEnd end = base::for_each_entry(dir, left, [&](std::string_view name, Type type) {
    if (type != Type::Symlink && type != Type::Unknown) return;
    const auto it = std::find_if(here.entries.begin(), here.entries.end(),
                                 [&](const auto& e) { return names_entry(e.first, name); });
    if (it == here.entries.end()) return;
    const std::string path = real + "/" + std::string(name);
    struct stat st;
    if (type == Type::Unknown && (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))) return;
    add_link(path, it->second);
  });
  const int error = errno;
  ::closedir(dir);
  listing_ended(end, error, real);
}

// A change stamped this close before the walk began may share its clock tick with one made
// while it read (file systems keep times as coarse as two seconds, and the kernel's clock lags
// by a tick): such a path is not trusted to show a later change, and the walk is not reused.
constexpr time_t kStampMargin = 2;

struct Remembered {
  std::string home;
  std::shared_ptr<const SecretAliases::Data> data;
  struct Path {
    std::string path;
    bool listed;
    Stamp stamp;
  };
  std::vector<Path> paths;  // none: not kept

  bool unchanged() const {
    return std::all_of(paths.begin(), paths.end(), [](const Path& p) { return Stamp::of(p.path, p.listed) == p.stamp; });
  }
};

// The walks kept for reuse, the latest first: a few HOMEs (a host may run several).
struct Cache {
  static constexpr std::size_t kHomes = 4;
  std::mutex mutex;
  std::vector<std::shared_ptr<const Remembered>> walks;
};

Cache& cache() {
  static Cache* c = new Cache;  // kept to the end: a pool thread may ask at exit
  return *c;
}

// The walk with what each path it depended on was like: a path looked at alone as the walk saw
// it, a folder listed as it is once the walk ended (a change since the walk began shows a time
// past `began`, and then the walk is not kept, nor is one through a link that new).
std::shared_ptr<const Remembered> remember(std::string_view home, Walk&& walk, time_t began) {
  auto out = std::make_shared<Remembered>();
  out->home = std::string(home);
  out->data = std::make_shared<const SecretAliases::Data>(std::move(walk.data));
  // A failure that may pass (no descriptor left, an I/O error) is asked again.
  const auto& gap = out->data->gap;
  const bool passing = gap && (gap->cause == AliasGap::Cause::Unread ||
                               (gap->cause == AliasGap::Cause::Unlisted && gap->error != EACCES));
  if (!walk.remembered || passing) return out;
  out->paths.reserve(walk.looked_at.size() + walk.listed.size());
  auto settled = [&](const Stamp& stamp) {
    return !stamp.timed || (stamp.mtime.tv_sec < began - kStampMargin && stamp.ctime.tv_sec < began - kStampMargin);
  };
  for (auto& [path, stamp] : walk.looked_at) out->paths.push_back({path, false, stamp});
  for (const auto& dir : walk.listed) out->paths.push_back({dir, true, Stamp::of(dir, true)});
  if (!std::all_of(out->paths.begin(), out->paths.end(), [&](const auto& p) { return settled(p.stamp); })) {
    out->paths.clear();
  }
  return out;
}

const std::optional<AliasGap> kNoGap;

std::string quoted(const std::string& folder) { return "'" + (folder.empty() ? std::string("/") : folder) + "'"; }

}  // namespace

std::string AliasGap::text() const {
  using C = Cause;
  const std::string f = quoted(folder);
  const std::string system = error ? std::system_category().message(error) : std::string();
  switch (cause) {
    case C::HomeLinks:
      return f + " is reached through more links than are followed, so the secret folders in it were not read; set "
                 "HOME to its real path";
    case C::LinksAndFolders:
      return f + " holds more than " + std::to_string(bound) +
             " folders and links, so a link in it may lead anywhere unseen; remove those it need not hold";
    case C::Depth:
      return f + " lies " + std::to_string(bound) +
             " folders deep in a secret folder, and the folders in it were not read, so a link there may lead "
             "anywhere unseen; move them higher up or remove them";
    case C::Steps:
      return f + " holds links that take more than " + std::to_string(bound) +
             " steps to follow, so one may lead anywhere unseen; shorten their chains or remove them";
    case C::Entries:
      return f + " holds more than " + std::to_string(bound) +
             " entries, so a link in it may lead anywhere unseen; remove those it need not hold";
    case C::Unlisted:
      return f + " cannot be listed (" + system + "), so a link in it may lead anywhere unseen; make it readable " +
             "(chmod u+r " + f + ") or remove it";
    case C::Unread:
      return f + " could not be read whole (" + system + "), so a link in it may lead anywhere unseen; repair or "
                 "remove it";
  }
  return {};
}

SecretAliases::SecretAliases(std::string_view home, const AliasBounds& bounds)
    : data_(std::make_shared<const Data>(std::move(Walk(home, bounds).data))) {}

SecretAliases SecretAliases::of_home(std::string_view home) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return of_home(home, now.tv_sec);
}

SecretAliases SecretAliases::of_home(std::string_view home, std::time_t began) {
  Cache& c = cache();
  std::shared_ptr<const Remembered> known;
  {
    std::lock_guard lock(c.mutex);
    for (const auto& walk : c.walks) {
      if (walk->home == home) known = walk;
    }
  }
  if (known && known->unchanged()) return SecretAliases(known->data);
  auto fresh = remember(home, Walk(home, {}), began);
  {
    std::lock_guard lock(c.mutex);
    std::erase_if(c.walks, [&](const auto& walk) { return walk->home == home; });
    if (!fresh->paths.empty()) {
      c.walks.insert(c.walks.begin(), fresh);
      if (c.walks.size() > Cache::kHomes) c.walks.pop_back();
    }
  }
  return SecretAliases(fresh->data);
}

const std::optional<AliasGap>& SecretAliases::gap() const { return data_ ? data_->gap : kNoGap; }

std::optional<std::string_view> SecretAliases::covering(std::string_view real_path) const {
  if (empty()) return std::nullopt;
  const std::string lower = security::lowered(real_path);
  for (const auto& [alias, entry] : data_->prefixes) {
    if (lower.compare(0, alias.size(), alias) == 0) return entry;
  }
  const auto& files = data_->files;
  auto it = std::lower_bound(files.begin(), files.end(), lower,
                             [](const auto& alias, const std::string& text) { return alias.first < text; });
  if (it != files.end() && it->first == lower) return it->second;
  return std::nullopt;
}

bool SecretAliases::holds_file(std::string_view real_dir) const {
  if (empty()) return false;
  const std::string lower = security::lowered(real_dir);
  auto directly_in = [&](const std::string& alias) {
    return alias.size() > lower.size() && alias.compare(0, lower.size(), lower) == 0 &&
           alias.find('/', lower.size()) == std::string::npos;
  };
  for (const auto& alias : data_->prefixes) {
    if (directly_in(alias.first)) return true;  // the files a moved folder's entry begins ("credentials*")
  }
  const auto& files = data_->files;
  for (auto it = std::lower_bound(files.begin(), files.end(), lower,
                                  [](const auto& alias, const std::string& text) { return alias.first < text; });
       it != files.end() && it->first.compare(0, lower.size(), lower) == 0; ++it) {
    if (directly_in(it->first)) return true;
  }
  return false;
}

SecretAliases secret_aliases(const ToolContext& ctx) {
  auto home = base::env_bytes(ctx.env, "HOME");
  return home ? SecretAliases::of_home(*home) : SecretAliases();
}

std::string unfound_secrets_reason(const SecretAliases& aliases) {
  const auto& gap = aliases.gap();
  return gap ? ", and the home folder's secrets could not all be found: " + gap->text() : std::string();
}

}  // namespace tolvo::tools
