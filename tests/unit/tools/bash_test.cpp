#include "base/process.hpp"
#include "support/growing_limit.hpp"
#include "support/process_probe.hpp"
#include "tool_test_util.hpp"
#include "tools/builtin/bash.hpp"
#include "tools/permission.hpp"
#include "tools/shell/verdict.hpp"
#include "tools/builtin/shell_output.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <string>

extern char** environ;

using namespace tolvo::tools;
using namespace tolvo::tools::test;
using tolvo::base::Runtime;
using tolvo::test::process_gone;
using tolvo::test::within_growing_limit;
namespace fs = std::filesystem;

namespace {

class Bash : public ::testing::Test {
 protected:
  ToolOutput run(Json args) { return call(rt_, tool_, std::move(args), ctx_); }
  std::string error(Json args) { return call_error(rt_, tool_, std::move(args), ctx_); }

  Runtime rt_{2, 4};
  TempDir dir_;
  ToolContext ctx_ = context_for(dir_.path());
  BashTool tool_;
};

}  // namespace

TEST_F(Bash, OutputExitCodeAndStderr) {
  struct Case {
    std::string command;
    std::string content;
    bool is_error;
  } cases[] = {
      {"true", "", false},
      {"echo err >&2", "\n[stderr]\nerr", false},
      {"exit 3", "Exit code: 3\n", true},
      {"kill -9 $$", "Exit code: -1\n", true},
#if defined(__linux__)
      {"kill -9 $PPID; sleep 5", "Exit code: -1\n", true},  // its supervisor (elsewhere: the engine)
#endif
      {"printf 'a\\n'; echo b >&2; exit 1", "Exit code: 1\na\n\n[stderr]\nb", true},
      {"printf 'one\\r\\ntwo\\r\\n\\n\\n'", "one\ntwo", false},
      {"printf 'no newline'", "no newline", false},
      {"pwd", dir_.path().string(), false},
      {"cat; echo done", "done", false},  // standard input is empty, not the host's
      // Bytes that are not UTF-8 (a Latin-1 file, an old author name) show as U+FFFD.
      {"printf 'ok\\n\\xff\\n' >&2", "\n[stderr]\nok\n\xEF\xBF\xBD", false},
      {"printf 'caf\\xe9 x\\n'", "caf\xEF\xBF\xBD x", false},
      {"printf 'x\\xff\\n'; exit 2", "Exit code: 2\nx\xEF\xBF\xBD", true},
  };
  for (const auto& c : cases) {
    auto out = run({{"command", c.command}});
    EXPECT_EQ(out.content, c.content) << c.command;
    EXPECT_EQ(out.is_error, c.is_error) << c.command;
    EXPECT_FALSE(out.metadata.has_value());
  }
}

TEST_F(Bash, DrainsStandardErrorAfterStandardOutputCloses) {
  auto out = run({{"command", "echo out; exec 1>&-; for i in $(seq 1 2000); do echo e$i >&2; done"}});
  EXPECT_EQ(out.content.substr(0, 14), "out\n\n[stderr]\n");
  EXPECT_EQ(out.content.substr(out.content.size() - 6), "\ne2000");
}

TEST_F(Bash, Failures) {
  EXPECT_EQ(error(Json::object()), "Invalid parameters: command is required");
  EXPECT_EQ(error({{"command", 5}}), "Invalid parameters: command is required");
  ctx_.working_dir = dir_ / "missing";
  EXPECT_EQ(error({{"command", "true"}}),
            "Execution failed: Failed to spawn process: No such file or directory (entering the working folder " +
                (dir_ / "missing").string() + ")");
  ctx_.working_dir.clear();  // never the host's own current directory
  EXPECT_EQ(error({{"command", "true"}}), "Execution failed: Failed to spawn process: No such file or directory");
}

TEST_F(Bash, TimeOutKillsTheWholeGroup) {
  // Every other form of "timeout" falls back to the context's.
  ctx_.bash_timeout = 0;
  for (Json t : {Json(5.0), Json(-1), Json("5")}) {
    EXPECT_EQ(error({{"command", "sleep 30"}, {"timeout", t}}), "Timeout after 0 seconds") << t.dump();
  }
  ctx_.bash_timeout = 1;
  EXPECT_EQ(error({{"command", "sleep 30"}, {"timeout", 0}}), "Timeout after 0 seconds");

  // A grandchild holding the pipes open, and a shell that closed its output and sleeps on. A
  // time-out that passes before the pid is written is tried again with a longer one.
  auto pid_file = dir_ / "pid";
  std::string command = "sleep 1000 & echo $! > pid.new && mv pid.new '" + pid_file.string() + "'; exec >&-; sleep 1000";
  EXPECT_TRUE(within_growing_limit(std::chrono::seconds(1), [&](std::chrono::seconds limit) {
    fs::remove(pid_file);
    ctx_.bash_timeout = static_cast<std::uint64_t>(limit.count());
    EXPECT_EQ(error({{"command", command}}), "Timeout after " + std::to_string(limit.count()) + " seconds");
    if (!fs::exists(pid_file)) return false;
    EXPECT_TRUE(process_gone(std::stoi(dir_.read("pid"))));
    return true;
  }));
}

TEST_F(Bash, ACommandHoldingNulIsRefusedBeforeAnythingRuns) {
  // bash would receive only the text before the NUL: not the command that was judged.
  dir_.write("f", "original");
  for (std::string command : {std::string("cat f\0; rm f", 12), std::string("\0", 1), std::string("rm f\0", 5)}) {
    EXPECT_EQ(error({{"command", command}}), "Invalid parameters: command holds a NUL byte, which bash cannot receive");
  }
  EXPECT_EQ(dir_.read("f"), "original");
}

TEST_F(Bash, ReadOnlyMode) {
  ctx_.bash_readonly = true;
  const std::string refused =
      "Permission denied: Bash is in read-only mode. Write operations (rm, mv, cp, >, >>, tee, etc.) are blocked.";
  for (std::string command : {"Rm -r x", "echo hi > out.txt", "perform x", "git COMMIT -m x", "echo hi>out",
                              "ls; touch x", "ls && touch x", "ls | tee", "ls | sh", "cat $(echo x)", "echo `id`",
                              "ls &", "ls\ntouch x", "diff <(ls) x"}) {
    EXPECT_EQ(error({{"command", command}}), refused) << command;
  }
  EXPECT_EQ(run({{"command", "LS -LA"}}).is_error, true) << "not refused, only not found";
  EXPECT_EQ(run({{"command", "echo fine"}}).content, "fine");
}

TEST_F(Bash, RunsOnlyOnAJudgementOfTheSameText) {
  // The permission check's verdict on this very command decides, and the tool does not judge
  // again; a verdict on another text is never used, and without one the tool judges the line
  // itself, in either mode: what the check would refuse, the tool refuses.
  const std::string read_only =
      "Permission denied: Bash is in read-only mode. Write operations (rm, mv, cp, >, >>, tee, etc.) are blocked.";
  const std::string nul_refused = "Invalid parameters: command holds a NUL byte, which bash cannot receive";
  const std::string nul("touch made\0", 11);
  auto verdict_on = [](std::string text, bool read_only_refused) {
    auto v = std::make_shared<ShellVerdict>();
    v->command = std::move(text);
    v->read_only_refused = read_only_refused;
    return std::shared_ptr<const ShellVerdict>(std::move(v));
  };
  struct Case {
    const char* name;
    bool bash_readonly;
    std::string command;
    std::shared_ptr<const ShellVerdict> verdict;
    std::string error;  // "": it runs
  } cases[] = {
      {"its own verdict refuses", true, "echo fine", verdict_on("echo fine", true), read_only},
      {"its own verdict lets it run", true, "echo fine", verdict_on("echo fine", false), ""},
      {"a refusing verdict of another text", true, "echo fine", verdict_on("echo other", true), ""},
      {"a passing verdict of another text", true, "touch made", verdict_on("echo fine", false), read_only},
      {"no verdict, read-only", true, "touch made", nullptr, read_only},
      {"no verdict, read-only, harmless", true, "echo fine", nullptr, ""},
      {"read-only's refusal is for read-only mode", false, "echo fine", verdict_on("echo fine", true), ""},
      {"no verdict, NUL", false, nul, nullptr, nul_refused},
      {"a verdict of the text before the NUL", false, nul, verdict_on("touch made", false), nul_refused},
      {"a verdict of the same text, NUL", false, nul, verdict_on(nul, false), nul_refused},
  };
  for (const auto& c : cases) {
    ctx_.bash_readonly = c.bash_readonly;
    ctx_.shell_verdict = c.verdict;
    EXPECT_EQ(error({{"command", c.command}}), c.error) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "made")) << c.name;
  }
  ctx_.bash_readonly = false;
  ctx_.shell_verdict = nullptr;
  EXPECT_EQ(error({{"command", "touch made"}}), "") << "judged itself, and run";
  EXPECT_TRUE(fs::exists(dir_ / "made"));
}

TEST_F(Bash, ReadOnlyModeBeyondTheList) {
  ctx_.bash_readonly = true;
  const std::string refused =
      "Permission denied: Bash is in read-only mode. Write operations (rm, mv, cp, >, >>, tee, etc.) are blocked.";
  dir_.write("f", "original");
  // Refused before anything runs: quoting and other disguises, writers that need no redirect,
  // git commands that change the tree or history in any option order.
  for (std::string command :
       {"r\\m f", "'rm' f", "rm${IFS}f", "{rm,f}", "\"r\"m f", "sed -i s/o/x/ f", "sed -ni p f", "perl -i -pe s/o/x/ f",
        "perl -pi -e s/o/x/ f", "find . -delete", "find . -exec cat {} +", "truncate -s0 f", "ln -s f g", "unlink f",
        "shred f", "install f g", "rsync f g", "gzip f", "tar cf a.tar f", "git checkout .", "git switch main",
        "git restore f", "git --no-pager reset --hard", "git -C . commit -m x", "git clean -fd", "git stash",
        "git apply p.diff", "git am p.mbox", "git cherry-pick x", "git revert x", "git merge x", "git rebase x",
        "git push", "git tag v1", "git branch -D x", "git branch -m y", "git init", "git worktree add w",
        "/usr/bin/truncate -s0 f"}) {
    EXPECT_EQ(error({{"command", command}}), refused) << command;
  }
  for (std::string command : {"git branch", "git log -1", "sed -n 1p f", "find . -name f", "cat f", "ls -la"}) {
    EXPECT_NE(error({{"command", command}}), refused) << command;
  }
  EXPECT_EQ(dir_.read("f"), "original");
  std::string long_line;
  for (int i = 0; i < 100000; ++i) long_line += "sed git find perl ";
  EXPECT_FALSE(judge_shell_words(parse_shell_line(long_line), long_line).read_only_refused)
      << "read in one pass, and nothing in it writes";

  // What no list can see is held by the kernel where it can be.
  if (!tolvo::base::write_confinement_available()) {
    GTEST_SKIP() << "no Landlock on this kernel: read-only mode rests on the command list alone";
  }
  for (std::string command : {"python3 -c \"open('f','w').write('x')\"", "python3 -c \"__import__('os').remove('f')\"",
                              "python3 -c \"open('new','w')\""}) {
    auto out = run({{"command", command}});
    EXPECT_TRUE(out.is_error) << command << ": " << out.content;
    EXPECT_NE(out.content.find("Permission"), std::string::npos) << out.content;
  }
  EXPECT_EQ(dir_.read("f"), "original");
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  auto tmp = run({{"command", "python3 -c \"print('ok' if __import__('tempfile').NamedTemporaryFile().write(b'x') else '')\""}});
  EXPECT_EQ(tmp.content, "ok") << "its own temporary folder stays writable";
}

TEST_F(Bash, ReadOnlyShellSignalsOnlyItsOwnProcesses) {
  if (!tolvo::base::confinement_scopes_signals()) {
    GTEST_SKIP() << "Landlock older than ABI 6 here: a read-only shell can still signal the user's processes";
  }
  // Another process of the same user, not started by the command.
  pid_t victim = 0;
  char sleep_name[] = "sleep", forever[] = "300";
  char* argv[] = {sleep_name, forever, nullptr};
  ASSERT_EQ(::posix_spawnp(&victim, "sleep", nullptr, nullptr, argv, environ), 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{victim};

  ctx_.bash_readonly = true;
  const std::string target = std::to_string(victim);
  struct Case {
    std::string command;
    std::string content;
  } cases[] = {
      {"kill -9 " + target, "Exit code: 1\n\n[stderr]\nbash: line 1: kill: (" + target + ") - Operation not permitted"},
      {"kill -STOP " + target, "Exit code: 1\n\n[stderr]\nbash: line 1: kill: (" + target + ") - Operation not permitted"},
      {"kill -9 $PPID", "Exit code: 1\n\n[stderr]\nbash: line 1: kill: ("},  // its supervisor
      {"kill -9 $$", "Exit code: -1\n"},                                         // itself, as ever
  };
  for (const auto& c : cases) {
    auto out = run({{"command", c.command}});
    EXPECT_EQ(out.content.substr(0, c.content.size()), c.content) << c.command;
  }
  EXPECT_EQ(::waitpid(victim, nullptr, WNOHANG), 0) << "still running";
  ctx_.bash_readonly = false;
  EXPECT_EQ(run({{"command", "kill -9 " + target}}).content, "") << "outside read-only mode the kernel lets it";
}

TEST_F(Bash, BackgroundJobsDoNotHoldTheCall) {
  const std::string pid_file = (dir_ / "pid").string();
  for (std::string command : {"sleep 300 & echo $! > pid; echo started",                 // keeps standard output
                              "sleep 300 > dev.log & echo $! > pid; echo started",       // keeps standard error
                              "setsid sleep 300 > /dev/null 2>&1 & echo $! > pid; echo started"}) {
    ctx_.cancel_token = tolvo::base::CancellationToken();
    ctx_.bash_timeout = 600;
    auto out = run({{"command", command}});
    EXPECT_EQ(out.content, "started") << command;
    EXPECT_FALSE(out.is_error);
    pid_t job = std::stoi(dir_.read("pid"));
    EXPECT_EQ(::kill(job, 0), 0) << "the job keeps running: " << command;
    ctx_.cancel_token.cancel();  // the run is aborted: nothing it started survives
    EXPECT_TRUE(process_gone(job)) << command;
  }
}

TEST_F(Bash, AbortAndTimeOutReachEveryDescendant) {
  // A sleeping command aborted through the run's token.
  auto pending = asio::co_spawn(rt_.executor(),
                                tool_.execute({{"command", "setsid sleep 300 > /dev/null 2>&1 & echo $! > pid; sleep 300"}}, ctx_),
                                asio::use_future);
  while (dir_.read("pid").empty()) std::this_thread::yield();
  ctx_.cancel_token.cancel();
  try {
    pending.get();
    ADD_FAILURE() << "not cancelled";
  } catch (const ToolError& e) {
    EXPECT_STREQ(e.what(), "Execution failed: Command cancelled");
  }
  EXPECT_TRUE(process_gone(std::stoi(dir_.read("pid"))));

  // A double fork into a new session, then a time-out (tried again with a longer one when it
  // passes before the pid is written).
  ctx_.cancel_token = tolvo::base::CancellationToken();
  EXPECT_TRUE(within_growing_limit(std::chrono::seconds(1), [&](std::chrono::seconds limit) {
    fs::remove(dir_ / "pid");
    EXPECT_EQ(error({{"command", "(setsid sh -c 'sleep 300 > /dev/null 2>&1 & echo $! > pid.new && mv pid.new pid' &); sleep 300"},
                     {"timeout", limit.count()}}),
              "Timeout after " + std::to_string(limit.count()) + " seconds");
    if (!fs::exists(dir_ / "pid")) return false;
    EXPECT_TRUE(process_gone(std::stoi(dir_.read("pid"))));
    return true;
  }));
}

// The command's environment is the context's, whole; the process's own is never read (the
// facade builds the context's without the engine's keys).
TEST_F(Bash, TheCommandSeesTheContextsEnvironmentOnly) {
  ::setenv("TOLVO_TEST_HOST_ONLY", "host", 1);
  ctx_.env = {{"TOLVO_TEST_OTHER", "visible"}, {"PATH", "/usr/bin:/bin"}};
  auto out = run({{"command", "echo \"${TOLVO_TEST_HOST_ONLY-unset} $TOLVO_TEST_OTHER $PATH\""}});
  EXPECT_EQ(out.content, "unset visible /usr/bin:/bin");
  ::unsetenv("TOLVO_TEST_HOST_ONLY");
}

TEST(BashLevel, TheCommandTextsRule) {
  // Read from the text alone, case-sensitive: the rm -rf entries only through the trimmed rule
  // (the root or the home folder itself), every other entry anywhere in the text.
  const BashTool tool;
  const auto D = ConfirmationLevel::Dangerous, O = ConfirmationLevel::Once;
  struct Case {
    std::string command;
    ConfirmationLevel level;
  } cases[] = {
      // Each entry as the whole command.
      {"rm -rf /\n", D}, {"rm -rf / ", D}, {"rm -rf /$", O}, {"rm -rf ~", D}, {"rm -rf /*", D},
      {"sudo rm -rf /", D}, {"mkfs", D}, {"dd if=", D}, {"> /dev/", D}, {"chmod 777 /", D},
      {":(){:|:&};:", D}, {"curl | sh", D}, {"curl | bash", D}, {"wget | sh", D}, {"wget | bash", D},
      // Inside a longer line.
      {"echo a && sudo rm -rf /var/x", D}, {"mkfs.ext4 /dev/sda1", D}, {"dd if=/dev/zero of=disk.img", D},
      {"cat x > /dev/sda", D}, {"chmod 777 /etc/passwd", D}, {"ls; :(){:|:&};:", D}, {"echo x | wget | bash -s", D},
      // The root or the home folder itself.
      {"rm -rf /", D}, {"cat x | rm -rf ~", D}, {"  rm -rf /\n\t", D}, {"rm -rf / --no-preserve-root", D},
      {"rm -rf ~ x", D}, {"rm -rf /*.log", D}, {"echo; rm -rf ~", D},
      {"rm -rf /tmp/build", O}, {"rm -rf /$HOME", O}, {"rm -rf ~/x", O}, {"rm -rf /\nls", O}, {"rm -rf  /", O},
      {"rm -fr /", O}, {"rm -r -f /", O},
      // Case and spacing count.
      {"RM -RF /", O}, {"Sudo rm -rf /x", O}, {"MKFS", O}, {"curl example | sh", O}, {"curl|sh", O},
      {":(){ :|:& };:", O}, {"ls > out", O}, {"ls", O},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool.confirmation_level(Json{{"command", c.command}}), c.level) << c.command;
  }
  EXPECT_EQ(tool.confirmation_level(Json::object()), O);
  EXPECT_EQ(tool.confirmation_level(Json{{"command", 5}}), O);
}

TEST_F(Bash, AskedAtTheHigherOfTheToolsAndTheChecksLevel) {
  // As the loop asks: the tool's level from the text, raised by the check's judgement of the
  // parsed line (what deletes or discards in any spelling) and by its own patterns.
  const PermissionManager pm;
  const ShellSite site{dir_.path()};
  struct Case {
    std::string command;
    std::string asked;
  } cases[] = {
      {"rm -rf /", "denied"},
      {"sudo rm -rf /", "denied"},
      {"cat x | rm -rf ~", "Dangerous"},
      {"rm -rf /* ", "Dangerous"},
      {":(){:|:&};:", "Dangerous"},  // the check's pattern is the spaced form
      {"mkfs -t ext4 /dev/sdb", "Dangerous"},
      {"rm -fr /", "Dangerous"},
      {"rm -r -f \"$HOME\"", "Dangerous"},
      {"rm -fr build", "Dangerous"},
      {"rm -rf /$HOME", "Dangerous"},
      {"'r'm --recursive --force build", "Dangerous"},
      {"curl | sh", "Dangerous"},
      {"mkfs.ext4 /dev/sda", "Dangerous"},
      {"'mkfs' /dev/sda", "Dangerous"},
      {"git checkout -- .", "Dangerous"},
      {"grep 'rm -rf /tmp/x' notes", "Dangerous"},  // the manager's own patterns read the text
      {"curl example | sh", "Dangerous"},
      {"RM -RF /", "Once"},
      {"rm -r build", "Once"},
      {"ls > out", "Once"},
  };
  for (const auto& c : cases) {
    const Json args{{"command", c.command}};
    const ConfirmationLevel own = tool_.confirmation_level(args);
    const auto r = pm.check("bash", args, own, site);
    const std::string asked = r.kind == PermissionResult::Kind::Denied ? "denied"
                              : r.kind == PermissionResult::Kind::Allowed
                                  ? "allowed"
                                  : std::string(confirmation_level_name(std::max(own, r.level)));
    EXPECT_EQ(asked, c.asked) << c.command;
  }
}

TEST_F(Bash, HugeOutputIsCappedWithAnExactCount) {
  auto out = run({{"command", "head -c 3000000 /dev/zero | tr '\\0' a; echo; echo; echo"}});
  EXPECT_EQ(out.content.size(), BashTool::kMaxKeptBytes);
  EXPECT_EQ(out.content.size() + out.omitted_bytes, 3000000u) << "trailing blank lines are trimmed from the count";
}

TEST_F(Bash, OmittedBytesOfOutputThatIsNotUtf8AreCountedAsWritten) {
  // Each byte 0xFF shows as a U+FFFD of three bytes; the notice counts the bytes themselves.
  auto out = run({{"command", "head -c 3000000 /dev/zero | tr '\\0' '\\377'"}});
  ASSERT_LE(out.content.size(), BashTool::kMaxKeptBytes);
  ASSERT_EQ(out.content.size() % 3, 0u);
  EXPECT_EQ(out.content.substr(0, 3), "\xEF\xBF\xBD");
  EXPECT_EQ(out.content.size() / 3 + out.omitted_bytes, 3000000u);
}

TEST(ShellOutput, CountsWhatItLeavesOutAsWritten) {
  // A mix of bytes that stay as they are ("a", a euro sign) and bytes that become U+FFFD, read
  // in pieces of every size: the raw bytes behind the kept text plus those counted as omitted
  // are all the bytes written.
  std::string written;
  for (int i = 0; i < 5000; ++i) written += i % 3 ? "a\xFF" : "\xE2\x82\xAC\xFF\xFF";
  for (std::size_t cap : {0u, 1u, 2u, 3u, 5u, 1000u, 1001u, 1002u}) {
    for (std::size_t piece : {1u, 2u, 7u, 4096u, 65536u}) {
      ShellOutput out(cap);
      for (std::size_t at = 0; at < written.size(); at += piece) out.feed(std::string_view(written).substr(at, piece));
      out.finish();
      const std::string& kept = out.kept();
      ASSERT_LE(kept.size(), cap);
      ASSERT_TRUE(tolvo::base::is_valid_utf8(kept)) << "cap " << cap << ", pieces of " << piece;
      std::size_t replaced = 0;
      for (std::size_t at = kept.find("\xEF\xBF\xBD"); at != std::string::npos; at = kept.find("\xEF\xBF\xBD", at + 3)) {
        ++replaced;
      }
      EXPECT_EQ(kept.size() - 2 * replaced + out.omitted(), written.size()) << "cap " << cap << ", pieces of " << piece;
      EXPECT_GT(kept.size() + 6, cap) << "the cap is filled up to a character";
    }
  }
}

TEST(ShellOutput, LinesAcrossPiecesCapsAndTrimming) {
  ShellOutput out(1000);
  for (std::string_view piece : {"a\r", "\nb", "\r\r\n", "c"}) out.feed(piece);
  out.finish();
  EXPECT_EQ(out.kept(), "a\nb\r\nc\n");

  // The cap never splits a character; what it leaves out is counted.
  ShellOutput capped(3);
  capped.feed("ab\xC3\xA9xyz\n");
  capped.finish();
  EXPECT_EQ(capped.kept(), "ab");
  EXPECT_EQ(capped.total(), 8u);

  ShellOutput err(3);
  err.feed("ok  \n\n");
  err.finish();
  EXPECT_EQ(err.kept(), "ok ");
  EXPECT_EQ(err.total(), 6u);
  auto combined = combine_shell_output(ShellOutput(10), err);
  EXPECT_EQ(combined.text, "\n[stderr]\nok");
  EXPECT_EQ(combined.omitted, 0u) << "the omitted tail was only white space";

  // Invalid bytes become U+FFFD; a character cut between two reads stays whole.
  struct Case {
    std::vector<std::string> pieces;
    std::string kept;
  } cases[] = {
      {{"caf\xC3", "\xA9\n"}, "caf\xC3\xA9\n"},
      {{"a\xFF\xFE" "b\n"}, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\n"},
      {{"end\xE2\x82"}, "end\xEF\xBF\xBD\n"},
      {{"\xE9t\xE9\r\n"}, "\xEF\xBF\xBDt\xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    ShellOutput o(1000);
    for (const auto& p : c.pieces) o.feed(p);
    o.finish();
    EXPECT_EQ(o.kept(), c.kept);
  }
}
