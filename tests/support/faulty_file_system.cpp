#include "support/faulty_file_system.hpp"

#include <cerrno>

namespace tolvo::test {

const FaultyFileSystem::Fault* FaultyFileSystem::hit(Call call) {
  std::lock_guard lock(mutex_);
  const int n = ++counts_[static_cast<std::size_t>(call)];
  for (const Fault& f : faults_) {
    if (f.call == call && (f.nth == 0 || f.nth == n)) return &f;
  }
  return nullptr;
}

int FaultyFileSystem::calls(Call call) const {
  std::lock_guard lock(mutex_);
  return counts_[static_cast<std::size_t>(call)];
}

// Fails with the fault's error, or runs the real call.
#define TOLVO_FAULT_OR(call_kind, fail_value, real)  \
  if (const Fault* f = hit(call_kind); f && f->error) { \
    errno = f->error;                                \
    return fail_value;                               \
  }                                                  \
  return real

int FaultyFileSystem::open(const char* path, int flags, mode_t mode) {
  TOLVO_FAULT_OR(Call::Open, -1, FileSystem::open(path, flags, mode));
}

ssize_t FaultyFileSystem::read(int fd, void* buf, std::size_t n) {
  TOLVO_FAULT_OR(Call::Read, -1, FileSystem::read(fd, buf, n));
}

ssize_t FaultyFileSystem::write(int fd, const void* buf, std::size_t n) {
  const Fault* f = hit(Call::Write);
  if (f && f->error) {
    errno = f->error;
    return -1;
  }
  if (f && n > f->max_bytes) n = f->max_bytes;
  if (n == 0) return 0;
  return FileSystem::write(fd, buf, n);
}

int FaultyFileSystem::sync(int fd) { TOLVO_FAULT_OR(Call::Sync, -1, FileSystem::sync(fd)); }

int FaultyFileSystem::close(int fd) {
  if (const Fault* f = hit(Call::Close); f && f->error) {
    FileSystem::close(fd);  // the descriptor is gone either way, as with a real failing close
    errno = f->error;
    return -1;
  }
  return FileSystem::close(fd);
}

int FaultyFileSystem::rename(const char* from, const char* to) {
  TOLVO_FAULT_OR(Call::Rename, -1, FileSystem::rename(from, to));
}

int FaultyFileSystem::unlink(const char* path) { TOLVO_FAULT_OR(Call::Unlink, -1, FileSystem::unlink(path)); }

int FaultyFileSystem::truncate(int fd, off_t size) {
  TOLVO_FAULT_OR(Call::Truncate, -1, FileSystem::truncate(fd, size));
}

int FaultyFileSystem::reserve(int fd, off_t size) {
  TOLVO_FAULT_OR(Call::Reserve, -1, FileSystem::reserve(fd, size));
}

#undef TOLVO_FAULT_OR

}  // namespace tolvo::test
