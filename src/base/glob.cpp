#include "base/glob.hpp"

#include "base/ordered_tasks.hpp"
#include "base/unique_fd.hpp"
#include "base/walk_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace tolvo::base {
GlobPattern GlobPattern::compile(std::string_view pattern) {
  GlobPattern p;
  p.absolute_ = !pattern.empty() && pattern.front() == '/';
  p.dirs_only_ = pattern.size() > 1 && pattern.back() == '/';
  p.has_slash_ = pattern.find('/') != std::string_view::npos;
  std::size_t pos = 0;
  while (pos <= pattern.size()) {
    std::size_t end = pattern.find('/', pos);
    if (end == std::string_view::npos) end = pattern.size();
    std::string_view comp = pattern.substr(pos, end - pos);
    if (!comp.empty()) {
      if (comp == "**") {
        if (p.parts_.empty() || p.parts_.back().kind != Part::Kind::Recursive) {
          p.parts_.push_back(Part{Part::Kind::Recursive, GlobSegment{}});
        }
      } else {
        for (std::size_t k = 0; k + 1 < comp.size(); ++k) {
          if (comp[k] == '\\') {
            ++k;
            continue;
          }
          if (comp[k] == '*' && comp[k + 1] == '*') {
            throw GlobError("Pattern syntax error near position " + std::to_string(pos + k) +
                            ": recursive wildcards must form a single path component");
          }
        }
        auto seg = GlobSegment::compile(comp, true, pos);
        auto kind = seg.is_literal() ? Part::Kind::Literal : Part::Kind::Wild;
        p.parts_.push_back(Part{kind, std::move(seg)});
      }
    }
    pos = end + 1;
  }
  p.first_wild_ = p.parts_.size();
  for (std::size_t k = 0; k < p.parts_.size(); ++k) {
    if (p.parts_[k].kind != Part::Kind::Literal) {
      p.first_wild_ = k;
      break;
    }
  }
  p.prefix_.clear();
  if (p.absolute_) p.prefix_.push_back('/');
  for (std::size_t k = 0; k < p.first_wild_; ++k) {
    if (!p.prefix_.empty() && p.prefix_.back() != '/') p.prefix_.push_back('/');
    p.prefix_ += p.parts_[k].segment.literal();
  }
  for (std::size_t k = p.first_wild_; k < p.parts_.size(); ++k) {
    if (p.parts_[k].kind == Part::Kind::Literal && p.parts_[k].segment.literal() == "..") {
      p.climbs_after_wildcard_ = true;
    }
  }
  return p;
}

bool GlobPattern::matches_name(std::string_view name) const {
  if (has_slash_ || parts_.size() != 1) return false;
  const Part& part = parts_[0];
  if (part.kind == Part::Kind::Recursive) return true;
  return part.segment.matches(name);
}

namespace {

// The kind of a literal name in a folder, without following a link; nothing when it is absent.
std::optional<DirEntryType> literal_entry_type(int fd, const std::string& name) {
  struct stat st;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return S_ISLNK(st.st_mode)  ? DirEntryType::Symlink
         : S_ISDIR(st.st_mode) ? DirEntryType::Dir
                               : DirEntryType::File;
}

// Appends the path of the entry `name` of the folder dir.
void append_path(std::string& out, std::string_view dir, std::string_view name) {
  out.append(dir);
  if (!dir.empty() && dir.back() != '/') out.push_back('/');
  out.append(name);
}

// A job's matches between two of its child jobs, as one output: the folder's path (with a final
// "/" unless it is empty) and a NUL, then for each match "d" or "f", its name and a NUL.
class Matches {
 public:
  Matches(OrderedEmitter& em, const std::string& dir) : em_(em), dir_(dir) {}

  void add(std::string_view name, bool is_dir) {
    if (text_.empty()) {
      text_.reserve(dir_.size() + 256);
      append_path(text_, dir_, "");
      text_.push_back('\0');
    }
    text_.push_back(is_dir ? 'd' : 'f');
    text_.append(name);
    text_.push_back('\0');
  }
  void child(OrderedJob job) {
    flush();
    em_.child(std::move(job));
  }
  bool stopping() const { return em_.stopping(); }
  void flush() {
    if (text_.empty()) return;
    em_.output(std::move(text_));
    text_.clear();
  }

  // Calls visit with each match of an output, in order, until it returns false; path is a
  // buffer for the paths.
  static bool each(std::string_view text, std::string& path,
                   const std::function<bool(const GlobMatch&)>& visit) {
    std::size_t end = text.find('\0');
    path.assign(text.substr(0, end));
    const std::size_t folder = path.size();
    text.remove_prefix(end + 1);
    while (!text.empty()) {
      end = text.find('\0');
      path.resize(folder);
      path.append(text.substr(1, end - 1));
      if (!visit(GlobMatch{path, text[0] == 'd'})) return false;
      text.remove_prefix(end + 1);
    }
    return true;
  }

 private:
  OrderedEmitter& em_;
  const std::string& dir_;
  std::string text_;
};

// One job per (folder, part) (see run_ordered): each step into a folder becomes a child job in
// the place where a depth-first expansion would recurse, so the order is the same on any number
// of threads.
class Expander {
 public:
  Expander(const GlobPattern& pattern, const GlobOptions& options)
      : pat_(pattern), parts_(pattern.parts()), opt_(options) {
    std::size_t recursive = 0;
    for (const auto& part : parts_) recursive += part.kind == GlobPattern::Part::Kind::Recursive;
    dedupe_ = recursive > 1;
  }

  // With several "**" the same folder is reached for the same part, and the same path matched,
  // along many routes: each is taken once, the first in walk order, which keeps the work
  // polynomial. Only jobs run one at a time tell which route came first.
  bool dedupes() const { return dedupe_; }

  using SharedFd = std::shared_ptr<const UniqueFd>;

  // Expands part i in the folder dir, opened through its parent's descriptor when one is given
  // (its name then ends dir, from name_at): that spares the kernel a walk along the whole path.
  OrderedJob job(std::string dir, std::size_t i, SharedFd parent = nullptr, std::size_t name_at = 0) {
    return [this, dir = std::move(dir), i, parent = std::move(parent), name_at](OrderedEmitter& em) {
      Matches out(em, dir);
      expand(dir, i, parent, name_at, out);
      out.flush();
    };
  }

 private:
  using Kind = GlobPattern::Part::Kind;

  // The job for the entry `name` of the folder dir (open as fd), expanding part i there.
  OrderedJob job_below(const std::string& dir, const SharedFd& fd, std::string_view name, std::size_t i) {
    std::string path;
    append_path(path, dir, name);
    const std::size_t name_at = path.size() - name.size();
    return job(std::move(path), i, fd, name_at);
  }

  static bool link_is_dir(int fd, std::string_view name) {
    std::string n(name);
    struct stat st;
    return ::fstatat(fd, n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  }

  // The entry `name` of the folder dir (open as fd) matched part i.
  void matched(Matches& out, const std::string& dir, const SharedFd& fd, std::string_view name, DirEntryType type,
               std::size_t i) {
    bool is_link = type == DirEntryType::Symlink;
    bool is_dir = type == DirEntryType::Dir || (is_link && link_is_dir(fd->get(), name));
    if (i + 1 == parts_.size()) {
      if (!pat_.dirs_only() || is_dir) out.add(name, is_dir);
      return;
    }
    if (!is_dir) return;
    if (is_link) {
      std::string link;
      append_path(link, dir, name);
      if (!opt_.follow_linked_dir || !opt_.follow_linked_dir(link)) return;
    }
    out.child(job_below(dir, fd, name, i + 1));
  }

  bool first_expansion(const std::string& dir, std::size_t i) {
    std::lock_guard lock(mutex_);
    return expanded_.insert(dir + '\0' + std::to_string(i)).second;
  }

  void expand(const std::string& dir, std::size_t i, const SharedFd& parent, std::size_t name_at, Matches& out) {
    // Below a path too long to open the job ends, as the kernel would end it: that bounds the
    // depth, and with it the descriptors the jobs waiting below a folder keep open.
    if (out.stopping() || dir.size() >= PATH_MAX) return;
    if (dedupe_ && !first_expansion(dir, i)) return;
    const char* name = parent ? dir.c_str() + name_at : dir.empty() ? "." : dir.c_str();
    auto fd = std::make_shared<const UniqueFd>(
        ::openat(parent ? parent->get() : AT_FDCWD, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd->valid()) return;
    const auto& part = parts_[i];
    if (part.kind == Kind::Literal) {
      const std::string& name = part.segment.literal();
      if (name == ".." && i > pat_.first_wildcard()) return;  // never climbs back out
      auto type = literal_entry_type(fd->get(), name);
      if (!type) return;
      matched(out, dir, fd, name, *type, i);
      return;
    }
    DirListing listing;
    if (!read_dir_sorted(fd->get(), listing)) return;
    if (part.kind == Kind::Wild) {
      for (const auto& e : listing.entries) {
        if (out.stopping()) return;
        auto name = listing.name(e);
        if (part.segment.matches(name)) matched(out, dir, fd, name, listing.type(fd->get(), e), i);
      }
      return;
    }
    // "**": zero directories here, or any number below (never through linked directories).
    const bool trailing = i + 1 == parts_.size();
    for (const auto& e : listing.entries) {
      if (out.stopping()) return;
      auto name = listing.name(e);
      DirEntryType type = listing.type(fd->get(), e);
      if (trailing) {
        bool is_dir = type == DirEntryType::Dir || (type == DirEntryType::Symlink && link_is_dir(fd->get(), name));
        if (!pat_.dirs_only() || is_dir) out.add(name, is_dir);
      } else {
        const auto& next = parts_[i + 1];
        bool hit = next.kind == Kind::Literal ? name == next.segment.literal() : next.segment.matches(name);
        if (hit) matched(out, dir, fd, name, type, i + 1);
      }
      if (type == DirEntryType::Dir) out.child(job_below(dir, fd, name, i));
    }
  }

  const GlobPattern& pat_;
  const std::vector<GlobPattern::Part>& parts_;
  const GlobOptions& opt_;
  bool dedupe_ = false;
  std::mutex mutex_;
  std::unordered_set<std::string> expanded_;
};

}  // namespace

void glob_expand(const GlobPattern& pattern, const GlobOptions& options,
                 const std::function<bool(const GlobMatch&)>& visit) {
  if (!pattern.has_wildcards()) {
    // One entry named outright: nothing to walk.
    const std::string& path = pattern.literal_prefix();
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
    const bool dir = S_ISDIR(st.st_mode);
    if (!pattern.dirs_only() || dir) visit(GlobMatch{path, dir});
    return;
  }
  Expander expander(pattern, options);
  OrderedOptions ordered;
  ordered.threads = expander.dedupes() ? 1 : options.threads;
  ordered.cancel = options.cancel;
  std::unordered_set<std::string> seen;
  const std::function<bool(const GlobMatch&)> visit_once = [&](const GlobMatch& m) {
    return !seen.insert(std::string(m.path)).second || visit(m);
  };
  const auto& each = expander.dedupes() ? visit_once : visit;
  std::string path;
  run_ordered(expander.job(pattern.literal_prefix(), pattern.first_wildcard()),
              [&](std::string& out) { return Matches::each(out, path, each); }, ordered);
}

}  // namespace tolvo::base
