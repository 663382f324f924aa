#include "base/process.hpp"
#include "base/process_tree.hpp"
#include "base/runtime.hpp"
#include "base/strand_race.hpp"
#include "base/timeout.hpp"
#include "support/growing_limit.hpp"
#include "support/process_probe.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <variant>

using namespace tolvo::base;
using tolvo::test::holds_within;
using tolvo::test::process_gone;
using tolvo::test::within_growing_limit;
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

  std::string script = "read -t 1 line; echo \"stdin:$?:$line\"; "
                       "if [ -e /dev/fd/" + std::to_string(leaky) + " ]; then echo leaked; else echo clean; fi; "
                       "pwd; kill -INT $$; echo survived";
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "process group" : "supervised");
    detail::use_portable_containment(portable);
    auto cap = std::make_shared<Captured>();
    auto o = bash(script, cap);
    o.cwd = "/tmp";
    auto r = run_sync(rt, std::move(o));
    detail::use_portable_containment(false);

    EXPECT_EQ(r.end, ProcessEnd::Signaled) << cap->out;
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(cap->out.substr(0, 7), "stdin:1") << "stdin is /dev/null: read sees end of file";
    EXPECT_NE(cap->out.find("clean\n"), std::string::npos) << cap->out;
    EXPECT_NE(cap->out.find("/tmp\n"), std::string::npos) << cap->out;
    EXPECT_EQ(cap->out.find("survived"), std::string::npos);
  }
  ::sigaction(SIGINT, &old, nullptr);
  ::close(leaky);
}

TEST(Process, OwnProcessGroup) {
  if (!fs::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc";
  Runtime rt(2, 2);
  // Its own group, never ours: led by the command itself, or on Linux by its supervisor.
  for (bool portable : {false, true}) {
    detail::use_portable_containment(portable);
    auto cap = std::make_shared<Captured>();
    auto r = run_sync(rt, bash("read -r -a f < /proc/$$/stat; echo \"$$ ${f[3]} ${f[4]}\"", cap));
    detail::use_portable_containment(false);
    EXPECT_EQ(r.exit_code, 0);
    std::istringstream in(cap->out);
    long pid = 0, ppid = 0, pgid = 0;
    in >> pid >> ppid >> pgid;
    EXPECT_NE(pgid, static_cast<long>(::getpgrp()));
#if defined(__linux__)
    EXPECT_EQ(pgid, portable ? pid : ppid) << cap->out;
#else
    EXPECT_EQ(pgid, pid) << cap->out;
#endif
  }
}

namespace {

// Runs a command that leaves a job behind, ending with the job's pid on standard output; nullopt
// when its time-out passed before the command had exited.
std::optional<pid_t> leave_behind(Runtime& rt, const std::string& script, ProcessOptions extra = {}) {
  auto cap = std::make_shared<Captured>();
  auto o = bash(script, cap);
  o.cwd = extra.cwd;
  o.timeout = extra.timeout;
  o.cancel = extra.cancel;
  auto r = run_sync(rt, std::move(o));
  if (r.end == ProcessEnd::TimedOut && extra.timeout) return std::nullopt;
  EXPECT_EQ(r.end, ProcessEnd::Exited) << script;
  EXPECT_EQ(r.exit_code, 0) << script;
  std::string out = cap->out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  auto nl = out.rfind('\n');
  return static_cast<pid_t>(std::stol(nl == std::string::npos ? out : out.substr(nl + 1)));
}

bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace

// The call returns once the shell has exited: background jobs keep running, holding the pipes
// or not, and are killed at the time-out, on cancellation or at shutdown, wherever they went.
TEST(Process, LeftoversRunOnUntilTimeOutCancellationOrShutdown) {
#if !defined(__linux__)
  GTEST_SKIP() << "escaping the process group is contained on Linux only";
#endif
  const std::string jobs[] = {
      "sleep 300 & echo $!",                                        // keeps standard output
      "sleep 300 > /dev/null & echo $!",                            // keeps standard error
      "setsid sleep 300 > /dev/null 2>&1 & echo $!",                // left the group
      // double fork into a new session
      "(setsid sh -c 'sleep 300 > /dev/null 2>&1 & echo $! > pid' &); while [ ! -s pid ]; do sleep 0.01; done; cat pid",
      "setsid sh -c 'exec 0<&- 1>&- 2>&-; sleep 300' & echo $!",    // daemon-like
  };
  std::string tmpl = (fs::temp_directory_path() / "tolvo-leftovers-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  for (const auto& script : jobs) {
    fs::remove(fs::path(tmpl) / "pid");
    Runtime rt(2, 2);
    CancellationToken token;
    ProcessOptions with_token;
    with_token.cancel = token;
    with_token.cwd = tmpl;
    pid_t by_token = *leave_behind(rt, script, with_token);
    // The job must outlive the command that started it, and die at the time-out: one that passed
    // before the command had exited is tried again with a longer one.
    pid_t by_timeout = 0;
    std::chrono::milliseconds timeout{};
    EXPECT_TRUE(within_growing_limit(1500ms, [&](std::chrono::milliseconds limit) {
      timeout = limit;
      ProcessOptions with_timeout;
      with_timeout.timeout = limit;
      with_timeout.cwd = tmpl;
      fs::remove(fs::path(tmpl) / "pid");
      std::optional<pid_t> job = leave_behind(rt, script, with_timeout);
      if (job) by_timeout = *job;
      return job.has_value();
    })) << script;
    ProcessOptions plain;
    plain.cwd = tmpl;
    fs::remove(fs::path(tmpl) / "pid");
    pid_t by_shutdown = *leave_behind(rt, script, plain);
    EXPECT_TRUE(alive(by_token)) << script;
    EXPECT_TRUE(alive(by_shutdown)) << script;
    token.cancel();
    EXPECT_TRUE(process_gone(by_token)) << script;
    EXPECT_TRUE(holds_within([&] { return !alive(by_timeout); },
                             std::chrono::ceil<std::chrono::seconds>(timeout) + std::chrono::seconds(10)))
        << script;
    rt.shutdown();
    EXPECT_TRUE(process_gone(by_shutdown)) << script;
  }
  fs::remove_all(tmpl);
}

// Whoever waits for the scope given with the call waits until the leftovers are gone; a closed
// scope counts nothing and the command runs all the same.
TEST(Process, AScopeCountsTheLeftoversUntilTheyAreGone) {
  Runtime rt(2, 2);
  auto scope = std::make_shared<TaskScope>();
  CancellationToken token;
  auto cap = std::make_shared<Captured>();
  auto o = bash("sleep 300 > /dev/null 2>&1 & echo $!", cap);
  o.cancel = token;
  o.scope = scope;
  auto r = run_sync(rt, std::move(o));
  ASSERT_EQ(r.end, ProcessEnd::Exited);
  const auto job = static_cast<pid_t>(std::stol(cap->out));
  EXPECT_TRUE(alive(job));
  EXPECT_EQ(scope->size(), 1u);
  token.cancel();
  ASSERT_TRUE(scope->wait_for(60s));
  EXPECT_FALSE(alive(job)) << "the scope emptied before the job was gone";

  scope->close();
  auto closed_cap = std::make_shared<Captured>();
  auto closed = bash("echo ran", closed_cap);
  closed.scope = scope;
  EXPECT_EQ(run_sync(rt, std::move(closed)).exit_code, 0);
  EXPECT_EQ(closed_cap->out, "ran\n");
  EXPECT_EQ(scope->size(), 0u);
}

#if defined(__linux__)
using tolvo::test::AsSubreaper;
using tolvo::test::our_children;

// What the kill leaves as zombies is reaped by the supervisor before it goes: nothing is handed
// on to init (here: to the test, made the subreaper that would inherit it).
TEST(Process, TheSupervisorReapsWhatItsKillLeavesBeforeItEnds) {
  AsSubreaper subreaper;
  ASSERT_TRUE(subreaper.ok);
  const auto before = our_children();
  Runtime rt(2, 2);
  const std::string scripts[] = {
      "for i in $(seq 1 16); do sleep 300 & done; echo ready; sleep 300",
      "for i in $(seq 1 8); do (sleep 300 &); setsid sleep 300 & done; echo ready; sleep 300",
      // The command stops its supervisor first: it is woken to reap.
      "for i in $(seq 1 8); do sleep 300 & done; kill -STOP $PPID; echo ready; sleep 300",
  };
  for (const auto& script : scripts) {
    CancellationToken token;
    auto o = bash(script, std::make_shared<Captured>());
    o.cancel = token;
    // Cancelled once everything is started.
    o.on_output = [token](OutputStream, std::string_view bytes) mutable {
      if (bytes.find("ready") != std::string_view::npos) token.cancel();
    };
    auto r = run_sync(rt, std::move(o));
    EXPECT_EQ(r.end, ProcessEnd::Cancelled) << script;
    std::set<pid_t> handed_on;
    for (pid_t p : our_children()) {
      if (!before.count(p)) handed_on.insert(p);
    }
    EXPECT_TRUE(handed_on.empty()) << script << ": " << handed_on.size() << " handed on";
    for (pid_t p : handed_on) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
}

// A command that kills its supervisor hands what the supervisor held to init (here: to the test,
// made the subreaper that would inherit it). The command's mark finds it there, however the
// supervisor went and whenever: before the shell exits, or killed by a job after it did.
TEST(Process, WhatAKilledSupervisorHeldIsKilledWhereverItWent) {
  AsSubreaper subreaper;
  ASSERT_TRUE(subreaper.ok);
  const auto before = our_children();
  tolvo::test::TempDir dir;
  Runtime rt(2, 2);
  const std::string job = "setsid sh -c 'echo $$ > pid; exec sleep 600' & while [ ! -s pid ]; do sleep 0.01; done; ";
  const std::string scripts[] = {
      job + "kill -9 $PPID; echo started",
      job + "kill -TERM $PPID; echo started",
      job + "kill -9 0",  // the whole group: supervisor, shell and all
      job + "(while kill -0 $$ 2>/dev/null; do sleep 0.01; done; kill -9 $PPID) > /dev/null 2>&1 & echo started",
      "(setsid sh -c 'echo $$ > pid; exec sleep 600' &); while [ ! -s pid ]; do sleep 0.01; done; kill -9 $PPID",
      "nohup setsid sh -c 'echo $$ > pid; exec sleep 600' > /dev/null 2>&1 & disown; "
      "while [ ! -s pid ]; do sleep 0.01; done; kill -STOP $PPID; kill -9 $PPID",
  };
  for (const auto& script : scripts) {
    fs::remove(dir / "pid");
    CancellationToken token;
    auto o = bash(script, std::make_shared<Captured>());
    o.cwd = dir.path();
    o.cancel = token;
    run_sync(rt, std::move(o));
    std::ifstream in(dir / "pid");
    pid_t job_pid = 0;
    ASSERT_TRUE(in >> job_pid) << script;
    EXPECT_TRUE(process_gone(job_pid)) << script;
    token.cancel();
  }
  rt.shutdown();
  // Whatever came to the test is dead: reaped here, as init would.
  for (pid_t p : our_children()) {
    if (before.count(p)) continue;
    EXPECT_TRUE(process_gone(p)) << p;
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
}
#endif

TEST(Process, PortableContainmentKillsTheGroup) {
  Runtime rt(2, 2);
  detail::use_portable_containment(true);
  CancellationToken token;
  ProcessOptions o;
  o.cancel = token;
  pid_t job = *leave_behind(rt, "sleep 300 & echo $!", o);
  pid_t quiet = *leave_behind(rt, "sleep 300 > /dev/null 2>&1 & echo $!", o);
  detail::use_portable_containment(false);
  EXPECT_TRUE(alive(job));
  EXPECT_TRUE(alive(quiet));
  token.cancel();
  EXPECT_TRUE(process_gone(job));
  EXPECT_TRUE(process_gone(quiet));
}

// The child gets the given environment and nothing of the process's own (which the host may be
// changing on another thread); PATH and TMPDIR in it are the ones used.
TEST(Process, TheChildsEnvironmentIsTheGivenOne) {
  Runtime rt(2, 2);
  ::setenv("TOLVO_TEST_SECRET", "s3cr3t", 1);
  for (bool portable : {false, true}) {
    detail::use_portable_containment(portable);
    auto cap = std::make_shared<Captured>();
    auto o = bash("echo \"${TOLVO_TEST_SECRET-unset} $TOLVO_TEST_KEPT\"; tr '\\0' '\\n' < /proc/$$/environ | grep -c s3cr3t", cap);
    o.env = {{"TOLVO_TEST_KEPT", "kept"}, {"PATH", "/usr/bin:/bin"}};
    run_sync(rt, std::move(o));
    detail::use_portable_containment(false);
    EXPECT_EQ(cap->out, "unset kept\n0\n") << portable;
  }
  ::unsetenv("TOLVO_TEST_SECRET");
  // A program is looked up in the given PATH only.
  ProcessOptions elsewhere;
  elsewhere.program = "bash";
  elsewhere.env = {{"PATH", "/nonexistent"}};
  EXPECT_THROW(run_sync(rt, std::move(elsewhere)), ProcessError);
}

// The private folder is made under the TMPDIR of the child's environment (the run's snapshot),
// else under /tmp; never under the TMPDIR this process happens to have.
TEST(Process, ConfinedWritesReachOnlyTheirOwnTemporaryFolder) {
  if (!write_confinement_available()) {
    GTEST_SKIP() << "this kernel offers no Landlock: confined writes cannot be enforced here";
  }
  Runtime rt(2, 2);
  std::string tmpl = (fs::temp_directory_path() / "tolvo-confined-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path base = tmpl;
  const fs::path wd = base / "work";  // beside the command's own folder when TMPDIR is `base`
  fs::create_directory(wd);
  std::ofstream(wd / "kept.txt") << "original";
  struct Case {
    std::string script;
    int exit_code;
    std::string out;
  } cases[] = {
      {"echo x > kept.txt", 1, ""},
      {"rm -f kept.txt", 1, ""},
      {"touch new.txt", 1, ""},
      {"mkdir sub", 1, ""},
      {"ln -s kept.txt link", 1, ""},
      {"truncate -s 0 kept.txt", 1, ""},
      {"mv kept.txt moved.txt", 1, ""},
      {"python3 -c \"open('kept.txt','w')\" 2>/dev/null", 1, ""},
      {"echo fine > /dev/null && echo ok", 0, "ok\n"},
      {"echo to-err > /dev/stderr && echo ok > /dev/stdout", 0, "ok\n"},
      {"echo x > \"$TMPDIR/f\" && mkdir \"$TMPDIR/d\" && cat \"$TMPDIR/f\"", 0, "x\n"},
      {"echo x > ../beside.txt", 1, ""},
      {"cat kept.txt", 0, "original"},
      {"cat <<EOF\nheredoc\nEOF", 0, "heredoc\n"},
  };
  for (std::optional<fs::path> given : {std::optional<fs::path>(), std::optional<fs::path>(base)}) {
    SCOPED_TRACE(given ? "TMPDIR " + given->string() : "no TMPDIR");
    const fs::path parent = given ? *given : fs::path("/tmp");
    std::string tmpdir;
    for (const auto& c : cases) {
      auto cap = std::make_shared<Captured>();
      auto o = bash(c.script + "\ncode=$?; echo \"$TMPDIR\" >&2; exit $code", cap);
      o.cwd = wd.string();
      o.confine_writes = true;
      if (given) o.env["TMPDIR"] = given->string();
      auto r = run_sync(rt, std::move(o));
      EXPECT_EQ(r.exit_code == 0 ? 0 : 1, c.exit_code) << c.script << "\n" << cap->err;
      EXPECT_EQ(cap->out, c.out) << c.script;
      tmpdir = cap->err.substr(cap->err.rfind('\n', cap->err.size() - 2) + 1);
      tmpdir.pop_back();
      EXPECT_EQ(fs::path(tmpdir).filename().string().rfind("tolvo-cmd-", 0), 0u) << tmpdir;
      EXPECT_TRUE(fs::equivalent(fs::path(tmpdir).parent_path(), parent)) << tmpdir;
    }
    EXPECT_FALSE(fs::exists(tmpdir)) << "the private folder goes with the command";
  }
  std::ifstream kept(wd / "kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(wd), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(base), fs::directory_iterator()), 1) << "only work/ is left";
  fs::remove_all(base);
}

TEST(Process, TimeOutKillsTheWholeGroup) {
  Runtime rt(2, 2);
  // The time-out counts from the start: one that passes before the job's pid is out is tried
  // again with a longer one.
  EXPECT_TRUE(within_growing_limit(300ms, [&](std::chrono::milliseconds limit) {
    auto cap = std::make_shared<Captured>();
    auto o = bash("sleep 1000 & echo $!; wait", cap);
    o.timeout = limit;
    auto r = run_sync(rt, std::move(o));
    EXPECT_EQ(r.end, ProcessEnd::TimedOut);
    if (cap->out.find('\n') == std::string::npos) return false;
    EXPECT_TRUE(process_gone(std::stoi(cap->out)));
    return true;
  }));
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
    // The other branch's clock starts once the job's pid is out; the process loses the race and
    // hears of it through its cancellation slot alone.
    auto cap = std::make_shared<Captured>();
    CancellationToken pid_out;
    auto o = bash("sleep 1000 & echo $!; wait", cap);
    o.on_output = [cap, pid_out](OutputStream, std::string_view bytes) {
      std::lock_guard lock(cap->mutex);
      cap->out.append(bytes);
      if (cap->out.find('\n') != std::string::npos) pid_out.cancel();
    };
    auto race = [o = std::move(o), pid_out]() mutable -> asio::awaitable<std::variant<ProcessResult, std::monostate>> {
      using namespace asio::experimental::awaitable_operators;
      auto time_out = [pid_out]() -> asio::awaitable<void> {
        co_await pid_out.wait();
        co_await sleep_for(50ms);
      };
      co_return co_await (run_process(std::move(o)) || time_out());
    };
    auto outcome = asio::co_spawn(rt.executor(), race_on_strand(std::move(race)), asio::use_future).get();
    EXPECT_EQ(outcome.index(), 1u);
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
  // A working folder that cannot be entered is named, however the child is contained.
  tolvo::test::TempDir dir;
  const auto file = dir.write("file", "");
  const struct {
    std::string cwd;
    int code;
  } folders[] = {{(dir / "missing").string(), ENOENT}, {file.string(), ENOTDIR}};
  for (bool portable : {false, true}) {
    for (const auto& f : folders) {
      detail::use_portable_containment(portable);
      auto o = bash("true", std::make_shared<Captured>());
      o.cwd = f.cwd;
      try {
        run_sync(rt, std::move(o));
        ADD_FAILURE() << f.cwd;
      } catch (const ProcessError& e) {
        EXPECT_EQ(e.code(), f.code) << f.cwd;
        EXPECT_EQ(std::string(e.what()),
                  std::system_category().message(f.code) + " (entering the working folder " + f.cwd + ")");
      }
      detail::use_portable_containment(false);
    }
  }
}

TEST(Process, FindProgramUsesAbsolutePathEntriesOnly) {
  std::string tmpl = (fs::temp_directory_path() / "tolvo-path-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  fs::create_directory(dir / "bin");
  std::ofstream(dir / "bin" / "tolvo-tool") << "#!/bin/sh\n";
  fs::permissions(dir / "bin" / "tolvo-tool", fs::perms::owner_all);
  auto old_cwd = fs::current_path();
  fs::current_path(dir);
  EXPECT_FALSE(find_program("tolvo-tool", "bin:/usr/bin").has_value());
  EXPECT_EQ(find_program("tolvo-tool", (dir / "bin").string()), (dir / "bin" / "tolvo-tool").string());
  EXPECT_FALSE(find_program("tolvo-tool").has_value()) << "the system's default path";
  fs::current_path(old_cwd);
  fs::remove_all(dir);
}
