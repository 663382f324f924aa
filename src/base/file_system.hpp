#pragma once
// Every file the engine keeps (session documents, files the tools write, notes) is read and
// replaced through here, so there is one durability rule and one place where the operating
// system is called.
//
// The durability rule: a file is never rewritten in place when it can be replaced. The new text
// goes to a uniquely named temporary file in the same folder (created exclusively), is flushed
// to stable storage (a full flush where the platform has one), renamed over the target, and the
// folder is flushed so the rename survives a crash. A reader therefore always sees one whole
// version, old or new. Two kinds of existing file are written in place instead, because a
// rename would cut them loose: a file with other hard links (the links would keep the old text)
// and a file owned by another user (the new file would belong to us). Those are written after
// reserving their new size, so a full disk fails before anything changes.
//
// The system calls go through a FileSystem object; tests wrap it to fail any single step.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace tolvo::base {

// The system calls file access makes. Each returns what the call returns and sets errno on
// failure, so a wrapper can fail any one of them the way the kernel would.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buf, std::size_t n);
  virtual ssize_t write(int fd, const void* buf, std::size_t n);
  virtual int sync(int fd);  // data and metadata to stable storage
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  virtual int truncate(int fd, off_t size);
  virtual int reserve(int fd, off_t size);  // allocate blocks up to size without writing them

  // The kernel itself.
  static FileSystem& os();
};

// A failed file operation. what() is the system's text ("No such file or directory") or one of
// "not a regular file", "file is too large", "failed to write whole buffer", "link leads out of its
// folder"; code() is the errno
// value (0 for the fixed texts). stage() says whether the target was still untouched.
class FileError : public std::runtime_error {
 public:
  enum class Stage {
    Read,
    Write,   // before the target changed: it still holds its old content
    Rename,  // the rename or the flush of the folder after it
    List,       // the folder could not be opened
    ListEntry,  // reading its entries failed part way
    Remove,
  };
  FileError(Stage stage, int code);
  FileError(Stage stage, const std::string& text);
  int code() const noexcept { return code_; }
  Stage stage() const noexcept { return stage_; }
  // what() followed by " (os error N)" when there is a code.
  std::string with_code() const;

 private:
  Stage stage_;
  int code_;
};

// "No such file or directory (os error 2)"
std::string os_error_text(int err);

// Opens a regular file for reading without blocking on special files (a FIFO would hang the
// caller). Throws FileError (Read).
int open_regular_file(const std::filesystem::path& path, FileSystem& fs = FileSystem::os());

// The whole content of a regular file of at most max_bytes. Throws FileError (Read).
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes, FileSystem& fs = FileSystem::os());

// The most a file the engine finds on its own in a folder (a prompt, a tool description, a
// manifest) may hold: such files are small, and a repository may plant a huge one.
inline constexpr std::size_t kMaxFoundFileBytes = 4 * 1024 * 1024;

// Like read_file, for a file looked up inside `folder` (the path names a file below it): links
// are followed only while they stay inside the folder, so a link in a repository's folder cannot
// hand us a file from elsewhere ("~/.ssh/id_rsa"). Throws FileError (Read), with the text
// "link leads out of its folder" for such a link.
std::string read_file_in_folder(const std::filesystem::path& folder, const std::filesystem::path& path,
                                std::size_t max_bytes, FileSystem& fs = FileSystem::os());

// Like read_file, but a path whose metadata cannot be read yields nothing instead of an error.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path, std::size_t max_bytes,
                                                FileSystem& fs = FileSystem::os());

// Replaces the file's content under the rule above, keeping its permission bits (a new file gets
// 0666 less the umask). An existing file the process may not open for writing is refused, not
// replaced. Throws FileError (Write: the old content is whole; Rename: see stage()).
void replace_file(const std::filesystem::path& path, std::string_view data, FileSystem& fs = FileSystem::os());

// The permission and owner a replacement takes over from the file it replaces.
struct FileOwnership {
  mode_t mode = 0;
  uid_t uid = static_cast<uid_t>(-1);  // -1: keep ours
  gid_t gid = static_cast<gid_t>(-1);
};

// The rename half of the rule on its own: `data` always goes to a new file renamed over `path`,
// never written in place, so a link at `path` is replaced rather than written through. `keep`
// gives the new file a permission and (where allowed) an owner; without it the new file gets
// 0666 less the umask. Throws FileError (Write: the old content is whole; Rename).
void replace_by_rename(const std::filesystem::path& path, std::string_view data, std::optional<FileOwnership> keep,
                       FileSystem& fs = FileSystem::os());

// Removes the temporaries that replace_by_rename left in `folder` when its process died part way:
// names of the form ".<target>.tolvo-<12 hex digits>.tmp" whose target `owned` accepts, regular
// files last modified at least `min_age` ago and not locked by their writer (a writer holds a
// lock on its temporary until the rename is done, and the system drops the locks of a dead
// process). The age covers file systems without locks. Returns how many were removed; what
// cannot be examined or removed is left alone.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view target)>& owned,
                                     std::chrono::seconds min_age, FileSystem& fs = FileSystem::os());

// Removes a file. False when there was nothing to remove. Throws FileError (Remove).
bool remove_file(const std::filesystem::path& path, FileSystem& fs = FileSystem::os());

// The names in a folder, without "." and "..", in the order the folder yields them. Throws
// FileError (List); a failure part way through is an error too, never a partial list.
std::vector<std::string> list_names(const std::filesystem::path& dir);

}  // namespace tolvo::base
