#pragma once
// A depth-first directory walk that honours ignore files the way git-aware search tools do:
// ".ignore" files everywhere, and inside a git repository its ".gitignore" files, its
// info/exclude and the user's global excludes file; ignore files of the root's parent
// directories count too. Within one directory ".ignore" rules win over ".gitignore" rules,
// which win over the exclude file, which wins over the global file; a deeper file wins over
// a shallower one of the same kind. Links are not followed.

#include "base/cancellation.hpp"
#include "base/ignore.hpp"
#include "base/ordered_tasks.hpp"
#include "base/walk_dir.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tolvo::base {

struct WalkOptions {
  bool hidden = true;        // visit names that begin with "."
  bool ignore_files = true;  // ".ignore"
  bool git_ignore = true;    // ".gitignore"
  bool git_exclude = true;   // the repository's info/exclude
  bool git_global = true;    // the user's global excludes file, found through `user`
  bool parents = true;       // ignore files of the root's parent directories
  bool require_git = true;   // git's rules only inside a repository
  bool sorted = true;        // names in byte order within a directory (else the listing's order)
  // Checked for every folder and file: once cancelled, the walk ends and reports it.
  const CancellationToken* cancel = nullptr;
  // Where the user's git configuration lives (none: no global excludes file).
  UserDirs user;
};

struct WalkEntry {
  std::string_view path;   // the root as given, "/", the relative path
  std::string_view rel;    // relative to the root; for a root that is a file, its path
  std::string_view name;   // last component
  int dir_fd;              // the parent directory, for *at() calls with name_cstr
  const char* name_cstr;   // NUL-terminated name (the whole path, with AT_FDCWD, for a file root)
  DirEntryType type;       // the entry itself, links not followed (a file root: followed)
  std::size_t depth;       // 1 for the root's children
};

enum class WalkAction { Continue, Skip };

struct WalkVisit {
  // Folders, on any thread: Continue descends into it, Skip leaves it out.
  std::function<WalkAction(const WalkEntry&)> dir;
  // Every other entry (and a root that is a file), on any thread, several at once: what it
  // outputs reaches the consumer in walk order.
  std::function<void(const WalkEntry&, OrderedEmitter&)> file;
};

// Walks every entry under root that no ignore rule excludes, depth first, one job per folder
// on `threads` threads (0: one per processor; see run_ordered). The root directory itself is
// not visited; a root that is a file is visited alone; folders that cannot be read are passed
// over. consume gets the outputs of visit.file on the calling thread, in walk order, whatever
// the number of threads, and returns false to end the walk. False when cancelled.
bool walk(std::string_view root, const WalkOptions& options, const WalkVisit& visit,
          const std::function<bool(std::string&)>& consume, unsigned threads = 0);

}  // namespace tolvo::base
