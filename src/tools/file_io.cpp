#include "tools/file_io.hpp"

#include "base/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace tolvo::tools {
namespace fs = std::filesystem;

FileError FileError::from_errno(int code) { return FileError(std::system_category().message(code)); }

int open_regular_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw FileError::from_errno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    throw FileError::from_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw FileError::from_errno(EISDIR);
    throw FileError("not a regular file");
  }
  return fd;
}

std::string read_text_file(const fs::path& path, std::size_t max_bytes) {
  int fd = open_regular_file(path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  ::fstat(fd, &st);
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) throw FileError("file is too large");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (true) {
    if (got == text.size()) {
      if (text.size() >= max_bytes) {
        char probe;
        ssize_t more = ::read(fd, &probe, 1);
        if (more > 0) throw FileError("file is too large");
        if (more == 0) break;
        if (errno == EINTR) continue;
        throw FileError::from_errno(errno);
      }
      text.resize(std::min(max_bytes, std::max<std::size_t>(text.size() * 2, 4096)));
    }
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError::from_errno(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (!base::is_valid_utf8(text)) throw FileError("stream did not contain valid UTF-8");
  return text;
}

void write_file_atomic(const fs::path& path, std::string_view data) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string name = path.filename().string();
  if (name.empty()) throw FileError::from_errno(EISDIR);

  struct stat old;
  bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) throw FileError::from_errno(EISDIR);
  mode_t mode = exists ? (old.st_mode & 07777) : 0666;

  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tolvo-%016llx", static_cast<unsigned long long>(rng()));
    tmp = dir / ("." + name + suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) throw FileError::from_errno(errno);
  }
  if (fd < 0) throw FileError::from_errno(EEXIST);

  auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw FileError::from_errno(err);
  };
  if (exists) {
    [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, mode) != 0) fail(errno);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace tolvo::tools
