#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/timeout.hpp"
#include "support/process_probe.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

using namespace tolvo::base;
using tolvo::test::process_gone;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Captured {
  std::mutex mutex;
  std::string out, err;
};

ProcessOptions bash(const std::string& script, std::shared_ptr<Captured> cap) {
  ProcessOptions o;
  o.program = "bash";
  o.args = {"-c", script};
  o.on_output = [cap](OutputStream s, std::string_view bytes) {
    std::lock_guard lock(cap->mutex);
    (s == OutputStream::Stdout ? cap->out : cap->err).append(bytes);
  };
  return o;
}

ProcessResult run_sync(Runtime& rt, ProcessOptions o) {
  return asio::co_spawn(rt.executor(), run_process(std::move(o)), asio::use_future).get();
}

}  // namespace

TEST(Process, CapturesBothStreamsAndTheExitStatus) {
  Runtime rt(2, 2);
  auto cap = std::make_shared<Captured>();
  auto r = run_sync(rt, bash("echo out; echo err >&2; exit 3", cap));
  EXPECT_EQ(r.end, ProcessEnd::Exited);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(cap->out, "out\n");
  EXPECT_EQ(cap->err, "err\n");

  auto sig = run_sync(rt, bash("kill -9 $$", std::make_shared<Captured>()));
  EXPECT_EQ(sig.end, ProcessEnd::Signaled);
  EXPECT_EQ(sig.signal, 9);
}

TEST(Process, DrainsLargeOutputOnBothStreams) {
  Runtime rt(2, 2);
  auto cap = std::make_shared<Captured>();
  auto r = run_sync(rt, bash("head -c 3000000 /dev/zero | tr '\\0' a; head -c 2000000 /dev/zero | tr '\\0' b >&2", cap));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(cap->out.size(), 3000000u);
  EXPECT_EQ(cap->err.size(), 2000000u);
}

TEST(Process, ChildStartsClean) {
  Runtime rt(2, 2);
  // A descriptor of ours without close-on-exec must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  // An ignored signal must be back to its default in the child.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ign, &old);

  auto cap = std::make_shared<Captured>();
  std::string script = "read -t 1 line; echo \"stdin:$?:$line\"; "
                       "if [ -e /dev/fd/" + std::to_string(leaky) + " ]; then echo leaked; else echo clean; fi; "
                       "pwd; kill -INT $$; echo survived";
  auto o = bash(script, cap);
  o.cwd = "/tmp";
  auto r = run_sync(rt, std::move(o));
  ::sigaction(SIGINT, &old, nullptr);
  ::close(leaky);

  EXPECT_EQ(r.end, ProcessEnd::Signaled) << cap->out;
  EXPECT_EQ(r.signal, SIGINT);
  EXPECT_EQ(cap->out.substr(0, 7), "stdin:1") << "stdin is /dev/null: read sees end of file";
  EXPECT_NE(cap->out.find("clean\n"), std::string::npos) << cap->out;
  EXPECT_NE(cap->out.find("/tmp\n"), std::string::npos) << cap->out;
  EXPECT_EQ(cap->out.find("survived"), std::string::npos);
}

TEST(Process, OwnProcessGroup) {
  if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc";
  Runtime rt(2, 2);
  auto cap = std::make_shared<Captured>();
  auto r = run_sync(rt, bash("read -r -a f < /proc/$$/stat; echo \"$$ ${f[4]}\"", cap));
  EXPECT_EQ(r.exit_code, 0);
  auto space = cap->out.find(' ');
  ASSERT_NE(space, std::string::npos);
  EXPECT_EQ(cap->out.substr(0, space) + "\n", cap->out.substr(space + 1));
}

TEST(Process, TimeOutKillsTheWholeGroup) {
  Runtime rt(2, 2);
  auto cap = std::make_shared<Captured>();
  auto o = bash("sleep 1000 & echo $!; wait", cap);
  o.timeout = 300ms;
  auto r = run_sync(rt, std::move(o));
  EXPECT_EQ(r.end, ProcessEnd::TimedOut);
  pid_t grandchild = std::stoi(cap->out);
  EXPECT_TRUE(process_gone(grandchild));
}

TEST(Process, CancellationFromTokenAndFromALosingTimeoutBranch) {
  Runtime rt(2, 2);
  {
    CancellationToken token;
    auto cap = std::make_shared<Captured>();
    auto o = bash("echo ready; sleep 1000", cap);
    o.cancel = token;
    o.on_output = [token](OutputStream, std::string_view) { token.cancel(); };
    EXPECT_EQ(run_sync(rt, std::move(o)).end, ProcessEnd::Cancelled);
  }
  {
    auto cap = std::make_shared<Captured>();
    auto o = bash("sleep 1000 & echo $!; wait", cap);
    auto timed = asio::co_spawn(rt.executor(), with_timeout(run_process(std::move(o)), 300ms), asio::use_future).get();
    EXPECT_FALSE(timed.has_value());
    EXPECT_TRUE(process_gone(std::stoi(cap->out)));
  }
}

TEST(Process, StartFailures) {
  Runtime rt(2, 2);
  ProcessOptions missing;
  missing.program = "tolvo-no-such-program";
  try {
    run_sync(rt, std::move(missing));
    FAIL();
  } catch (const ProcessError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_STREQ(e.what(), "No such file or directory");
  }
  auto o = bash("true", std::make_shared<Captured>());
  o.cwd = "/nonexistent-folder-for-tolvo";
  EXPECT_THROW(run_sync(rt, std::move(o)), ProcessError);
}

TEST(Process, FindProgramUsesAbsolutePathEntriesOnly) {
  char tmpl[] = "/tmp/tolvo-path-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  fs::create_directory(dir / "bin");
  std::ofstream(dir / "bin" / "tolvo-tool") << "#!/bin/sh\n";
  fs::permissions(dir / "bin" / "tolvo-tool", fs::perms::owner_all);
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  auto old_cwd = fs::current_path();
  fs::current_path(dir);
  ::setenv("PATH", "bin:/usr/bin", 1);
  EXPECT_FALSE(find_program("tolvo-tool").has_value());
  ::setenv("PATH", (dir / "bin").c_str(), 1);
  EXPECT_EQ(find_program("tolvo-tool"), (dir / "bin" / "tolvo-tool").string());
  ::setenv("PATH", old_path.c_str(), 1);
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}
