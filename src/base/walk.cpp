/*
 * Walks a folder tree and hands the visitor the files and folders that no ignore rule excludes.
 * root_job loads the rules from outside the tree, then each folder becomes a job that lists it,
 * adds its own rules to the chain it inherited, filters the entries and queues child jobs for
 * subfolders and large groups of files. A verdict is sought from the entry's folder outward to the
 * root, then in the folders above it, then in the global excludes file. The frames of the chain
 * are constant once built, so jobs can share them without a lock.
 */
#include "base/walk.hpp"

#include "base/ignore.hpp"
#include "base/ordered_tasks.hpp"
#include "base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace tolvo::base {
namespace {

// The ignore files of one directory.
struct RuleSet {
  std::optional<IgnoreRules> ignore;     // .ignore
  std::optional<IgnoreRules> gitignore;  // .gitignore
  std::optional<IgnoreRules> exclude;    // info/exclude, only where ".git" is
  bool has_git = false;

  // A bare ".git" counts although it brings no patterns: it marks where a repository begins, which
  // ends the search for git rules further up.
  bool any() const { return ignore || gitignore || exclude || has_git; }
};

// The verdicts collected so far for one entry, by kind of file; the first kind that has one
// decides.
struct Verdicts {
  IgnoreMatch ignore = IgnoreMatch::None;
  IgnoreMatch gitignore = IgnoreMatch::None;
  IgnoreMatch exclude = IgnoreMatch::None;
  bool saw_git = false;
};

// With a listing, the names already read tell which files exist, so absent ones cost no system
// call. Without one, as for the folders above the root, each is looked up by fstatat.
RuleSet load_rules(const WalkOptions& opt_, int fd, const DirListing* listing, const std::string& dir_path) {
  RuleSet rules;
  bool has_ignore = false, has_gitignore = false;
  if (listing) {
    for (const auto& e : listing->entries) {
      auto n = listing->name(e);
      if (n.size() < 4 || n[0] != '.') continue;
      if (n == ".ignore") has_ignore = true;
      else if (n == ".gitignore") has_gitignore = true;
      else if (n == ".git") rules.has_git = true;
    }
  } else {
    struct stat st;
    has_ignore = ::fstatat(fd, ".ignore", &st, 0) == 0;
    has_gitignore = ::fstatat(fd, ".gitignore", &st, 0) == 0;
    rules.has_git = ::fstatat(fd, ".git", &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (has_ignore && opt_.ignore_files) rules.ignore = IgnoreRules::load(fd, ".ignore");
  if (has_gitignore && opt_.git_ignore) rules.gitignore = IgnoreRules::load(fd, ".gitignore");
  if (rules.has_git && opt_.git_exclude) {
    struct stat st;
    // This lookup follows links, so a ".git" that links to a directory is read like a real one.
    // Anything else, such as a plain file, leaves the search for the exclude file to
    // repository_exclude_file.
    if (::fstatat(fd, ".git", &st, 0) == 0 && S_ISDIR(st.st_mode)) {
      rules.exclude = IgnoreRules::load(fd, ".git/info/exclude");
    } else if (auto file = repository_exclude_file(dir_path)) {
      rules.exclude = IgnoreRules::load(AT_FDCWD, file->c_str());
    }
  }
  // Rule files without any pattern are dropped, so that any() is false and no frame is added for
  // them.
  for (auto* r : {&rules.ignore, &rules.gitignore, &rules.exclude}) {
    if (*r && (*r)->empty()) r->reset();
  }
  return rules;
}

// Must be called from the nearest folder outward, because a verdict once set is kept. The caller
// sets saw_git after the call, so the folder holding ".git" still has its say, while git rules
// above it are skipped; .ignore files go on counting beyond it.
void consult(const RuleSet& rules, std::string_view rel, std::string_view name, bool is_dir, bool any_git,
             Verdicts& v) {
  if (rules.ignore && v.ignore == IgnoreMatch::None) v.ignore = rules.ignore->match(rel, name, is_dir);
  if (any_git && !v.saw_git) {
    if (rules.gitignore && v.gitignore == IgnoreMatch::None) v.gitignore = rules.gitignore->match(rel, name, is_dir);
    if (rules.exclude && v.exclude == IgnoreMatch::None) v.exclude = rules.exclude->match(rel, name, is_dir);
  }
}

// Ignore files of a folder above the root.
struct Parent {
  RuleSet rules;
  std::string prefix;  // the root relative to this directory, with a trailing "/"
};

// The rules of the root's parent folders, nearest first; have_git: one of them holds ".git".
std::vector<Parent> load_parents(const WalkOptions& opt, const std::string& root, bool& have_git) {
  std::vector<Parent> parents;
  char buf[PATH_MAX];
  if (!::realpath(root.c_str(), buf)) return parents;
  std::string abs(buf);
  std::string dir = abs;
  while (dir != "/") {
    auto slash = dir.rfind('/');
    // Goes up before loading, so the root's own rules are left to walk_dir. From "/srv/data" it
    // visits "/srv", then "/".
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened ends the climb; the rules found so far remain in use.
    if (!fd.valid()) break;
    RuleSet rules = load_rules(opt, fd.get(), nullptr, dir);
    if (rules.has_git) have_git = true;
    if (!rules.any()) continue;
    // For the root "/srv/data/x" and dir "/srv", off is 5 and the prefix "data/x/". The "/" folder
    // already ends in the separator, hence 1.
    std::size_t off = dir == "/" ? 1 : dir.size() + 1;
    parents.push_back(Parent{std::move(rules), abs.substr(off) + "/"});
  }
  return parents;
}

// What decides beside the walk's own folders: the ignore files of the folders above the root and
// the user's global excludes file.
struct OuterRules {
  std::vector<Parent> parents;  // nearest first
  bool parents_have_git = false;
  std::optional<IgnoreRules> global;

  void load(const WalkOptions& opt, const std::string& root) {
    if (opt.parents) parents = load_parents(opt, root, parents_have_git);
    if (opt.git_global) {
      if (auto file = global_excludes_file(opt.user)) global = IgnoreRules::load(AT_FDCWD, file->c_str());
    }
  }

  bool empty() const { return parents.empty() && !global; }

  // Ends the verdict on an entry after the walk's own folders were consulted: git_rel is the
  // entry relative to its repository's root when one of them held ".git", root_rel the entry
  // relative to the walk's root.
  bool ignored(Verdicts& v, std::optional<std::string_view> git_rel, std::string_view root_rel,
               std::string_view name, bool is_dir, bool any_git) const {
    std::string scratch, global_rel;  // global_rel keeps what git_rel may come to point at
    if (!parents.empty() || (global && !git_rel)) {
      for (const auto& p : parents) {
        scratch.assign(p.prefix);
        scratch.append(root_rel);
        consult(p.rules, scratch, name, is_dir, any_git, v);
        if (p.rules.has_git && !v.saw_git) {
          v.saw_git = true;
          // A copy is needed because scratch is overwritten for the next parent while git_rel must
          // keep its text.
          global_rel.assign(scratch);
          git_rel = global_rel;
        }
      }
    }
    // The kind of file outranks nearness: a verdict from a distant .ignore beats one from a
    // .gitignore beside the entry.
    IgnoreMatch m = v.ignore != IgnoreMatch::None      ? v.ignore
                    : v.gitignore != IgnoreMatch::None ? v.gitignore
                                                       : v.exclude;
    if (m == IgnoreMatch::None && global && any_git && git_rel) m = global->match(*git_rel, name, is_dir);
    return m == IgnoreMatch::Ignore;
  }
};

// One job per folder (see run_ordered): the rules in force are a chain from the folder up to
// the root, shared by the jobs of the folders below.
class Walker {
 public:
  struct Frame {
    RuleSet rules;
    // Characters to cut from an entry's path to make it relative to this frame's folder.
    std::size_t rel_off;
    std::shared_ptr<const Frame> up;  // the nearest folder above with rules or a repository
  };
  struct Dir {
    std::string path;
    std::size_t depth;  // of its entries
    std::shared_ptr<const Frame> active;
    // True once a folder from the root down to this one held ".git"; git rules may then apply even
    // with require_git set.
    bool any_git_frame;
  };
  // A folder's listing, shared by the jobs that search its files.
  struct Handle {
    // Jobs for groups of files hold the Handle through a shared_ptr, so the descriptor and the
    // names their entries point to outlast walk_dir.
    UniqueFd fd;
    DirListing listing;
  };

  // Only references are kept: the options and the visitor must outlive the walker and its jobs.
  Walker(const WalkOptions& options, const WalkVisit& visit) : opt_(options), visit_(visit) {}

  // A missing root yields a job that does nothing, and a root that is no folder is visited
  // directly at depth 0, without asking any ignore rule.
  OrderedJob root_job(std::string_view root) {
    std::string root_str(root);
    struct stat st;
    if (root.empty() || ::stat(root_str.c_str(), &st) != 0) return [](OrderedEmitter&) {};
    if (!S_ISDIR(st.st_mode)) {
      return [this, root_str, type = S_ISREG(st.st_mode) ? DirEntryType::File : DirEntryType::Other](OrderedEmitter& em) {
        std::string_view r(root_str);
        auto slash = r.rfind('/');
        WalkEntry entry{r, r, slash == std::string_view::npos ? r : r.substr(slash + 1), AT_FDCWD, root_str.c_str(), type, 0};
        visit_.file(entry, em);
      };
    }
    std::string path = root_str;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    outer_.load(opt_, path);
    // For the root "/a/b" this is 5, so "/a/b/c/d" becomes "c/d".
    root_rel_off_ = offset_of(path);
    return dir_job(Dir{path, 1, nullptr, false});
  }

 private:
  static std::size_t offset_of(const std::string& dir) { return dir == "/" ? 1 : dir.size() + 1; }

  OrderedJob dir_job(Dir dir) {
    return [this, dir = std::move(dir)](OrderedEmitter& em) { walk_dir(dir, em); };
  }

  bool ignored(const Dir& d, std::string_view path, std::string_view name, bool is_dir) const {
    if (!d.active && outer_.empty()) return false;
    // Without require_git the git files count everywhere; otherwise a ".git" must lie in the
    // walked folders down to here or above the root.
    const bool any_git = !opt_.require_git || d.any_git_frame || outer_.parents_have_git;
    Verdicts v;
    std::optional<std::string_view> git_rel;
    for (const Frame* f = d.active.get(); f; f = f->up.get()) {
      std::string_view rel = path.substr(f->rel_off);
      consult(f->rules, rel, name, is_dir, any_git, v);
      if (f->rules.has_git && !v.saw_git) {
        v.saw_git = true;
        git_rel = rel;
      }
    }
    return outer_.ignored(v, git_rel, path.substr(root_rel_off_), name, is_dir, any_git);
  }

  static constexpr std::size_t kFilesPerJob = 64;

  void visit_files(const std::shared_ptr<Handle>& h, const Dir& dir, const std::vector<std::uint32_t>& which,
                   OrderedEmitter& em) const {
    std::string path;
    for (std::uint32_t i : which) {
      // Checked before each file, so a stop takes effect in the middle of a group.
      if (em.stopping()) return;
      const auto& e = h->listing.entries[i];
      std::string_view name = h->listing.name(e);
      path.assign(dir.path);
      if (dir.path != "/") path.push_back('/');
      path.append(name);
      // The entry's views point into path, which the next round overwrites, so they hold only
      // during the visit.
      std::string_view p(path);
      WalkEntry entry{p, p.substr(root_rel_off_), name, h->fd.get(), h->listing.names.c_str() + e.offset,
                      h->listing.type(h->fd.get(), e), dir.depth};
      visit_.file(entry, em);
    }
  }

  void walk_dir(const Dir& dir, OrderedEmitter& em) {
    if (em.stopping()) return;
    // The root may be a symbolic link, but below it O_NOFOLLOW refuses a folder that was replaced
    // by a link after its parent was listed.
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir.depth > 1 ? O_NOFOLLOW : 0);
    auto h = std::make_shared<Handle>();
    h->fd.reset(::open(dir.path.c_str(), flags));
    // A folder that cannot be opened or read is passed over without an error, and the other jobs
    // go on.
    if (!h->fd.valid()) return;
    if (!read_dir(h->fd.get(), h->listing, opt_.sorted)) return;
    RuleSet rules = load_rules(opt_, h->fd.get(), &h->listing, dir.path);
    std::shared_ptr<const Frame> active = dir.active;
    // Has to be read before the next statement moves rules away.
    const bool any_git_frame = dir.any_git_frame || rules.has_git;
    if (rules.any()) active = std::make_shared<const Frame>(Frame{std::move(rules), offset_of(dir.path), dir.active});
    Dir here{dir.path, dir.depth, active, any_git_frame};

    std::vector<std::uint32_t> files;
    auto flush = [&] {
      if (files.empty()) return;
      if (files.size() <= kFilesPerJob) {
        visit_files(h, here, files, em);
      } else {
        // 150 files become jobs of 64, 64 and 22, while up to 64 are visited within this job.
        for (std::size_t i = 0; i < files.size(); i += kFilesPerJob) {
          std::vector<std::uint32_t> part(files.begin() + i, files.begin() + std::min(files.size(), i + kFilesPerJob));
          em.child([this, h, here, part = std::move(part)](OrderedEmitter& sub) { visit_files(h, here, part, sub); });
        }
      }
      files.clear();
    };
    std::string path;
    for (std::uint32_t i = 0; i < h->listing.entries.size(); ++i) {
      const auto& e = h->listing.entries[i];
      std::string_view name = h->listing.name(e);
      // Hidden ignore files still take effect, since load_rules read them before this filter.
      if (!opt_.hidden && name[0] == '.') continue;
      DirEntryType type = h->listing.type(h->fd.get(), e);
      path.assign(dir.path);
      if (dir.path != "/") path.push_back('/');
      path.append(name);
      const bool is_dir = type == DirEntryType::Dir;
      if (ignored(here, path, name, is_dir)) continue;
      if (!is_dir) {
        files.push_back(i);
        continue;
      }
      // Files listed before this folder are handed over first, so that they keep their place ahead
      // of its contents.
      flush();
      std::string_view p(path);
      WalkEntry entry{p, p.substr(root_rel_off_), name, h->fd.get(), h->listing.names.c_str() + e.offset, type, dir.depth};
      // An ignored folder never gets here, so nothing below it is opened. For the others the
      // visitor's answer decides whether a job is queued.
      if (visit_.dir(entry) == WalkAction::Continue) em.child(dir_job(Dir{path, dir.depth + 1, active, any_git_frame}));
    }
    flush();
  }

  const WalkOptions& opt_;
  const WalkVisit& visit_;
  OuterRules outer_;
  std::size_t root_rel_off_ = 0;
};

}  // namespace

bool walk(std::string_view root, const WalkOptions& options, const WalkVisit& visit,
          const std::function<bool(std::string&)>& consume, unsigned threads) {
  Walker walker(options, visit);
  OrderedOptions ordered;
  ordered.threads = threads;
  ordered.cancel = options.cancel;
  // root_job runs to its end before run_ordered starts, so outer_ and root_rel_off_ are set before
  // the first job reads them.
  return run_ordered(walker.root_job(root), consume, ordered);
}

}  // namespace tolvo::base
