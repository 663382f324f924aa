// Killing what a command started when it cannot die at once, or hides from the walk of the
// supervisor's descendants: the kill ends all the same, having killed everything it could.

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "support/process_probe.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <signal.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/ptrace.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__linux__)

using namespace tolvo::base;
using tolvo::test::holds_within;
using tolvo::test::our_children;
using tolvo::test::process_gone;
namespace fs = std::filesystem;

namespace {

// The two ways a command's processes are killed: by a cancellation, which walks the supervisor's
// descendants first, and by the command killing its supervisor, after which only the command's
// mark finds what the supervisor held. `go` is the command's part.
struct Way {
  const char* name;
  bool cancelled;
  const char* go;
};
constexpr Way kWays[] = {
    {"cancelled", true, "sleep 300"},
    {"supervisor killed", false, "kill -9 $PPID; sleep 300"},
};

// A bash script run on the runtime in a folder of its own, its output gathered for the test thread
// to read while it runs, then the way's part; cancelled, and so killed with all it left, at the
// latest when the test is done with it.
class Script {
 public:
  Script(Runtime& rt, const Way& way, const std::string& text, std::map<std::string, std::string> env,
         const fs::path& cwd)
      : way_(way) {
    ProcessOptions o;
    o.program = "bash";
    o.args = {"-c", text + way.go, fs::read_symlink("/proc/self/exe").string()};
    o.cwd = cwd.string();
    o.cancel = token_;
    o.env = std::move(env);
    o.env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    o.on_output = [out = out_](OutputStream, std::string_view bytes) {
      std::lock_guard lock(out->mutex);
      out->text.append(bytes);
    };
    done_ = asio::co_spawn(rt.executor(), run_process(std::move(o)), asio::use_future);
  }

  ~Script() { cancel(); }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Once the script has said "started": the pids it named, each on a line "<key> <pid>".
  std::multimap<std::string, pid_t> started() {
    std::string text;
    holds_within([&] {
      std::lock_guard lock(out_->mutex);
      text = out_->text;
      return text.find("started\n") != std::string::npos;
    });
    std::multimap<std::string, pid_t> pids;
    std::istringstream in(text);
    std::string key;
    long pid = 0;
    while (in >> key && key != "started" && in >> pid) pids.emplace(key, static_cast<pid_t>(pid));
    return pids;
  }

  void cancel() { token_.cancel(); }
  ProcessResult result() { return done_.get(); }

  // Ends the script the way it was written for, and checks that it ended so.
  void end() {
    if (way_.cancelled) cancel();
    EXPECT_EQ(result().end, way_.cancelled ? ProcessEnd::Cancelled : ProcessEnd::Signaled);
  }

 private:
  const Way& way_;
  struct Output {
    std::mutex mutex;
    std::string text;
  };
  std::shared_ptr<Output> out_ = std::make_shared<Output>();
  CancellationToken token_;
  std::future<ProcessResult> done_;
};

// Everything handed on to the test (made the subreaper that inherits orphans, as init would) has
// ended; reaped here.
void expect_nothing_left(const std::set<pid_t>& before) {
  for (pid_t p : our_children()) {
    if (before.count(p)) continue;
    EXPECT_TRUE(process_gone(p)) << p << " survived";
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
}

// Every process the script named with `key` has ended.
void expect_gone(const std::multimap<std::string, pid_t>& pids, const std::string& key) {
  for (auto [it, end] = pids.equal_range(key); it != end; ++it) EXPECT_TRUE(process_gone(it->second)) << it->second;
}

// Runs `body(way, runtime, folder)` for each way, the test made the subreaper, then checks that
// nothing handed on to it survived.
template <class Body>
void for_each_way(Body body) {
  tolvo::test::AsSubreaper subreaper;
  ASSERT_TRUE(subreaper.ok);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const auto before = our_children();
    tolvo::test::TempDir dir;
    Runtime rt(2, 2);
    body(way, rt, dir.path());
    rt.shutdown();
    expect_nothing_left(before);
  }
}

}  // namespace

// A process that cannot die at once (one in uninterruptible sleep): here one held at its exit by
// the test, which traces it. Both walks end while it is still there, having signalled it, and
// every other process the command started is gone.
TEST(ProcessKill, WhatCannotDieAtOnceDoesNotHoldTheKill) {
  for_each_way([](const Way& way, Runtime& rt, const fs::path& dir) {
    Script script(rt, way,
                  "setsid sleep 300 > /dev/null 2>&1 & echo \"held $!\"\n"
                  "sleep 300 > /dev/null 2>&1 & echo \"job $!\"\n"
                  "setsid sh -c 'sleep 300 & exec sleep 300' > /dev/null 2>&1 & echo \"job $!\"\n"
                  "echo started; while [ ! -e go ]; do sleep 0.01; done\n",
                  {}, dir);
    const auto pids = script.started();
    ASSERT_EQ(pids.count("held"), 1u);
    const pid_t held = pids.find("held")->second;
    // Held at its exit once killed, until the test lets it go.
    if (::ptrace(PTRACE_SEIZE, held, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) {
      const int err = errno;
      script.cancel();
      script.result();
      GTEST_SKIP() << "a test may not trace the processes it started here: " << std::strerror(err);
    }
    std::ofstream(dir / "go").close();
    script.end();
    expect_gone(pids, "job");
    // Killed, it stops at its exit (a kernel that lets SIGKILL through at once, as some sandboxes'
    // do, tells of its death instead).
    int status = 0;
    auto told = [&] { return ::waitpid(held, &status, __WALL | WNOHANG) == held; };
    const bool killed = holds_within(told);
    const bool stopped_at_exit = killed && WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_EXIT;
    EXPECT_TRUE(stopped_at_exit || (killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        << "it was never killed: " << status;
    if (!killed && ::kill(held, SIGKILL) == 0) holds_within(told);
    ::ptrace(PTRACE_DETACH, held, nullptr, nullptr);
    EXPECT_TRUE(process_gone(held));
  });
}

// A process whose first thread has ended while another runs on shows as a zombie, with no
// environment of its own: it is killed all the same, by the walk and by its mark.
TEST(ProcessKill, AProcessWhoseFirstThreadHasEndedIsKilled) {
  for_each_way([](const Way& way, Runtime& rt, const fs::path& dir) {
    Script script(rt, way,
                  "setsid \"$0\" > /dev/null 2>&1 & p=$!; echo \"probe $p\"\n"
                  "while [ -e /proc/$p ] && ! { read -r -a f < /proc/$p/stat && [ \"${f[2]}\" = Z ]; }; do\n"
                  "  sleep 0.01\n"
                  "done\n"
                  "echo \"threads ${f[19]:-0}\"; echo started\n",
                  {{tolvo::test::kProbeVariable, "threads-outlive-main"}}, dir);
    const auto pids = script.started();
    ASSERT_EQ(pids.count("probe"), 1u);
    ASSERT_EQ(pids.count("threads"), 1u);
    ASSERT_GT(pids.find("threads")->second, 1) << "the probe's threads ended with its first";
    script.end();
    expect_gone(pids, "probe");
  });
}

// A process whose environment is large, the mark at its end (a shell passes its environment on in
// an order of its own): the scan reads all of it. What this guards is a scan that reads only the
// start of an environment (a page, one read's 64 KiB): it would find this process without the
// mark, and, once the command has killed its supervisor, leave it running. So the test first makes
// sure the mark stands beyond that. (When the kill is a cancellation the walk of the supervisor's
// descendants kills the process before any scan.)
TEST(ProcessKill, TheMarkIsFoundAtTheEndOfALargeEnvironment) {
  for_each_way([](const Way& way, Runtime& rt, const fs::path& dir) {
    Script script(rt, way,
                  "mark=$(env | grep -m 1 '^TOLVO_COMMAND_')\n"
                  "big=$(head -c 100000 /dev/zero | tr '\\0' x)\n"
                  "setsid env -i A=$big B=$big C=$big D=$big E=$big F=$big G=$big H=$big \"$mark\" sleep 300 "
                  "> /dev/null 2>&1 & j=$!; echo \"job $j\"\n"
                  // Until the job is sleep, with its environment set up (a program in the middle of its exec
                  // may show its arguments a moment before its environment).
                  "until read -r -d '' first < /proc/$j/cmdline && [ \"$first\" = sleep ] &&"
                  " read -r -d '' e < /proc/$j/environ; do sleep 0.01; done 2> /dev/null\n"
                  // Where the mark stands in the environment the job shows, in bytes.
                  "at=0; while IFS= read -r -d '' e; do [[ $e = TOLVO_COMMAND_* ]] && break; at=$((at + ${#e} + 1));"
                  " done < /proc/$j/environ\n"
                  "[[ $e = TOLVO_COMMAND_* ]] || at=-1; echo \"mark-at $at\"\n"
                  "echo started\n",
                  {}, dir);
    const auto pids = script.started();
    ASSERT_EQ(pids.count("job"), 1u);
    ASSERT_EQ(pids.count("mark-at"), 1u);
    EXPECT_GT(pids.find("mark-at")->second, 64 * 1024) << "the mark stands where one read finds it";
    script.end();
    expect_gone(pids, "job");
  });
}

// Jobs that left the command's group and start processes without pause when the kill comes (a
// program caught in the middle of its exec among them): the listings end, and nothing is left.
// Each job keeps its last 8 programs and kills the one before, so that however long the machine
// takes to come to the kill, the processes it must find stay few.
TEST(ProcessKill, JobsThatStartProcessesWithoutPauseAreKilled) {
  for_each_way([](const Way& way, Runtime& rt, const fs::path& dir) {
    Script script(rt, way,
                  "for i in 1 2 3 4; do\n"
                  "  setsid bash -c 'p=(); while :; do (:); sleep 300 & p+=($!);"
                  " if ((${#p[@]} > 8)); then kill ${p[0]}; p=(${p[@]:1}); fi; done' > /dev/null 2>&1 &\n"
                  "  echo \"job $!\"\n"
                  "done\n"
                  "sleep 0.2; echo started\n",
                  {}, dir);
    const auto pids = script.started();
    ASSERT_EQ(pids.count("job"), 4u);
    script.end();
    expect_gone(pids, "job");
  });
}

#endif
