#pragma once
// The walk behind the home folder's aliases (secret_aliases.hpp). HOME is reached first, then each
// folder of it the lists name is walked on its own, within bounds of its own, into its part of the
// aliases, together with every path that part depended on and what each was like. A part holds
// while those paths are unchanged, so a change walks only its own folder again.

#include "tools/secret_aliases.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::tools {

// What one path a walk depended on was like: the same answer holds while each is unchanged. A
// path looked at alone counts by what it is (the same file, folder or link, with the same owner
// and mode), not by its folder's other entries: a busy /tmp on the way to HOME changes nothing.
// A link counts by its times too, as one made in place of another may take its inode number; a
// folder listed counts by its times too, which any change of its entries moves.
struct PathStamp {
  int error = 0;  // lstat's
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool timed = false;
  struct timespec mtime {}, ctime{};

  static PathStamp of(const std::string& path, bool listed);
  static PathStamp of(const struct stat& st, bool listed);
  static PathStamp failed(int error);
  bool operator==(const PathStamp& o) const;
};

struct Dependency {
  std::string path;
  bool listed = false;
  PathStamp stamp;
};

// Whether every path is still as its stamp says.
bool unchanged(const std::vector<Dependency>& paths);

// One folder's part of the aliases.
struct AliasPart {
  std::vector<std::pair<std::string, std::string_view>> prefixes, files;  // as in SecretAliases::Data
  std::optional<AliasGap> gap;
  // Every path the part depended on: a path looked at as the walk saw it, a folder as stamped
  // from its open descriptor when it was listed. Empty when it is not kept.
  std::vector<Dependency> depends_on;
  // Each of those paths was as stamped still when the walk of the part ended: a change made
  // while it ran, whatever the file server's clock says, leaves this false.
  bool unchanged_at_end = true;
  // It may be taken again while those paths are unchanged.
  bool kept = false;
};

// The walk of a home folder.
struct HomeWalk {
  std::optional<AliasGap> gap;  // HOME itself reached through more links than are followed
  bool is_folder = false;       // HOME is a folder: the parts were walked
  std::string base;             // HOME's real path, "" for "/"
  std::vector<Dependency> depends_on;  // the paths on HOME's way
  bool unchanged_at_end = true;
  bool kept = false;
  // One for each folder of HOME the lists name, in their order; whether each, and HOME's way,
  // was walked by this walk rather than taken from an earlier one.
  std::vector<std::shared_ptr<const AliasPart>> parts;
  std::vector<bool> walked_now;
  bool home_walked_now = false;
};

// What of a walk holds now: HOME reached as then, and which of its parts. A part holds while it is
// kept and every path it depended on is unchanged, which costs a look at each: a call asks once.
// For a call that `waited` for the walk while it ran, a part the walk made holds where nothing it
// depended on changed from its first look to its end (what the file system stamps within one
// tick of its clock aside, as for any walk).
struct Holding {
  bool home = false;
  std::vector<bool> parts;
  bool all() const;
};
Holding holding(const HomeWalk& walk, bool waited = false);

// Walks `home`, taken to begin at `began` (seconds since the epoch): what changed within a
// clock tick of the file system before it began is not kept, as a later change in that tick
// would leave its stamp alone. With `earlier`, a walk of the same HOME, and what of it holds:
// the parts that hold are taken as they are.
HomeWalk walk_home(std::string_view home, const AliasBounds& bounds, std::time_t began,
                   const HomeWalk* earlier = nullptr, const Holding* held = nullptr);

// The aliases a walk's parts give, its first gap among them.
SecretAliases::Data aliases_of(const HomeWalk& walk);

}  // namespace tolvo::tools
