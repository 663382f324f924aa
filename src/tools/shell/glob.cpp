#include "tools/shell/glob.hpp"

#include "base/glob.hpp"
#include "tools/security.hpp"
#include "tools/shell/line.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace tolvo::tools {
namespace {

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::optional<std::vector<std::string>> ShellGlob::expand(std::string_view pattern) {
  const bool absolute = !pattern.empty() && pattern.front() == '/';
  // Without a folder a relative pattern matches nothing here (never the engine's own folder).
  if (!absolute && working_dir_.empty()) return std::vector<std::string>{};
  const bool dirs_only = pattern.size() > 1 && pattern.back() == '/';
  auto on_disk = [&](const std::string& p) { return absolute ? p : join(working_dir_.native(), p); };

  std::vector<std::string> found{absolute ? "/" : ""};
  bool literal_tail = false;  // components after the last wildcard still have to exist
  for (std::string_view part : security::path_parts(pattern)) {
    if (!has_glob(part)) {
      const std::string name = unescape(part);
      for (auto& p : found) p = join(p, name);
      literal_tail = true;
      continue;
    }
    literal_tail = false;
    // A name that is not UTF-8 is matched byte by byte as well: a match either way counts, so
    // no locale's reading of the pattern is missed.
    std::optional<base::GlobSegment> by_char, by_byte;
    try {
      by_char = base::GlobSegment::compile(part, true);
      by_byte = base::GlobSegment::compile(part, false);
    } catch (const base::GlobError&) {
      return std::nullopt;
    }
    const bool dot_spelt = part.front() == '.' || part.substr(0, 2) == "\\.";
    std::vector<std::string> next;
    for (const auto& p : found) {
      const std::string dir = on_disk(p.empty() ? std::string(".") : p);
      struct stat st;
      // Only a folder is listed (stat, never an open that could wait on a pipe).
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (++listings_ > limits_.listings) return std::nullopt;
      std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
      if (!d) continue;
      while (const dirent* e = ::readdir(d.get())) {
        if (++entries_ > limits_.entries) return std::nullopt;
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || (name.front() == '.' && !dot_spelt)) continue;
        if (!by_char->matches(name) && !by_byte->matches(name)) continue;
        next.push_back(join(p, name));
        if (next.size() > limits_.matches) return std::nullopt;
      }
    }
    found = std::move(next);
    if (found.empty()) return found;
  }
  std::vector<std::string> out;
  for (auto& p : found) {
    struct stat st;
    const std::string path = on_disk(p);
    if (dirs_only) {
      if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      p.push_back('/');
    } else if (literal_tail && ::lstat(path.c_str(), &st) != 0) {
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tolvo::tools
