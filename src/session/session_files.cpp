/*
 * Carries out the session store's blocking file work with POSIX calls. A save takes two steps in
 * order: write_temporary leaves a flushed file beside the target, then replace_with renames it
 * into place and flushes the folder. Those two throw on failure, while reading, removing and
 * listing hand the error text back in their results. No step relies on state left by another
 * beyond the path passed between them.
 */
#include "session/session_files.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvo::session::files {

namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own error (a delayed write error can surface here).
  int close_checked() {
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again after another
    // thread has been given it.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  // The shared counter keeps threads whose generators happen to agree from getting the same 64-bit
  // value; the exclusive create in write_temporary settles any clash that remains.
  const std::uint64_t v = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return std::string(buf, 12);
}

[[noreturn]] void fail(int err) { throw std::runtime_error(os_error_text(err)); }

}  // namespace

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

int flush_to_disk(int fd) {
#ifdef F_FULLFSYNC
  // fsync alone leaves the data in the drive's cache on this platform.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  // Also the fallback when the full flush above fails; an interrupted call is repeated rather than
  // reported.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::filesystem::path write_temporary(const std::filesystem::path& dir, std::string_view stem, std::string_view text) {
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir / (std::string(stem) + "." + random_suffix() + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL turns a taken name into EEXIST instead of opening that file. Attempts 0 to 15 then
    // try a new suffix, and the 17th reports the error; anything but EEXIST fails at once.
    if (fd < 0 && (errno != EEXIST || attempt >= 16)) fail(errno);
  }
  Fd file(fd);
  try {
    struct stat target_stat;
    const std::filesystem::path target = dir / (std::string(stem) + ".json");
    // Without an existing target the file keeps mode 0666 less the process's umask.
    if (::stat(target.c_str(), &target_stat) == 0) {
      (void)::fchmod(file.get(), target_stat.st_mode & 07777);  // keep the owner's chosen mode
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      // A write may take less than it was offered: with 10000 bytes left and 4096 taken, p moves
      // on and 5904 remain.
      const ssize_t n = ::write(file.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(errno);
      }
      // No progress and no errno to report; looping on would never end.
      if (n == 0) throw std::runtime_error("failed to write whole buffer");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Must come before the caller's rename, or a crash could leave the target's name on a file
    // whose text never reached the disk.
    if (int err = flush_to_disk(file.get())) fail(err);
    if (int err = file.close_checked()) fail(err);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  return temp;
}

void replace_with(const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    fail(err);
  }
  // A bare file name has an empty parent path, which open cannot take, so the current folder
  // stands in.
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC
#ifdef O_DIRECTORY
                                    | O_DIRECTORY
#endif
  );
  // The new text is already in place from here on; a throw only says that the rename may not
  // outlast a crash.
  if (dfd < 0) fail(errno);
  Fd folder(dfd);
  const int err = flush_to_disk(folder.get());
  // Some file systems cannot flush a folder; the rename itself has happened then.
  if (err != 0 && err != EINVAL && err != ENOTSUP && err != EBADF) fail(err);
}

ReadResult read_whole_file(const std::filesystem::path& path) {
  ReadResult r;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    r.missing = true;
    return r;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    r.error = os_error_text(errno);
    return r;
  }
  Fd file(fd);
  if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    r.text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  }
  // Read until the end, whatever the size said: the file may have grown meanwhile.
  std::size_t used = 0;
  for (;;) {
    if (r.text.capacity() - used < 4096) r.text.reserve(r.text.capacity() * 2 + 65536);
    // The string's length is mere buffer space inside the loop; used counts the bytes really read,
    // and the resize after the loop cuts off the rest.
    r.text.resize(r.text.capacity());
    const ssize_t n = ::read(file.get(), r.text.data() + used, r.text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.error = os_error_text(errno);
      r.text.clear();
      return r;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  r.text.resize(used);
  return r;
}

std::optional<std::string> remove_if_present(const std::filesystem::path& path) {
  struct stat st;
  // lstat looks at a link itself, so a dangling symbolic link still counts as present and is
  // removed.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (::unlink(path.c_str()) != 0) return os_error_text(errno);
  return std::nullopt;
}

DirListing list_names(const std::filesystem::path& dir) {
  DirListing listing;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    listing.open_error = os_error_text(errno);
    return listing;
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        listing.entry_error = os_error_text(errno);
        // Dropped so that a partial list cannot pass for the whole folder.
        listing.names.clear();
      }
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  ::closedir(d);
  return listing;
}

}  // namespace tolvo::session::files
