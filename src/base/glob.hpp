#pragma once
// Whole path patterns with "**", expanded against the file system; each component is a
// GlobSegment. Wildcards never cross "/" and also match names that begin with ".".

#include "base/cancellation.hpp"
#include "base/glob_segment.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::base {

// A whole path pattern, as the glob tool takes it: components split at "/", "**" (a whole
// component) standing for any number of directories.
class GlobPattern {
 public:
  // Throws GlobError: an unclosed class, a trailing backslash, or "**" mixed with other
  // characters in one component.
  static GlobPattern compile(std::string_view pattern);

  bool absolute() const { return absolute_; }
  // The leading components without wildcards, unescaped and joined ("/" for an absolute
  // pattern whose first component has a wildcard, "" for a relative one).
  const std::string& literal_prefix() const { return prefix_; }
  bool has_wildcards() const { return first_wild_ < parts_.size(); }
  // True when a ".." component follows a wildcard (such components never match).
  bool climbs_after_wildcard() const { return climbs_after_wildcard_; }

  // Matches a name alone (no "/" inside), e.g. a file-name filter. "**" counts as "*"; a
  // pattern holding a "/" anywhere (even at its end) matches no name.
  bool matches_name(std::string_view name) const;

  struct Part {
    enum class Kind : std::uint8_t { Literal, Wild, Recursive } kind;
    GlobSegment segment;
  };
  const std::vector<Part>& parts() const { return parts_; }
  std::size_t first_wildcard() const { return first_wild_; }
  bool dirs_only() const { return dirs_only_; }

 private:
  bool absolute_ = false;
  bool dirs_only_ = false;
  bool climbs_after_wildcard_ = false;
  bool has_slash_ = false;
  std::vector<Part> parts_;
  std::size_t first_wild_ = 0;
  std::string prefix_;
};

struct GlobMatch {
  std::string_view path;
  bool is_dir = false;
};

struct GlobOptions {
  // Asked before a wildcard or literal component past the literal prefix descends into a
  // symbolic link to a directory; the argument is the link's path. Without it such links are
  // not followed. "**" never descends into linked directories.
  std::function<bool(std::string_view link_path)> follow_linked_dir;
  // Checked for every folder and entry: once cancelled, the expansion ends early.
  const CancellationToken* cancel = nullptr;
  // Folders read at once (0: one per processor; a pattern with several "**" takes one), visit
  // still called in order on the caller's thread; follow_linked_dir must then be safe to call
  // from several threads.
  unsigned threads = 1;
};

// Walks the matches of the pattern depth first, names in byte order within a directory;
// directories match as well as files. Unreadable directories are skipped. visit returns false
// to stop.
void glob_expand(const GlobPattern& pattern, const GlobOptions& options,
                 const std::function<bool(const GlobMatch&)>& visit);

}  // namespace tolvo::base
