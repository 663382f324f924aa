// Writing TOLVO.md. The old file is read once (bounded) for its user sections and replaced by a
// rename, so a crash or a full disk never leaves it half written, and an unreadable old file is
// left alone rather than overwritten with its user sections lost.

#include "agent/project_analyzer.hpp"
#include "agent/project_notes.hpp"

#include "base/file_system.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "tools/file_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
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
  std::optional<base::FileOwnership> keep;  // the old file's permission and owner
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
  e.keep = base::FileOwnership{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
  e.text = tools::read_text_file(source, notes::kNotesMaxBytes);
  return e;
}

}  // namespace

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
      // Always a new file renamed into place: a link planted at TOLVO.md is replaced, never
      // written through, and the old file stays whole until the rename.
      base::replace_by_rename(path, text, existing.keep);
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
