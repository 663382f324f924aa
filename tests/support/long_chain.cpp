/*
 * Builds and removes a chain of nested folders by stepping from one descriptor to the next, so no
 * call has to name the whole path. The constructor records a failure instead of throwing, and the
 * destructor copes with a chain that was only partly made.
 */
#include "support/long_chain.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::test {
namespace {

// O_NOFOLLOW refuses a link standing where a chain folder should be, so the walk cannot leave the
// chain.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

LongChain::LongChain(std::filesystem::path top, std::size_t count, std::string name)
    : top_(std::move(top)), count_(count), name_(std::move(name)) {
  int fd = ::open(top_.c_str(), kFolderFlags);
  int error = fd < 0 ? errno : 0;
  for (std::size_t i = 0; fd >= 0 && i < count_; ++i) {
    const int next = ::mkdirat(fd, name_.c_str(), 0755) == 0 ? ::openat(fd, name_.c_str(), kFolderFlags) : -1;
    // Saved at once, since the close() that follows may overwrite errno.
    if (next < 0) error = errno;
    ::close(fd);
    fd = next;
  }
  if (fd >= 0) ::close(fd);
  if (error != 0) {
    failure_ = "cannot make a chain of folders of " + std::to_string(name_.size()) + "-byte names in " + top_.string() +
               ": " + std::strerror(error);
  }
}

LongChain::~LongChain() {
  // From the deepest folder up: the links in each, then the folder itself from its parent.
  std::vector<int> fds{::open(top_.c_str(), kFolderFlags)};
  while (fds.size() <= count_ && fds.back() >= 0) fds.push_back(::openat(fds.back(), name_.c_str(), kFolderFlags));
  // fds[k] is the folder at depth k and fds[0] is top_. A full chain of 3 gives four descriptors,
  // removed in the order 3, 2, 1; a shorter one ends in -1, which is skipped.
  for (std::size_t depth = fds.size() - 1; depth > 0; --depth) {
    if (fds[depth] >= 0) {
      // closedir() also closes the descriptor it was given, hence the duplicate: the original is
      // still needed for unlinkat().
      if (DIR* dir = ::fdopendir(::dup(fds[depth]))) {
        // Collected first, so that the folder does not change while it is being read.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
          const std::string_view n = e->d_name;
          if (n != "." && n != ".." && n != name_) names.emplace_back(n);
        }
        ::closedir(dir);
        for (const auto& n : names) ::unlinkat(fds[depth], n.c_str(), 0);
      }
      ::close(fds[depth]);
    }
    if (fds[depth - 1] >= 0) ::unlinkat(fds[depth - 1], name_.c_str(), AT_REMOVEDIR);
  }
  if (fds[0] >= 0) ::close(fds[0]);
}

std::filesystem::path LongChain::at(std::size_t depth) const { return top_ / down(depth); }

std::string LongChain::down(std::size_t levels) const {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out.append(i ? "/" : "").append(name_);
  return out;
}

void LongChain::link(std::size_t depth, const std::string& target, const std::string& link) const {
  const int fd = open_at(depth);
  const bool made = fd >= 0 && ::symlinkat(target.c_str(), fd, link.c_str()) == 0;
  if (fd >= 0) ::close(fd);
  if (!made) throw std::runtime_error("cannot make the link " + link + " in the chain of folders");
}

// The caller owns the returned descriptor and must close it; -1 means some step failed.
int LongChain::open_at(std::size_t depth) const {
  int fd = ::open(top_.c_str(), kFolderFlags);
  for (std::size_t i = 0; fd >= 0 && i < depth; ++i) {
    const int next = ::openat(fd, name_.c_str(), kFolderFlags);
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace tolvo::test
