#include "support/bash_probe.hpp"

#include "base/process.hpp"
#include "support/unprivileged.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvo::test {

namespace {

// "NAME=value" of this process's own variable, empty when it has none.
std::string passed_on(const char* name) {
  const char* value = std::getenv(name);
  return std::string(name) + "=" + (value ? value : "");
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string run_bash_probe(const std::filesystem::path& dir, const std::filesystem::path& home,
                           const std::string& command, const std::string& x) {
  const auto bash = base::find_program("bash");
  if (!bash) return "";
  // The command goes to bash as an argument and its environment is made here, so no quoting can
  // go wrong and nothing is set in this process's own environment. All of it is made before the
  // fork: a child of a process with threads calls only what is safe there.
  std::vector<std::string> args = {*bash, "-c", command};
  std::vector<std::string> env = {"HOME=" + home.string(),   passed_on("PATH"),    "X=" + x,
                                  "GIT_CONFIG_NOSYSTEM=1",   "GIT_AUTHOR_NAME=a",  "GIT_AUTHOR_EMAIL=a@b",
                                  "GIT_COMMITTER_NAME=a",    "GIT_COMMITTER_EMAIL=a@b"};
  const std::vector<char*> argv = pointers(args);
  const std::vector<char*> envp = pointers(env);
  const std::string folder = dir.string();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = null_fd < 0 ? -1 : ::fork();
  if (pid == 0) {
    if (::dup2(null_fd, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(null_fd, 2) < 0 || ::chdir(folder.c_str()) != 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  if (null_fd >= 0) ::close(null_fd);
  std::string text;
  if (pid > 0) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(out[0]);
  return text;
}

std::string run_bash_probe_unprivileged(const std::filesystem::path& owned, const std::filesystem::path& dir,
                                        const std::filesystem::path& home, const std::string& command) {
  const auto uid = unprivileged_uid();
  const auto gid = unprivileged_gid();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(owned)) {
    if (::lchown(entry.path().c_str(), uid, gid) != 0) return "chown failed";
  }
  if (::chown(owned.c_str(), uid, gid) != 0) return "chown failed";
  return run_unprivileged([&] { return run_bash_probe(dir, home, command); });
}

}  // namespace tolvo::test
