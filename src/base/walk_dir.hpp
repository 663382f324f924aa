#pragma once
// Reading one directory's entries in a single pass: the names go into one buffer, the file
// type comes from the directory entry when the file system reports it.

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::base {

enum class DirEntryType : std::uint8_t { Unknown, File, Dir, Symlink, Other };

struct DirListing {
  struct Entry {
    std::uint32_t offset;
    std::uint32_t length;
    DirEntryType type;
  };
  std::vector<Entry> entries;
  std::string names;

  std::string_view name(const Entry& e) const { return std::string_view(names).substr(e.offset, e.length); }
  // The entry's own type (links not followed); asks the file system when the listing did not say.
  DirEntryType type(int dir_fd, const Entry& e) const;
  void clear() {
    entries.clear();
    names.clear();
  }
};

// Lists the directory open as dir_fd ("." and ".." left out); the descriptor stays open and
// usable. Names are NUL-separated in `names` so each can be passed to *at() calls directly.
// sorted: in byte order of the names. False when the directory cannot be read.
bool read_dir(int dir_fd, DirListing& out, bool sorted);
// The same for an open directory stream, read to its end (the stream stays open).
bool read_dir_stream(DIR* dir, DirListing& out, bool sorted);
inline bool read_dir_sorted(int dir_fd, DirListing& out) { return read_dir(dir_fd, out, true); }

// How a bounded listing ended: every entry seen, stopped at its bound, or a read failed.
enum class ListEnd : std::uint8_t { All, Bound, Failed };
// Calls `each` with each entry of an open directory stream ("." and ".." left out) and its type
// as the listing says it, taking one of `left` per entry: with none left the listing stops at
// Bound, so a folder of a hostile tree costs no more than the caller allows.
ListEnd for_each_entry(DIR* dir, std::size_t& left, const std::function<void(std::string_view, DirEntryType)>& each);

}  // namespace tolvo::base
