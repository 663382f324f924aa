#include "base/walk_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tolvo::base {
namespace {

DirEntryType from_mode(mode_t mode) {
  if (S_ISREG(mode)) return DirEntryType::File;
  if (S_ISDIR(mode)) return DirEntryType::Dir;
  if (S_ISLNK(mode)) return DirEntryType::Symlink;
  return DirEntryType::Other;
}

DirEntryType from_dirent([[maybe_unused]] const struct dirent* d) {
#if defined(DT_UNKNOWN)
  switch (d->d_type) {
    case DT_REG: return DirEntryType::File;
    case DT_DIR: return DirEntryType::Dir;
    case DT_LNK: return DirEntryType::Symlink;
    case DT_UNKNOWN: return DirEntryType::Unknown;
    default: return DirEntryType::Other;
  }
#else
  return DirEntryType::Unknown;
#endif
}

}  // namespace

DirEntryType DirListing::type(int dir_fd, const Entry& e) const {
  if (e.type != DirEntryType::Unknown) return e.type;
  struct stat st;
  if (::fstatat(dir_fd, names.c_str() + e.offset, &st, AT_SYMLINK_NOFOLLOW) != 0) return DirEntryType::Other;
  return from_mode(st.st_mode);
}

ListEnd for_each_entry(DIR* dir, std::size_t& left, const std::function<void(std::string_view, DirEntryType)>& each) {
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (!d) return errno != 0 ? ListEnd::Failed : ListEnd::All;
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    if (left == 0) return ListEnd::Bound;
    --left;
    each(name, from_dirent(d));
  }
}

bool read_dir_stream(DIR* dir, DirListing& out, bool sorted) {
  out.clear();
  while (const struct dirent* d = ::readdir(dir)) {
    const char* n = d->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    std::string_view name(n);
    out.entries.push_back(DirListing::Entry{static_cast<std::uint32_t>(out.names.size()),
                                            static_cast<std::uint32_t>(name.size()), from_dirent(d)});
    out.names.append(name);
    out.names.push_back('\0');
  }
  if (sorted) {
    const std::string& names = out.names;
    std::sort(out.entries.begin(), out.entries.end(), [&](const DirListing::Entry& a, const DirListing::Entry& b) {
      return std::string_view(names.data() + a.offset, a.length) <
             std::string_view(names.data() + b.offset, b.length);
    });
  }
  return true;
}

bool read_dir(int dir_fd, DirListing& out, bool sorted) {
  out.clear();
  // fdopendir takes over its descriptor, and the caller keeps using its own.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = read_dir_stream(dir, out, sorted);
  ::closedir(dir);
  return ok;
}

}  // namespace tolvo::base
