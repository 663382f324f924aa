#include "tools/shell/glob.hpp"

#include "base/glob_segment.hpp"
#include "base/locales.hpp"
#include "tools/shell/line.hpp"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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

// The locale as bash's children load it; none for "C": named so, not present on this system
// (bash's setlocale then fails and it stays in "C"), or not loaded where the environment may be
// read (a site with such a locale judges no word).
locale_t find_locale(const std::string& name) { return base::loaded_locale(name).value_or(nullptr); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Sorts the matches as bash does: by the locale's collation, ties by bytes.
void sort_as_bash(std::vector<std::string>& paths, const std::string& collate) {
  if (paths.size() < 2) return;
  locale_t loc = find_locale(collate);
  if (loc == nullptr) {
    std::sort(paths.begin(), paths.end());
    return;
  }
  std::sort(paths.begin(), paths.end(), [loc](const std::string& a, const std::string& b) {
    const int by_locale = ::strcoll_l(a.c_str(), b.c_str(), loc);
    return by_locale != 0 ? by_locale < 0 : a < b;
  });
}

}  // namespace

ShellGlob::ShellGlob(const ShellSite& site, Limits limits)
    : working_dir_(site.working_dir), collate_(site.collate), limits_(limits) {
  c_ctype_ = find_locale(site.ctype) == nullptr;
}

std::optional<std::vector<std::string>> ShellGlob::expand(std::string_view pattern) {
  const bool absolute = !pattern.empty() && pattern.front() == '/';
  // Without a folder a relative pattern matches nothing here (never the engine's own folder).
  if (!absolute && working_dir_.empty()) return std::vector<std::string>{};
  const bool dirs_only = pattern.size() > 1 && pattern.back() == '/';
  auto on_disk = [&](const std::string& p) { return absolute ? p : join(working_dir_.native(), p); };

  // The components as bash walks them: "." and ".." stay, a doubled "/" is not read here.
  std::vector<std::string_view> parts;
  for (std::size_t from = absolute ? 1 : 0; from < pattern.size();) {
    const std::size_t slash = std::min(pattern.find('/', from), pattern.size());
    if (slash == from) return std::nullopt;
    parts.push_back(pattern.substr(from, slash - from));
    from = slash + 1;
  }
  std::vector<std::string> found{absolute ? "/" : ""};
  bool literal_tail = false;  // components after the last wildcard still have to exist
  for (std::string_view part : parts) {
    if (!has_glob(part)) {
      const std::string name = unescape(part);
      for (auto& p : found) p = join(p, name);
      literal_tail = true;
      continue;
    }
    literal_tail = false;
    // Bytes are characters in the C locale. In another one "?" and a bracket expression take a
    // character, whose reading (and a class's members) there is the locale's: only ASCII names
    // are read the same way everywhere.
    // Each part lists at least one folder: once none may be listed, nothing more is read.
    if (listings_ >= limits_.listings) return std::nullopt;
    std::optional<base::GlobSegment> segment;
    try {
      segment = base::GlobSegment::compile(part, false, 0, true);
    } catch (const base::GlobError&) {
      return std::nullopt;
    }
    const bool locale_free = c_ctype_ || find_unescaped(part, "?[") == std::string_view::npos;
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
        if (!locale_free && !is_ascii(name)) return std::nullopt;
        if (!segment->matches(name)) continue;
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
  sort_as_bash(out, collate_);
  return out;
}

}  // namespace tolvo::tools
