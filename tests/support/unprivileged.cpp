#include "support/unprivileged.hpp"

#include <exception>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvo::test {

namespace {
constexpr uid_t kNobody = 65534;
}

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
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      out = "child failed: cannot drop privileges";
    } else {
      try {
        out = check();
      } catch (const std::exception& e) {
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

}  // namespace tolvo::test
