/*
 * Wraps file reads, folder listings and path resolution so that system errors come back as a
 * GitRead or an empty path.
 */
#include "tools/shell/git/git_files.hpp"

#include "base/file_system.hpp"
#include "base/walk_dir.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace tolvo::tools {
namespace fs = std::filesystem;

GitRead read_git_file(const fs::path& path, std::size_t max_bytes, std::string& out) {
  try {
    out = base::read_file(path, max_bytes);
    return GitRead::Ok;
  } catch (const base::FileError& e) {
    // ENOTDIR means a parent in the path is no folder: where "refs/a" is a file, "refs/a/b" cannot
    // exist.
    return e.code() == ENOENT || e.code() == ENOTDIR ? GitRead::Missing : GitRead::Unknown;
  } catch (const std::exception&) {
    return GitRead::Unknown;
  }
}

GitRead list_git_folder(const fs::path& dir, std::size_t max_entries, const std::function<void(std::string_view)>& each) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return errno == ENOENT || errno == ENOTDIR ? GitRead::Missing : GitRead::Unknown;
  std::size_t left = max_entries;
  const base::ListEnd end = base::for_each_entry(d, left, [&](std::string_view name, base::DirEntryType) { each(name); });
  ::closedir(d);
  // On Unknown, `each` may already have received some names, so what it gathered is partial.
  return end == base::ListEnd::All ? GitRead::Ok : GitRead::Unknown;
}

fs::path real_path(const fs::path& path) {
  // Given a null buffer, realpath allocates its result with malloc, hence the free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? fs::path(real.get()) : fs::path();
}

// Empty text passes too: a caller needing digits must check the length.
bool is_hex(std::string_view text) { return std::all_of(text.begin(), text.end(), is_hex_digit); }

}  // namespace tolvo::tools
