// A host that runs in a terminal, as a program started from the user's shell does: the commands
// it runs must not reach that terminal (read the user's keys, type into the user's shell, take
// the foreground).

#include "base/process.hpp"
#include "base/process_tree.hpp"
#include "base/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

using namespace tolvo::base;
namespace fs = std::filesystem;

namespace {

// What a command can see of a terminal: whether /dev/tty opens, which of its descriptors are
// terminals or the host's terminal itself, its controlling terminal and session (from /proc,
// where there is one), and that controlling terminal again once it has opened the host's
// terminal by name.
constexpr const char* kLook = R"sh(tty=$1
if { : <> /dev/tty; } 2> /dev/null; then echo "dev-tty open"; else echo "dev-tty refused"; fi
for fd in 0 1 2 3 4 5 6 7 8 9; do [ -t $fd ] && echo "fd $fd terminal"; done
if [ -r /proc/$$/stat ]; then
  for f in /proc/$$/fd/*; do [ "$(readlink "$f")" = "$tty" ] && echo "holds $f"; done
  read -r -a s < /proc/$$/stat; echo "ctty ${s[6]}"; echo "session ${s[5]}"
  { : <> "$tty"; } 2> /dev/null && read -r -a s < /proc/$$/stat && echo "ctty by name ${s[6]}"
fi
)sh";

// The rest of the first line of `out` that begins with `key` and a space; nullopt when none does.
std::optional<std::string> value(const std::string& out, const std::string& key) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// Runs, in a forked host whose controlling terminal (and standard input, output and error) is the
// slave side of a new pseudo-terminal, the look above through the engine. Its first line is the
// host's own view ("host <session> <ctty>", or "skip <reason>"), then the command's output.
std::string look_from_a_terminal_host(bool portable) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY));
  if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return "skip no pseudo-terminal here";
  const char* slave_name = ::ptsname(master.get());
  if (!slave_name) return "skip no pseudo-terminal here";
  const std::string slave = slave_name;
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  int fds[2];
  if (::pipe(fds) != 0) return "skip no pipe";
  UniqueFd result_r(fds[0]), result_w(fds[1]);

  const pid_t host = ::fork();
  if (host == 0) {
    auto say = [&](const std::string& text) {
      [[maybe_unused]] auto n = ::write(result_w.get(), text.data(), text.size());
    };
    // Becomes what a login shell's child is: a session whose controlling terminal is the slave.
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);
#if defined(TIOCSCTTY)
    if (tty >= 0) ::ioctl(tty, TIOCSCTTY, 0);
#endif
    const int own = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0 || own < 0) {
      say("skip the pseudo-terminal did not become the host's controlling terminal\n");
      ::_exit(0);
    }
    ::close(own);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    say("host " + std::to_string(::getsid(0)) + "\n");
    detail::use_portable_containment(portable);
    ProcessOptions o;
    o.program = "bash";
    o.args = {"-c", kLook, "look", slave};
    o.env = {{"PATH", path}};
    try {
      say(run_process_blocking(std::move(o), 1 << 16).second);
    } catch (const std::exception& e) {
      say(std::string("failed ") + e.what() + "\n");
    }
    ::_exit(0);
  }
  result_w.reset();
  if (host < 0) return "skip no fork";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(result_r.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::waitpid(host, nullptr, 0);
  return out;
}

}  // namespace

TEST(ProcessTerminal, ACommandCannotReachTheHostsTerminal) {
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "process group" : "supervised");
    const std::string out = look_from_a_terminal_host(portable);
    if (auto reason = value(out, "skip")) GTEST_SKIP() << *reason;
    const auto host_session = value(out, "host");
    ASSERT_TRUE(host_session) << out;
    // The host itself has the terminal (it opened /dev/tty): the command is what lost it.
    EXPECT_EQ(value(out, "dev-tty"), "refused") << out;
    EXPECT_FALSE(value(out, "fd")) << out;
    if (!value(out, "ctty")) continue;  // no /proc to tell more
    EXPECT_FALSE(value(out, "holds")) << out;
    EXPECT_EQ(value(out, "ctty"), "0") << out;
    EXPECT_NE(value(out, "session"), host_session) << out;
    // The host's terminal opened by its name does not become the command's own either.
    EXPECT_EQ(value(out, "ctty by name").value_or("0"), "0") << out;
  }
}
