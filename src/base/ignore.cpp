/*
 * Parses ignore files into rules, matches paths against them, and locates the user's global and
 * the repository's exclude files. Parsing turns each usable line into either a single basename
 * glob or a list of path parts, and matching walks the rules from last to first until one hits.
 * The two lookup functions only return paths, which the caller can pass on to IgnoreRules::load.
 * Files that cannot be read give nullopt rather than an error, and a parsed rule set is not
 * changed by matching.
 */
#include "base/ignore.hpp"

#include "base/ascii.hpp"
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolvo::base {
namespace fs = std::filesystem;
namespace {

// 16 MiB. A larger file is refused as a whole instead of being cut, so a partial rule set is never
// applied.
constexpr std::size_t kMaxIgnoreFileBytes = 16u << 20;

// Drops trailing spaces that are not escaped by a backslash, as git does.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t cut = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (cut == std::string_view::npos) cut = i;
    } else if (c == '\\') {
      ++i;
      if (i >= line.size()) return line;
      cut = std::string_view::npos;
    } else {
      cut = std::string_view::npos;
    }
  }
  return cut == std::string_view::npos ? line : line.substr(0, cut);
}

bool read_fd(int fd, std::string& out) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxIgnoreFileBytes) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    // The buffer needs room even when st_size bytes have been read, since a read of length 0
    // returns 0 and would look like the end of the file. The extra space also picks up bytes of a
    // file that grew after fstat, which is why the cap is tested again below.
    if (got == out.size()) out.resize(out.size() + 4096);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got > kMaxIgnoreFileBytes) return false;
  }
  out.resize(got);
  return true;
}

std::optional<std::string> read_text_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; read_fd then rejects
  // whatever is not a regular file.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  std::string text;
  if (!fd.valid() || !read_fd(fd.get(), text)) return std::nullopt;
  return text;
}

std::optional<fs::path> xdg_config_home(const UserDirs& dirs) {
  if (dirs.xdg_config_home) return dirs.xdg_config_home;
  if (dirs.home) return *dirs.home / ".config";
  return std::nullopt;
}

// A value of a git configuration line: quotes removed, escapes applied, an unquoted "#" or
// ";" starts a comment.
std::string config_value(std::string_view raw) {
  std::string out;
  bool quoted = false;
  // Unquoted blanks are held back until another character follows, so inner ones survive and
  // trailing ones vanish: "  ~/my ignore  # note" gives "~/my ignore". A held tab comes out as a
  // space.
  std::size_t pending_spaces = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    if (c == '\\' && i + 1 < raw.size()) {
      char n = raw[++i];
      out.append(pending_spaces, ' ');
      pending_spaces = 0;
      out.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!out.empty()) ++pending_spaces;
      continue;
    }
    out.append(pending_spaces, ' ');
    pending_spaces = 0;
    out.push_back(c);
  }
  return out;
}

// core.excludesFile of one configuration file, when it sets it.
std::optional<std::string> excludes_file_setting(const fs::path& config) {
  auto text = read_text_file(config);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  bool in_core = false;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && std::isspace(static_cast<unsigned char>(l.front()))) l.remove_prefix(1);
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    if (l.front() == '[') {
      auto close = l.find(']');
      auto header = l.substr(1, close == std::string_view::npos ? l.size() - 1 : close - 1);
      while (!header.empty() && std::isspace(static_cast<unsigned char>(header.back()))) header.remove_suffix(1);
      // The whole header has to equal "core" in any letter case, so a section with a subsection
      // name does not count. A setting may follow the "]" on the same line, which is why the rest
      // of the line is still examined.
      in_core = ascii_lower(header) == "core";
      if (close == std::string_view::npos) continue;
      l.remove_prefix(close + 1);
      while (!l.empty() && std::isspace(static_cast<unsigned char>(l.front()))) l.remove_prefix(1);
      if (l.empty()) continue;
    }
    if (!in_core) continue;
    auto eq = l.find('=');
    auto key = l.substr(0, eq);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
    // Lines without "=" must be skipped before the value is taken, because npos + 1 wraps to 0 and
    // would return the whole line.
    if (ascii_lower(key) != "excludesfile" || eq == std::string_view::npos) continue;
    // No early return: a later setting in the same file replaces an earlier one.
    found = config_value(l.substr(eq + 1));
  }
  return found;
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  // A UTF-8 byte order mark would otherwise become part of the first pattern.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    // The carriage return has to go first, or it would hide the trailing spaces in front of it
    // from the trimming.
    if (line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    Rule rule;
    if (!line.empty() && line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // Tested after the trailing "/" is gone but before a leading one is: "build/" matches by
    // basename at any depth, while "/build" and "a/build" are tied to the rules' directory.
    rule.anchored = line.find('/') != std::string_view::npos;
    try {
      if (!rule.anchored) {
        rule.basename = GlobSegment::compile(line, false);
      } else {
        if (line.front() == '/') line.remove_prefix(1);
        std::size_t p = 0;
        while (p <= line.size()) {
          std::size_t e = line.find('/', p);
          if (e == std::string_view::npos) e = line.size();
          std::string_view comp = line.substr(p, e - p);
          Part part;
          if (comp == "**") {
            part.any_dirs = true;
          } else {
            part.segment = GlobSegment::compile(comp, false);
          }
          if (!(part.any_dirs && !rule.parts.empty() && rule.parts.back().any_dirs)) {
            rule.parts.push_back(std::move(part));
          }
          p = e + 1;
        }
      }
    } catch (const GlobError&) {
      continue;  // git never matches such a pattern; dropping it is the same
    }
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

std::optional<IgnoreRules> IgnoreRules::load(int dir_fd, const char* name) {
  const UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  std::string text;
  if (!fd.valid() || !read_fd(fd.get(), text)) return std::nullopt;
  return parse(text);
}

// A table over (pattern part, path segment) instead of backtracking: each pair is decided once,
// so a line with many "**" parts stays linear in parts times segments on any path.
bool IgnoreRules::match_parts(const std::vector<Part>& parts, const std::string_view* segs, std::size_t count) {
  const std::size_t n = parts.size();
  // next[s]: parts[i + 1..] match segs[s..]; cur is filled for part i. One spare column for
  // the empty rest of the path.
  std::array<bool, 66> small_next{}, small_cur{};
  std::vector<bool> big_next, big_cur;
  // Paths of up to 64 segments use the fixed arrays; only longer ones allocate.
  const bool big = count + 2 > small_next.size();
  if (big) {
    big_next.assign(count + 1, false);
    big_cur.assign(count + 1, false);
  }
  auto next = [&](std::size_t s) -> bool { return big ? big_next[s] : small_next[s]; };
  auto set_cur = [&](std::size_t s, bool v) {
    if (big) big_cur[s] = v;
    else small_cur[s] = v;
  };
  for (std::size_t s = 0; s <= count; ++s) {
    if (big) big_next[s] = s == count;
    else small_next[s] = s == count;
  }
  for (std::size_t i = n; i-- > 0;) {
    const Part& part = parts[i];
    if (part.any_dirs) {
      if (i + 1 == n) {
        for (std::size_t s = 0; s <= count; ++s) set_cur(s, s < count);  // "x/**": anything inside
      } else {
        // "**" then the rest: the rest matches from s or from any later segment.
        bool any = false;
        set_cur(count, false);
        for (std::size_t s = count; s-- > 0;) {
          any = any || next(s);
          set_cur(s, any);
        }
      }
    } else {
      // A glob part needs a segment to consume, so it cannot match the empty rest. The entry must
      // be written anyway, since the swapped buffer still holds values from an earlier row.
      set_cur(count, false);
      // The table is consulted before the glob, so globs run only where the remaining parts
      // already match.
      for (std::size_t s = 0; s < count; ++s) set_cur(s, next(s + 1) && part.segment.matches(segs[s]));
    }
    if (big) std::swap(big_next, big_cur);
    else std::swap(small_next, small_cur);
  }
  return next(0);
}

IgnoreMatch IgnoreRules::match(std::string_view rel_path, bool is_dir) const {
  auto slash = rel_path.rfind('/');
  return match(rel_path, slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1), is_dir);
}

IgnoreMatch IgnoreRules::match(std::string_view rel_path, std::string_view basename, bool is_dir) const {
  std::array<std::string_view, 64> small;
  std::vector<std::string_view> big;
  const std::string_view* segs = nullptr;
  std::size_t count = 0;
  bool split = false;
  // The last matching line decides, so going backwards makes the first hit final.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    const Rule& rule = *it;
    if (rule.dir_only && !is_dir) continue;
    bool hit;
    if (!rule.anchored) {
      hit = rule.basename.matches(basename);
    } else {
      // The path is split at most once per call, and only when an anchored rule is reached.
      if (!split) {
        split = true;
        std::size_t p = 0;
        while (p <= rel_path.size()) {
          std::size_t e = rel_path.find('/', p);
          if (e == std::string_view::npos) e = rel_path.size();
          if (count < small.size()) {
            small[count] = rel_path.substr(p, e - p);
          } else {
            // On the 65th segment the first 64 move to the vector. segs is set only after the
            // loop, so growth of the vector cannot leave it dangling.
            if (big.empty()) big.assign(small.begin(), small.end());
            big.push_back(rel_path.substr(p, e - p));
          }
          ++count;
          p = e + 1;
        }
        segs = big.empty() ? small.data() : big.data();
      }
      hit = match_parts(rule.parts, segs, count);
    }
    if (hit) return rule.negated ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

UserDirs UserDirs::from_env(const std::map<std::string, std::string>& env) {
  UserDirs dirs;
  if (auto it = env.find("HOME"); it != env.end() && !it->second.empty()) dirs.home = fs::path(it->second);
  if (auto it = env.find("XDG_CONFIG_HOME"); it != env.end() && !it->second.empty()) {
    dirs.xdg_config_home = fs::path(it->second);
  }
  return dirs;
}

std::optional<fs::path> global_excludes_file(const UserDirs& dirs) {
  const auto& home = dirs.home;
  std::optional<std::string> setting;
  if (auto xdg = xdg_config_home(dirs)) {
    if (auto s = excludes_file_setting(*xdg / "git" / "config")) setting = s;
  }
  if (home) {
    // Read second so that ~/.gitconfig overrides the setting from the XDG location.
    if (auto s = excludes_file_setting(*home / ".gitconfig")) setting = s;
  }
  if (setting) {
    // A setting that is present but empty means no global file at all; it does not fall back to
    // git/ignore.
    if (setting->empty()) return std::nullopt;
    if (setting->rfind("~/", 0) == 0) {
      if (!home) return std::nullopt;
      // Both characters of "~/" are dropped: joining with a path that starts with "/" would
      // discard the home directory.
      return *home / setting->substr(2);
    }
    return fs::path(*setting);
  }
  if (auto xdg = xdg_config_home(dirs)) return *xdg / "git" / "ignore";
  return std::nullopt;
}

std::optional<fs::path> repository_exclude_file(const fs::path& dir) {
  fs::path dot_git = dir / ".git";
  struct stat st;
  if (::stat(dot_git.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return dot_git / "info" / "exclude";
  // "gitdir: <path>" (worktrees and submodules); a worktree shares its common directory's exclude.
  auto text = read_text_file(dot_git);
  if (!text || text->rfind("gitdir:", 0) != 0) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(7);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.remove_suffix(1);
  fs::path git_dir(rest);
  // A relative gitdir is taken from the directory holding ".git", whereas a relative commondir
  // below is taken from the git directory itself.
  if (git_dir.is_relative()) git_dir = dir / git_dir;
  // With git directory "/r/.git/worktrees/w" and "../.." in commondir, the result is
  // "/r/.git/worktrees/w/../../info/exclude". The path is neither normalised nor checked for
  // existence.
  if (auto common = read_text_file(git_dir / "commondir")) {
    std::string_view c(*common);
    while (!c.empty() && std::isspace(static_cast<unsigned char>(c.back()))) c.remove_suffix(1);
    fs::path common_dir(c);
    if (common_dir.is_relative()) common_dir = git_dir / common_dir;
    return common_dir / "info" / "exclude";
  }
  return git_dir / "info" / "exclude";
}

}  // namespace tolvo::base
