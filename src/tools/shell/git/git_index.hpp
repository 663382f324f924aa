#pragma once
// The paths a git index lists, read from its bytes as git reads them (versions 2, 3 and 4), to
// tell whether a word "git checkout" takes for a path names any file it would restore.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo::tools {

// Larger indexes are not read (one of a few hundred thousand files).
inline constexpr std::size_t kMaxGitIndexBytes = 32 * 1024 * 1024;

class GitIndexPaths {
 public:
  GitIndexPaths() = default;  // an index with no entry, as when none was written yet
  // `hash_bytes`: the length of the repository's object names (20 or 32).
  GitIndexPaths(std::string_view bytes, std::size_t hash_bytes);

  // False when the bytes are past the bound or not an index git reads, or they keep entries
  // elsewhere (a split index) or folders in place of their files (a sparse index).
  bool known() const { return known_; }

  // Whether an entry is the path or lies below it ("src" holds "src/a.c"), ASCII letter case
  // aside; true for "" (the whole tree) and when the index is not known. `path` is relative to
  // the top of the work tree, with no "." or ".." part.
  bool lists_at_or_below(std::string_view path) const;

 private:
  std::string names_;  // each entry's path, lower-cased, each after a NUL
  bool known_ = true;
};

}  // namespace tolvo::tools
