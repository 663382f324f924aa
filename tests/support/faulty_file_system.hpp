#pragma once
// A file system that fails chosen system calls the way the kernel would, to show that every
// step of reading or replacing a file leaves things whole when it fails.

#include "base/file_system.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <mutex>
#include <vector>

namespace tolvo::test {

class FaultyFileSystem : public base::FileSystem {
 public:
  enum class Call { Open, Read, Write, Sync, Close, Rename, Unlink, Truncate, Reserve, kCount };

  struct Fault {
    Call call;
    int nth = 1;     // which call of that kind is hit, counting from 1; 0 hits every one
    int error = 0;   // the errno it fails with; 0 lets it through (shortened, for writes)
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max();  // a write takes at most this
  };

  explicit FaultyFileSystem(std::vector<Fault> faults = {}) : faults_(std::move(faults)) {}

  int open(const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buf, std::size_t n) override;
  ssize_t write(int fd, const void* buf, std::size_t n) override;
  int sync(int fd) override;
  int close(int fd) override;
  int rename(const char* from, const char* to) override;
  int unlink(const char* path) override;
  int truncate(int fd, off_t size) override;
  int reserve(int fd, off_t size) override;

  int calls(Call call) const;

 private:
  // The fault for this call, if any; counts the call.
  const Fault* hit(Call call);

  std::vector<Fault> faults_;
  mutable std::mutex mutex_;
  std::array<int, static_cast<std::size_t>(Call::kCount)> counts_{};
};

}  // namespace tolvo::test
