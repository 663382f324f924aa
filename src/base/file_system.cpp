#include "base/file_system.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvo::base {

namespace fsys = std::filesystem;

int FileSystem::open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t FileSystem::read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }

ssize_t FileSystem::write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }

int FileSystem::sync(int fd) {
#ifdef F_FULLFSYNC
  // fsync alone leaves the data in the drive's cache on this platform.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int FileSystem::close(int fd) { return ::close(fd); }

int FileSystem::rename(const char* from, const char* to) { return ::rename(from, to); }

int FileSystem::unlink(const char* path) { return ::unlink(path); }

int FileSystem::truncate(int fd, off_t size) { return ::ftruncate(fd, size); }

int FileSystem::reserve(int fd, off_t size) {
  // posix_fallocate reports its error instead of setting errno.
  const int err = ::posix_fallocate(fd, 0, size);
  if (err == 0) return 0;
  errno = err;
  return -1;
}

FileSystem& FileSystem::os() {
  static FileSystem kernel;
  return kernel;
}

FileError::FileError(Stage stage, int code)
    : std::runtime_error(std::system_category().message(code)), stage_(stage), code_(code) {}

FileError::FileError(Stage stage, const std::string& text) : std::runtime_error(text), stage_(stage), code_(0) {}

std::string FileError::with_code() const {
  if (code_ == 0) return what();
  return std::string(what()) + " (os error " + std::to_string(code_) + ")";
}

std::string os_error_text(int err) { return FileError(FileError::Stage::Read, err).with_code(); }

namespace {

using Stage = FileError::Stage;

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  Fd(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) fs_.close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own error (a delayed write error can surface here).
  int close_checked() {
    const int fd = fd_;
    fd_ = -1;
    return fs_.close(fd) == 0 ? 0 : errno;
  }

 private:
  FileSystem& fs_;
  int fd_;
};

std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  const std::uint64_t v = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return std::string(buf, 12);
}

// Writes all of data, going on after short writes. Returns 0 or the errno value; stalled is set
// when a write accepted nothing.
int write_all(FileSystem& fs, int fd, std::string_view data, bool& stalled) {
  stalled = false;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = fs.write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      stalled = true;
      return 0;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

void write_or_throw(FileSystem& fs, int fd, std::string_view data, Stage stage) {
  bool stalled = false;
  if (int err = write_all(fs, fd, data, stalled)) throw FileError(stage, err);
  if (stalled) throw FileError(stage, "failed to write whole buffer");
}

// The name of replace_by_rename's temporary for `name`: ".<name>.tolvo-<12 hex>.tmp".
constexpr std::string_view kTempMark = ".tolvo-";
constexpr std::string_view kTempExtension = ".tmp";
constexpr std::size_t kTempSuffixLength = 12;

std::string temporary_name(const std::string& name) {
  return "." + name + std::string(kTempMark) + random_suffix() + std::string(kTempExtension);
}

// The target named by one of our temporaries, or none for any other name.
std::optional<std::string_view> target_of_temporary(std::string_view name) {
  const std::size_t tail = kTempMark.size() + kTempSuffixLength + kTempExtension.size();
  if (name.size() <= 1 + tail || name.front() != '.' || !name.ends_with(kTempExtension)) return std::nullopt;
  const std::string_view mark = name.substr(name.size() - tail, kTempMark.size());
  const std::string_view suffix = name.substr(name.size() - tail + kTempMark.size(), kTempSuffixLength);
  if (mark != kTempMark) return std::nullopt;
  for (char c : suffix) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return name.substr(1, name.size() - 1 - tail);
}

// An exclusive advisory lock on a temporary, held from its creation until its rename is done, so
// a cleaner can tell a live writer's temporary from one whose process died (the system drops a
// dead process's locks). A duplicate descriptor keeps the lock once the file itself is closed
// before the rename. Best effort: where the file system has no locks, the cleaner's age
// threshold alone protects the writer.
class TemporaryLock {
 public:
  explicit TemporaryLock(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) held_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  ~TemporaryLock() {
    if (held_ >= 0) ::close(held_);
  }
  TemporaryLock(const TemporaryLock&) = delete;
  TemporaryLock& operator=(const TemporaryLock&) = delete;

 private:
  int held_ = -1;
};

// Flushes the folder so a rename in it survives a crash. Some file systems cannot flush a
// folder; the rename itself has happened then and is not reported as failed.
void sync_folder(FileSystem& fs, const fsys::path& dir) {
  const int dfd = fs.open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY, 0);
  if (dfd < 0) throw FileError(Stage::Rename, errno);
  Fd folder(fs, dfd);
  if (fs.sync(folder.get()) != 0) {
    const int err = errno;
    if (err != EINVAL && err != ENOTSUP && err != EBADF) throw FileError(Stage::Rename, err);
  }
}

// Writes over an open file from its start: reserve the new size first so a full disk fails
// before the first byte changes, then write, cut off what is left of the old text, flush.
void write_in_place(FileSystem& fs, Fd& file, std::string_view data, off_t old_size) {
  const off_t size = static_cast<off_t>(data.size());
  if (size > old_size && fs.reserve(file.get(), size) != 0) {
    const int err = errno;
    if (err != EOPNOTSUPP && err != EINVAL) throw FileError(Stage::Write, err);
  }
  write_or_throw(fs, file.get(), data, Stage::Write);
  if (fs.truncate(file.get(), size) != 0) throw FileError(Stage::Write, errno);
  if (fs.sync(file.get()) != 0) throw FileError(Stage::Write, errno);
  if (int err = file.close_checked()) throw FileError(Stage::Write, err);
}

int open_regular(const fsys::path& path, int extra_flags, FileSystem& fs) {
  const int fd = fs.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags, 0);
  if (fd < 0) throw FileError(Stage::Read, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    fs.close(fd);
    throw FileError(Stage::Read, err);
  }
  if (!S_ISREG(st.st_mode)) {
    fs.close(fd);
    if (S_ISDIR(st.st_mode)) throw FileError(Stage::Read, EISDIR);
    throw FileError(Stage::Read, "not a regular file");
  }
  return fd;
}

std::string read_whole(FileSystem& fs, int fd, std::size_t max_bytes) {
  Fd file(fs, fd);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) throw FileError(Stage::Read, errno);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw FileError(Stage::Read, "file is too large");
  // Read until the end, whatever the size said: the file may have grown meanwhile.
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() >= max_bytes) {
        char probe;
        const ssize_t more = fs.read(file.get(), &probe, 1);
        if (more > 0) throw FileError(Stage::Read, "file is too large");
        if (more == 0) break;
        if (errno == EINTR) continue;
        throw FileError(Stage::Read, errno);
      }
      text.resize(std::min(max_bytes, std::max<std::size_t>(text.size() * 2, 4096)));
    }
    const ssize_t n = fs.read(file.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(Stage::Read, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// The path with every link resolved, or the errno value of the failure.
std::string resolved(const fsys::path& path, int& err) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) {
    err = errno;
    return {};
  }
  std::string out(real);
  std::free(real);
  err = 0;
  return out;
}

}  // namespace

int open_regular_file(const fsys::path& path, FileSystem& fs) { return open_regular(path, 0, fs); }

std::string read_file(const fsys::path& path, std::size_t max_bytes, FileSystem& fs) {
  return read_whole(fs, open_regular(path, 0, fs), max_bytes);
}

std::string read_file_in_folder(const fsys::path& folder, const fsys::path& path, std::size_t max_bytes,
                                FileSystem& fs) {
  int err = 0;
  const std::string root = resolved(folder, err);
  if (err) throw FileError(Stage::Read, err);
  const std::string target = resolved(path, err);
  if (err) throw FileError(Stage::Read, err);
  const bool inside = target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
                      (root.back() == '/' || target[root.size()] == '/');
  if (!inside) throw FileError(Stage::Read, "link leads out of its folder");
  // The resolved path holds no link; one put there since is refused rather than followed.
  return read_whole(fs, open_regular(target, O_NOFOLLOW, fs), max_bytes);
}

std::optional<std::string> read_file_if_present(const fsys::path& path, std::size_t max_bytes, FileSystem& fs) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return read_file(path, max_bytes, fs);
}

void replace_by_rename(const fsys::path& path, std::string_view data, std::optional<FileOwnership> keep,
                       FileSystem& fs) {
  fsys::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = path.filename().string();
  if (name.empty()) throw FileError(Stage::Write, EISDIR);

  fsys::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / temporary_name(name);
    fd = fs.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) throw FileError(Stage::Write, errno);
  }
  Fd file(fs, fd);
  TemporaryLock lock(file.get());
  try {
    if (keep) {
      // Taking over the owner needs privileges; without them the new file is ours.
      [[maybe_unused]] const int ignored = ::fchown(file.get(), keep->uid, keep->gid);
      if (::fchmod(file.get(), keep->mode) != 0) throw FileError(Stage::Write, errno);
    }
    write_or_throw(fs, file.get(), data, Stage::Write);
    if (fs.sync(file.get()) != 0) throw FileError(Stage::Write, errno);
    if (int err = file.close_checked()) throw FileError(Stage::Write, err);
    if (fs.rename(temp.c_str(), path.c_str()) != 0) throw FileError(Stage::Rename, errno);
  } catch (...) {
    fs.unlink(temp.c_str());
    throw;
  }
  sync_folder(fs, dir);
}

void replace_file(const fsys::path& path, std::string_view data, FileSystem& fs) {
  if (path.filename().empty()) throw FileError(Stage::Write, EISDIR);
  struct stat old;
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISREG(old.st_mode)) {
    // Replacing would let anyone who may write the folder swap out a file they may not write.
    const int wfd = fs.open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (wfd < 0) throw FileError(Stage::Write, errno);
    Fd target(fs, wfd);
    if (old.st_nlink > 1 || old.st_uid != ::geteuid()) {
      write_in_place(fs, target, data, old.st_size);
      return;
    }
  }
  std::optional<FileOwnership> keep;
  // Same owner (else it was written in place); the group may differ.
  if (exists) keep = FileOwnership{static_cast<mode_t>(old.st_mode & 07777), static_cast<uid_t>(-1), old.st_gid};
  replace_by_rename(path, data, keep, fs);
}

std::size_t remove_stale_temporaries(const fsys::path& folder, const std::function<bool(std::string_view)>& owned,
                                     std::chrono::seconds min_age, FileSystem& fs) {
  std::vector<std::string> names;
  try {
    names = list_names(folder);
  } catch (const FileError&) {
    return 0;
  }
  const std::time_t now = std::time(nullptr);
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const auto target = target_of_temporary(name);
    if (!target || !owned(*target)) continue;
    const fsys::path path = folder / name;
    const int fd = fs.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0);
    if (fd < 0) continue;
    Fd file(fs, fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) continue;
    if (now - st.st_mtime < static_cast<std::time_t>(min_age.count())) continue;
    // A live writer holds the lock until its rename is done.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat now_there;
    if (::lstat(path.c_str(), &now_there) != 0 || now_there.st_dev != st.st_dev || now_there.st_ino != st.st_ino) {
      continue;  // renamed into place meanwhile
    }
    if (fs.unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

bool remove_file(const fsys::path& path, FileSystem& fs) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (fs.unlink(path.c_str()) != 0) throw FileError(Stage::Remove, errno);
  return true;
}

std::vector<std::string> list_names(const fsys::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) throw FileError(Stage::List, errno);
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) throw FileError(Stage::ListEntry, errno);
      break;
    }
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    names.emplace_back(entry);
  }
  return names;
}

}  // namespace tolvo::base
