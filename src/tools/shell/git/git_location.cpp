#include "tools/shell/git/git_location.hpp"

#include "base/file_system.hpp"
#include "base/unique_fd.hpp"
#include "tools/shell/git/git_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolvo::tools {
namespace fs = std::filesystem;
namespace {

// Folders above the command's folder searched for a repository: far past any real nesting.
constexpr int kMaxSearchDepth = 256;
// A ".git" file or a "commondir" holds one path.
constexpr std::size_t kMaxPointerBytes = 4096;

enum class Answer : std::uint8_t { Yes, No, Unknown };

// git's check that HEAD is a ref: a link into "refs/", "ref: refs/..." or an object name.
bool valid_head(const fs::path& head) {
  struct stat st;
  if (::lstat(head.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char target[256];
    const ssize_t n = ::readlink(head.c_str(), target, sizeof target - 1);
    return n >= 5 && std::memcmp(target, "refs/", 5) == 0;
  }
  // git reads no more than this of it, whatever its size.
  char bytes[255];
  std::size_t got = 0;
  try {
    base::UniqueFd file(base::open_regular_file(head));
    while (got < sizeof bytes) {
      const ssize_t n = ::read(file.get(), bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  } catch (const std::exception&) {
    return false;
  }
  // git reads the text up to a NUL byte.
  const std::string_view text(bytes, std::find(bytes, bytes + got, '\0') - bytes);
  std::string_view rest = text;
  if (rest.starts_with("ref:")) {
    rest.remove_prefix(4);
    while (!rest.empty() && is_git_space(rest.front())) rest.remove_prefix(1);
    if (rest.starts_with("refs/")) return true;
  }
  return text.size() >= 40 && is_hex(std::string_view(text).substr(0, 40));
}

// Whether a folder is a git folder as git checks one (HEAD, objects/ and refs/, the last two in
// the folder its "commondir" names); sets the common folder (real) when it is.
Answer git_folder(const fs::path& dir, fs::path& common) {
  if (!valid_head(dir / "HEAD")) return Answer::No;
  fs::path shared = dir;
  struct stat st;
  if (::stat((dir / "commondir").c_str(), &st) == 0) {
    std::string text;
    if (read_git_file(dir / "commondir", kMaxPointerBytes, text) != GitRead::Ok) return Answer::Unknown;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return Answer::Unknown;
    fs::path target = text;
    shared = real_path(target.is_absolute() ? target : dir / target);
    if (shared.empty()) return Answer::Unknown;
  }
  if (::access((shared / "objects").c_str(), X_OK) != 0 || ::access((shared / "refs").c_str(), X_OK) != 0) {
    return Answer::No;
  }
  common = real_path(shared);
  return common.empty() ? Answer::Unknown : Answer::Yes;
}

// A ".git" file's "gitdir: <path>", taken from `dir` when relative; empty when git would refuse it.
fs::path git_file_target(const fs::path& file, const fs::path& dir) {
  std::string text;
  if (read_git_file(file, kMaxPointerBytes, text) != GitRead::Ok || !text.starts_with("gitdir: ")) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() < 9) return {};
  fs::path target = text.substr(8);
  return target.is_absolute() ? target : dir / target;
}

}  // namespace

GitLocation locate_git_repository(const fs::path& folder) {
  GitLocation unknown;
  unknown.known = false;
  // A relative folder would be looked up from the host's own.
  if (!folder.is_absolute()) return unknown;
  fs::path dir = real_path(folder);
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0) return unknown;
  const dev_t device = st.st_dev;
  for (int depth = 0; depth < kMaxSearchDepth; ++depth) {
    const fs::path dot = dir / ".git";
    struct stat dst;
    if (::stat(dot.c_str(), &dst) == 0) {
      GitLocation found;
      found.top = dir;
      if (S_ISREG(dst.st_mode)) {
        // git refuses a ".git" file that names no repository rather than looking further.
        const fs::path target = git_file_target(dot, dir);
        if (target.empty() || git_folder(target, found.common_dir) != Answer::Yes) return unknown;
        found.git_dir = real_path(target);
        return found.git_dir.empty() ? unknown : found;
      }
      switch (git_folder(dot, found.common_dir)) {
        case Answer::Yes:
          found.git_dir = real_path(dot);
          return found.git_dir.empty() ? unknown : found;
        case Answer::Unknown: return unknown;
        case Answer::No: break;  // git passes over a ".git" folder that is no repository
      }
    }
    // A folder that is itself a repository is a bare one, with no work tree.
    GitLocation bare;
    switch (git_folder(dir, bare.common_dir)) {
      case Answer::Yes: bare.git_dir = dir; return bare;
      case Answer::Unknown: return unknown;
      case Answer::No: break;
    }
    if (!dir.has_relative_path()) return {};
    dir = dir.parent_path();
    // git stops at a mount point.
    if (::stat(dir.c_str(), &st) != 0) return unknown;
    if (st.st_dev != device) return {};
  }
  return unknown;
}

}  // namespace tolvo::tools
