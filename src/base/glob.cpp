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
namespace {

// Length of the UTF-8 character at s (1 for a stray byte), never past the end.
std::size_t char_len(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (len == 1) return c;
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

struct PosixClass {
  std::string_view name;
  bool (*test)(int);
};

bool is_blank(int c) { return c == ' ' || c == '\t'; }

constexpr PosixClass kPosixClasses[] = {
    {"alnum", [](int c) { return std::isalnum(c) != 0; }},
    {"alpha", [](int c) { return std::isalpha(c) != 0; }},
    {"blank", is_blank},
    {"cntrl", [](int c) { return std::iscntrl(c) != 0; }},
    {"digit", [](int c) { return c >= '0' && c <= '9'; }},
    {"graph", [](int c) { return std::isgraph(c) != 0; }},
    {"lower", [](int c) { return c >= 'a' && c <= 'z'; }},
    {"print", [](int c) { return std::isprint(c) != 0; }},
    {"punct", [](int c) { return std::ispunct(c) != 0; }},
    {"space", [](int c) { return std::isspace(c) != 0; }},
    {"upper", [](int c) { return c >= 'A' && c <= 'Z'; }},
    {"xdigit", [](int c) { return std::isxdigit(c) != 0; }},
};

[[noreturn]] void syntax_error(std::size_t pos, std::string_view what) {
  throw GlobError("Pattern syntax error near position " + std::to_string(pos) + ": " + std::string(what));
}

}  // namespace

bool GlobSegment::Class::contains(char32_t c) const {
  bool in = false;
  if (c < 128) {
    in = (ascii[c >> 6] >> (c & 63)) & 1;
  } else {
    for (auto [lo, hi] : ranges) {
      if (c >= lo && c <= hi) {
        in = true;
        break;
      }
    }
  }
  return in != negated;
}

GlobSegment GlobSegment::compile(std::string_view text, bool utf8, std::size_t offset) {
  GlobSegment seg;
  seg.utf8_ = utf8;
  bool wild = false;
  std::string literal;
  auto add_byte = [&](unsigned char b) {
    seg.tokens_.push_back(Token{Op::Byte, b, 0});
    literal.push_back(static_cast<char>(b));
  };
  auto read_char = [&](std::size_t& i) -> char32_t {
    std::size_t len = utf8 ? char_len(text, i) : 1;
    char32_t c = utf8 ? decode_at(text, i, len) : static_cast<unsigned char>(text[i]);
    i += len;
    return c;
  };

  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) syntax_error(offset + i, "dangling escape");
      add_byte(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else if (c == '?') {
      wild = true;
      seg.tokens_.push_back(Token{Op::AnyChar});
      ++i;
    } else if (c == '*') {
      wild = true;
      if (seg.tokens_.empty() || seg.tokens_.back().op != Op::Star) seg.tokens_.push_back(Token{Op::Star});
      ++i;
    } else if (c == '[') {
      std::size_t start = i;
      ++i;
      Class cls;
      if (i < text.size() && (text[i] == '!' || text[i] == '^')) {
        cls.negated = true;
        ++i;
      }
      auto add_range = [&](char32_t lo, char32_t hi) {
        if (lo > hi) return;
        for (char32_t ch = lo; ch <= hi && ch < 128; ++ch) cls.ascii[ch >> 6] |= std::uint64_t{1} << (ch & 63);
        if (hi >= 128) cls.ranges.emplace_back(std::max<char32_t>(lo, 128), hi);
      };
      bool first = true;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        if (d == '[' && i + 1 < text.size() && text[i + 1] == ':') {
          auto end = text.find(":]", i + 2);
          if (end != std::string_view::npos) {
            auto name = text.substr(i + 2, end - i - 2);
            auto it = std::find_if(std::begin(kPosixClasses), std::end(kPosixClasses),
                                   [&](const PosixClass& p) { return p.name == name; });
            if (it == std::end(kPosixClasses)) syntax_error(offset + i, "unknown character class");
            for (int ch = 0; ch < 128; ++ch) {
              if (it->test(ch)) cls.ascii[ch >> 6] |= std::uint64_t{1} << (ch & 63);
            }
            i = end + 2;
            continue;
          }
        }
        if (d == '\\') {
          ++i;
          if (i >= text.size()) break;
        }
        char32_t lo = read_char(i);
        char32_t hi = lo;
        if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
          ++i;
          if (text[i] == '\\') {
            ++i;
            if (i >= text.size()) break;
          }
          hi = read_char(i);
        }
        add_range(lo, hi);
      }
      if (!closed) syntax_error(offset + start, "unclosed character class");
      wild = true;
      seg.tokens_.push_back(Token{Op::Class, 0, static_cast<std::uint32_t>(seg.classes_.size())});
      seg.classes_.push_back(std::move(cls));
    } else {
      add_byte(static_cast<unsigned char>(c));
      ++i;
    }
  }

  if (!wild) {
    seg.kind_ = Kind::Literal;
    seg.lit_ = std::move(literal);
    seg.tokens_.clear();
    return seg;
  }
  // Shapes that need no backtracking: "*", "*lit", "lit*", "*lit*".
  const auto& t = seg.tokens_;
  auto only_bytes = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (t[k].op != Op::Byte) return false;
    }
    return true;
  };
  auto bytes_of = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to; ++k) s.push_back(static_cast<char>(t[k].byte));
    return s;
  };
  std::size_t n = t.size();
  if (n == 1 && t[0].op == Op::Star) {
    seg.kind_ = Kind::AnyText;
  } else if (t[0].op == Op::Star && only_bytes(1, n)) {
    seg.kind_ = Kind::Suffix;
    seg.lit_ = bytes_of(1, n);
  } else if (t[n - 1].op == Op::Star && only_bytes(0, n - 1)) {
    seg.kind_ = Kind::Prefix;
    seg.lit_ = bytes_of(0, n - 1);
  } else if (n >= 3 && t[0].op == Op::Star && t[n - 1].op == Op::Star && only_bytes(1, n - 1)) {
    seg.kind_ = Kind::Contains;
    seg.lit_ = bytes_of(1, n - 1);
  } else {
    seg.kind_ = Kind::General;
  }
  return seg;
}

bool GlobSegment::matches(std::string_view name) const {
  switch (kind_) {
    case Kind::Literal: return name == lit_;
    case Kind::AnyText: return true;
    case Kind::Suffix:
      return name.size() >= lit_.size() && name.compare(name.size() - lit_.size(), lit_.size(), lit_) == 0;
    case Kind::Prefix: return name.size() >= lit_.size() && name.compare(0, lit_.size(), lit_) == 0;
    case Kind::Contains: return name.find(lit_) != std::string_view::npos;
    case Kind::General: return match_general(name);
  }
  return false;
}

// Greedy matching with one backtrack point: a later "*" can always take over what an earlier
// one would have matched, so remembering only the last star is enough.
bool GlobSegment::match_general(std::string_view s) const {
  const std::size_t tn = tokens_.size();
  std::size_t t = 0, i = 0;
  std::size_t star_t = std::string::npos, star_i = 0;
  while (i < s.size()) {
    if (t < tn) {
      const Token& tok = tokens_[t];
      bool ok = false;
      switch (tok.op) {
        case Op::Byte:
          if (static_cast<unsigned char>(s[i]) == tok.byte) {
            ++t;
            ++i;
            ok = true;
          }
          break;
        case Op::AnyChar:
          i += utf8_ ? char_len(s, i) : 1;
          ++t;
          ok = true;
          break;
        case Op::Class: {
          std::size_t len = utf8_ ? char_len(s, i) : 1;
          char32_t c = utf8_ ? decode_at(s, i, len) : static_cast<unsigned char>(s[i]);
          if (classes_[tok.cls].contains(c)) {
            i += len;
            ++t;
            ok = true;
          }
          break;
        }
        case Op::Star:
          star_t = t++;
          star_i = i;
          ok = true;
          break;
      }
      if (ok) continue;
    }
    if (star_t == std::string::npos) return false;
    t = star_t + 1;
    star_i += utf8_ ? char_len(s, star_i) : 1;
    i = star_i;
  }
  while (t < tn && tokens_[t].op == Op::Star) ++t;
  return t == tn;
}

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
            syntax_error(pos + k, "recursive wildcards must form a single path component");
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
