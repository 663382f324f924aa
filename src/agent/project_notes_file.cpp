// Writing TOLVO.md. The old file is read once (bounded) for its user sections and replaced by a
// rename, so a crash or a full disk never leaves it half written, and an unreadable old file is
// left alone rather than overwritten with its user sections lost.

#include "agent/project_analyzer.hpp"
#include "agent/project_notes.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "tools/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>

namespace tolvo::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "tolvo_agent::project_analyzer";

[[noreturn]] void throw_errno(int code) { throw std::system_error(code, std::generic_category()); }

// True when `target` lies inside `dir` once both are resolved.
bool resolves_inside(const fs::path& target, const fs::path& dir) {
  std::error_code ec;
  fs::path t = fs::canonical(target, ec);
  if (ec) return false;
  fs::path d = fs::canonical(dir, ec);
  if (ec) return false;
  auto [d_end, t_it] = std::mismatch(d.begin(), d.end(), t.begin(), t.end());
  return d_end == d.end();
}

struct Existing {
  std::optional<std::string> text;  // the old content, when there is one to merge
  std::optional<notes::FileOwnership> keep;  // the old file's permission and owner
};

// What is at dir/TOLVO.md now. Throws when something is there that cannot be read, so that the
// caller leaves it in place.
Existing inspect_existing(const fs::path& dir, const fs::path& path) {
  Existing e;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return e;
    throw_errno(errno);
  }
  fs::path source = path;
  if (S_ISLNK(st.st_mode)) {
    // The link itself is replaced by the new file. Its target is read for user sections only
    // when it stays inside the project; a link pointing elsewhere contributes nothing.
    struct stat target;
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode) || !resolves_inside(path, dir)) return e;
    st = target;
    source = fs::canonical(path);
  }
  if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) throw_errno(EINVAL);
  e.keep = notes::FileOwnership{static_cast<unsigned>(st.st_mode & 07777), st.st_uid, st.st_gid};
  e.text = tools::read_text_file(source, notes::kNotesMaxBytes);
  return e;
}

}  // namespace

namespace notes {

void replace_file(const fs::path& dir, std::string_view name, std::string_view data, std::optional<FileOwnership> keep) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    std::string leaf(1, '.');
    leaf.append(name);
    leaf.append(suffix);
    tmp = dir / leaf;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno != EEXIST) throw_errno(errno);
  }
  if (fd < 0) throw_errno(EEXIST);
  auto fail = [&](int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    throw_errno(code);
  };
  // A replaced file keeps its permission and, where allowed, its owner; a new one gets 0666
  // less the umask from open.
  if (keep) {
    [[maybe_unused]] int ignored = ::fchown(fd, keep->uid, keep->gid);
    if (::fchmod(fd, static_cast<mode_t>(keep->mode)) != 0) fail(errno);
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
  if (::rename(tmp.c_str(), (dir / name).c_str()) != 0) fail(errno);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace notes

asio::awaitable<void> ProjectAnalyzer::generate_tolvo_md(ProjectAnalysis analysis) const {
  fs::path dir = working_dir_;
  auto work = [dir, analysis = std::move(analysis)]() -> std::exception_ptr {
    fs::path path = dir / "TOLVO.md";
    try {
      std::string text = format_tolvo_md(analysis);
      Existing existing = inspect_existing(dir, path);
      if (existing.text) {
        base::log_info(kLogTarget, "TOLVO.md exists, performing incremental update");
        text = merge_with_existing(text, *existing.text);
      }
      notes::replace_file(dir, "TOLVO.md", text, existing.keep);
      base::log_info(kLogTarget, "Generated TOLVO.md at " + base::utf8_lossy(path.native()));
      return nullptr;
    } catch (const std::exception&) {
      return std::make_exception_ptr(ProjectError::write_failed(std::current_exception()));
    }
  };
  std::exception_ptr failure = co_await base::blocking(std::move(work));
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tolvo::agent
