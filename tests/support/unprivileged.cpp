/*
 * Runs a check as an ordinary user even when the tests run as root, where permission checks would
 * prove little. As root it forks, drops privileges in the child and returns the child's string
 * through a pipe; otherwise it calls the check directly. The search for a usable temporary folder
 * relies on the same mechanism.
 */
#include "support/unprivileged.hpp"

#include <exception>
#include <optional>
#include <system_error>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvo::test {

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// Whether the unprivileged user can search the folder and every folder on the way to it.
bool reaches(const fs::path& dir) {
  // A "child failed: ..." result also differs from "yes", so a failed probe counts as unreachable.
  return run_unprivileged([&] { return std::string(::access(dir.c_str(), X_OK) == 0 ? "yes" : "no"); }) == "yes";
}

std::optional<fs::path> reachable_base() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (::geteuid() != 0) return ec ? std::nullopt : std::optional<fs::path>(tmp);  // the check runs as ourselves
  for (const fs::path& dir : {tmp, fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/dev/shm")}) {
    if (!dir.empty() && fs::is_directory(dir, ec) && reaches(dir)) return dir;
  }
  return std::nullopt;
}

}  // namespace

uid_t unprivileged_uid() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }
gid_t unprivileged_gid() { return ::geteuid() == 0 ? static_cast<gid_t>(kNobody) : ::getegid(); }

std::string run_unprivileged(const std::function<std::string()>& check) {
  if (::geteuid() != 0) return check();
  int fds[2];
  if (::pipe(fds) != 0) return "child failed: pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "child failed: fork";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    // The order matters: after setuid() the process no longer has the right to change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      out = "child failed: cannot drop privileges";
    } else {
      try {
        out = check();
      } catch (const std::exception& e) {
        // An exception becomes text, so it must not unwind into the child's copy of the test
        // runner.
        out = std::string("child failed: ") + e.what();
      }
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Read to the end before waitpid(): a child with more output than the pipe holds would block in
  // write() and never exit.
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: status " + std::to_string(status);
  return got;
}

fs::path unprivileged_temp_base() {
  if (auto base = reachable_base()) return *base;
  return fs::temp_directory_path();
}

std::string unprivileged_skip_reason() {
  if (reachable_base()) return "";
  return "no temporary folder here (TMPDIR, /tmp, /var/tmp, /dev/shm) is within reach of uid " +
         std::to_string(unprivileged_uid());
}

}  // namespace tolvo::test
