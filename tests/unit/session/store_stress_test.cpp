// The session store used by many tasks at once: creates, updates, loads, listings and deletes
// of a handful of sessions interleaved every way. Run under ThreadSanitizer (see the README) it
// also shows data races.

#include "session/file_session_manager.hpp"
#include "session/session_document.hpp"
#include "session_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <random>
#include <set>

using namespace session_test;

namespace {

TEST(Stress, SessionStoreUnderConcurrentUpdatesLoadsAndDeletes) {
  tolvo::base::Runtime rt(4, 4);
  TempDir tmp;
  auto store = std::make_shared<FileSessionManager>(tmp.path());
  std::vector<Session> sessions;
  for (int i = 0; i < 4; ++i) {
    sessions.push_back(run(rt, [store]() -> asio::awaitable<Session> { co_return co_await store->create(plain_session().config); }));
  }
  const SessionId doomed = sessions.back().id;  // deleted while the others go on

  constexpr int kTasks = 12, kRounds = 25;
  std::atomic<int> unexpected{0};
  std::vector<std::future<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    auto body = [store, sessions, doomed, t, &unexpected]() -> asio::awaitable<void> {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int r = 0; r < kRounds; ++r) {
        const Session& pick = sessions[rng() % (sessions.size() - 1)];
        try {
          switch (rng() % 4) {
            case 0: {
              Session changed = pick;
              changed.metadata.title = "task " + std::to_string(t) + " round " + std::to_string(r);
              for (int k = 0; k < 1 + r % 5; ++k) changed.add_message(Message::user(std::string(500, 'u')));
              co_await store->update(std::move(changed));
              break;
            }
            case 1:
              (void)co_await store->get(pick.id);
              break;
            case 2:
              (void)co_await store->list();
              break;
            default:
              (void)co_await store->latest();
          }
          if (t == 0 && r == kRounds / 2) co_await store->delete_session(doomed);
        } catch (const SessionError&) {
          ++unexpected;
        }
      }
    };
    tasks.push_back(asio::co_spawn(rt.executor(), std::move(body), asio::use_future));
  }
  for (auto& f : tasks) f.get();
  EXPECT_EQ(unexpected.load(), 0);

  // Every file is whole and holds what the store hands out; the deleted one is gone everywhere.
  auto ids = run(rt, [store]() -> asio::awaitable<std::vector<SessionId>> { co_return co_await store->list(); });
  EXPECT_EQ(ids.size(), sessions.size() - 1);
  for (const SessionId& id : ids) {
    EXPECT_NE(id, doomed);
    const Session on_disk = read_session_document(read_file(store->session_path(id)));
    const Session served = run(rt, [store, id]() -> asio::awaitable<Session> { co_return co_await store->get(id); });
    EXPECT_EQ(on_disk, served);
  }
  EXPECT_FALSE(fs::exists(store->session_path(doomed)));
}

}  // namespace
