// What a crash or a failing disk leaves of a session file: always one whole version.

#include "session/file_session_manager.hpp"
#include "session/session_document.hpp"
#include "session_test_support.hpp"
#include "support/faulty_file_system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

using namespace session_test;
using tolvo::test::FaultyFileSystem;

namespace {

// These two variables carry the directory and the pipe's descriptor to the child. In an ordinary
// run they are unset, and SaveLoopChild skips itself.
constexpr const char* kLoopDirVar = "TOLVO_SAVE_LOOP_DIR";
constexpr const char* kLoopFdVar = "TOLVO_SAVE_LOOP_FD";

// Returns a text in either case, so a save that wrongly succeeds shows up as "(no error)" in the
// comparison. Exceptions of other types pass through and fail the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SessionError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(SessionFaults, AFailingDiskLeavesTheLastSavedVersionWhole) {
  struct Case {
    const char* name;
    // A short write is no error in itself: the first call takes 100 bytes, and the save fails when
    // it writes the rest.
    std::vector<FaultyFileSystem::Fault> faults;
    const char* error;
  };
  using Call = FaultyFileSystem::Call;
  const std::vector<Case> cases = {
      {"full disk", {{Call::Write, 1, ENOSPC}}, "Persistence error: Failed to write: No space left on device (os error 28)"},
      {"short write, then full disk", {{Call::Write, 1, 0, 100}, {Call::Write, 2, ENOSPC}},
       "Persistence error: Failed to write: No space left on device (os error 28)"},
      {"failing flush", {{Call::Sync, 1, EIO}}, "Persistence error: Failed to write: Input/output error (os error 5)"},
      {"failing rename", {{Call::Rename, 1, EACCES}}, "Persistence error: Failed to rename: Permission denied (os error 13)"},
  };
  tolvo::base::Runtime rt{2, 2};
  TempDir tmp;
  for (const Case& c : cases) {
    // The session is created through a manager without faults, so the injected ones hit the update
    // alone.
    auto healthy = std::make_shared<FileSessionManager>(tmp.path());
    Session s = run(rt, [healthy]() -> asio::awaitable<Session> { co_return co_await healthy->create(plain_session().config); });
    const std::string saved = read_file(healthy->session_path(s.id));

    // Built anew for each case, so the faults count calls from the start. It is declared before
    // the store that uses it and so outlives it.
    FaultyFileSystem faulty(c.faults);
    auto store = std::make_shared<FileSessionManager>(tmp.path(), faulty);
    s.add_message(Message::user("never saved"));
    EXPECT_EQ(error_of([&] { run(rt, [store, s]() -> asio::awaitable<void> { co_await store->update(s); }); }), c.error)
        << c.name;
    // The file is compared byte for byte, so a partly written new version cannot pass for the old
    // one.
    EXPECT_EQ(read_file(store->session_path(s.id)), saved) << c.name;
  }
}

// Not a test of its own: the process the next test starts and kills. It saves a large session
// over and over and writes a byte to the inherited pipe after each save.
TEST(SessionFaults, SaveLoopChild) {
  const char* dir = std::getenv(kLoopDirVar);
  const char* fd_text = std::getenv(kLoopFdVar);
  if (!dir || !fd_text) GTEST_SKIP() << "runs only inside the crash test";
  const int fd = std::atoi(fd_text);
  tolvo::base::Runtime rt{2, 2};
  auto store = std::make_shared<FileSessionManager>(dir);
  // Takes up the session left by the round before and creates one in the first round only. The
  // parent relies on this when it expects a single document.
  std::vector<SessionId> ids = run(rt, [store]() -> asio::awaitable<std::vector<SessionId>> { co_return co_await store->list(); });
  Session s = ids.empty() ? run(rt, [store]() -> asio::awaitable<Session> { co_return co_await store->create(plain_session().config); })
                          : run(rt, [store, id = ids[0]]() -> asio::awaitable<Session> { co_return co_await store->get(id); });
  // About two megabytes: a save takes long enough to be cut in every step.
  while (s.messages.size() < 400) s.add_message(Message::user(std::string(5000, 'm')));
  for (;;) {
    // Every save holds one message more than the last, which lets the parent tell an older version
    // from a newer one by the count.
    s.add_message(Message::user("turn " + std::to_string(s.messages.size())));
    run(rt, [store, s]() -> asio::awaitable<void> { co_await store->update(s); });
    const char tick = 1;
    // The byte is sent after update() has returned, so each byte the parent reads stands for a
    // finished save.
    if (::write(fd, &tick, 1) != 1) std::_Exit(1);
  }
}

TEST(SessionFaults, AProcessKilledWhileSavingLeavesAFileThatParses) {
  TempDir tmp;
  // A failure names its seed; TOLVO_TEST_SEED=<seed> replays the same rounds.
  const char* given = ::getenv("TOLVO_TEST_SEED");
  const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng{seed};
  // Carried across the rounds, which all work on the same directory and session.
  std::size_t last_count = 0;
  for (int round = 0; round < 12; ++round) {
    // pipe() does not set close-on-exec, so the write end stays open in the child under the same
    // number, and that number can be passed as text.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kLoopDirVar) + "=" + tmp.path().string());
    env_text.push_back(std::string(kLoopFdVar) + "=" + std::to_string(fds[1]));
    // Pointers are taken only once env_text is complete, since a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child is this same test binary, started again with a filter that selects SaveLoopChild
    // alone.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SessionFaults.SaveLoopChild";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;  // the child's own test report is not ours
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    ::close(fds[1]);

    // Let it finish a few saves, then kill it somewhere inside the next one.
    const int saves = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int got = 0; got < saves;) {
      char tick;
      const ssize_t n = ::read(fds[0], &tick, 1);
      // The parent has closed its own write end, so if the child ends early read() returns 0 here
      // instead of blocking forever.
      ASSERT_EQ(n, 1) << "the saving process ended on its own";
      ++got;
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 20000)(rng));
    ::kill(pid, SIGKILL);
    // Waiting for the child makes sure it is gone, and no longer writes, before the directory is
    // looked at.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);

    std::vector<fs::path> documents;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".json")) documents.push_back(e.path());
      else EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
    }
    ASSERT_EQ(documents.size(), 1u) << "round " << round;
    Session saved = read_session_document(read_file(documents[0]));
    // Each round continues from the file the last one left and adds to it, so a smaller count
    // would mean that a finished save was lost.
    EXPECT_GE(saved.messages.size(), last_count) << "round " << round;
    last_count = saved.messages.size();
  }
}

}  // namespace
