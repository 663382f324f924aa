// Many tasks and threads on the hand-written primitives at once. Each case checks what must
// hold whatever the interleaving; run under ThreadSanitizer (see the README) they also show
// data races. Ordering comes from the primitives themselves, never from sleeping.

#include "base/cancellation.hpp"
#include "base/http_client.hpp"
#include "base/runtime.hpp"
#include "base/rw_lock.hpp"
#include "base/stream.hpp"
#include "support/local_http_server.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tolvo::base;
using namespace asio::experimental::awaitable_operators;
using tolvo::test::wait_until;

namespace {

template <class F>
auto run(Runtime& rt, F f) {
  return tolvo::test::run_to_end(rt, std::move(f));
}

// Waits on the test thread for n detached tasks to report in.
class Countdown {
 public:
  explicit Countdown(int n) : left_(n) {}
  void done() {
    if (--left_ == 0) all_.set_value();
  }
  void wait() {
    if (all_future_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      std::fprintf(stderr, "stress tasks hung\n");
      std::abort();
    }
  }

 private:
  std::atomic<int> left_;
  std::promise<void> all_;
  std::future<void> all_future_ = all_.get_future();
};

TEST(Stress, StreamDeliversEveryItemOnceInOrderFromTasksAndThreads) {
  Runtime rt(4, 4);
  constexpr int kTasks = 8, kThreads = 4, kItems = 2000;
  auto pair = make_stream<std::pair<int, int>>(3);
  for (int t = 0; t < kTasks; ++t) {
    spawn_detached(rt.executor(), [tx = pair.sender, t]() mutable -> asio::awaitable<void> {
      // Half the tasks send runs of items, of sizes that straddle the buffer's.
      for (int i = 0; i < kItems;) {
        const int run = t % 2 ? 1 + i % 7 : 1;
        std::vector<std::pair<int, int>> items;
        for (int k = 0; k < run && i < kItems; ++k, ++i) items.emplace_back(t, i);
        if (items.size() == 1) {
          co_await tx.send(items[0]);
        } else {
          co_await tx.send_all(std::move(items));
        }
      }
    });
  }
  std::vector<std::thread> threads;
  for (int t = kTasks; t < kTasks + kThreads; ++t) {
    threads.emplace_back([tx = pair.sender, t]() mutable {
      for (int i = 0; i < kItems; ++i) tx.send_blocking({t, i});
    });
  }
  pair.sender = {};
  auto seen = run(rt, [rx = std::move(pair.stream)]() mutable -> asio::awaitable<std::map<int, std::vector<int>>> {
    std::map<int, std::vector<int>> got;
    std::vector<std::pair<int, int>> taken;
    while (auto item = co_await rx.next()) {
      got[item->first].push_back(item->second);
      taken.clear();
      rx.try_take_all(taken);
      for (auto& [producer, i] : taken) got[producer].push_back(i);
    }
    co_return got;
  });
  for (auto& t : threads) t.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTasks + kThreads));
  for (const auto& [producer, items] : seen) {
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems)) << "producer " << producer;
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(items[i], i) << "producer " << producer;
  }
}

TEST(Stress, DroppingTheStreamReleasesEverySender) {
  Runtime rt(4, 4);
  for (int round = 0; round < 20; ++round) {
    auto pair = make_stream<int>(2);
    Countdown finished(10);
    std::atomic<int> refused{0};
    for (int t = 0; t < 8; ++t) {
      spawn_detached(rt.executor(), [tx = pair.sender, &finished, &refused]() mutable -> asio::awaitable<void> {
        while (co_await tx.send(1)) {
        }
        ++refused;
        finished.done();
      });
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([tx = pair.sender, &finished, &refused]() mutable {
        while (tx.send_blocking(1)) {
        }
        ++refused;
        finished.done();
      });
    }
    auto probe = pair.sender;
    run(rt, [rx = std::move(pair.stream), probe, round]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < round * 10; ++i) co_await rx.next();
      auto some_parked = [&probe] { return probe.parked_senders() > 0; };
      co_await wait_until(some_parked, "a sender parks on the full buffer");
      rx = Stream<int>();  // drop the receiver with senders parked and threads blocked
    });
    finished.wait();
    for (auto& t : threads) t.join();
    EXPECT_EQ(refused.load(), 10);
  }
}

TEST(Stress, RwLockKeepsWritersAloneUnderEveryKindOfAcquire) {
  Runtime rt(4, 4);
  AsyncRwLock lock;
  std::atomic<int> readers{0}, writers{0}, violations{0}, writes{0}, gave_up{0};
  constexpr int kTasks = 16, kRounds = 300;
  Countdown finished(kTasks);
  auto inside_read = [&] {
    ++readers;
    if (writers.load() != 0) ++violations;
    --readers;
  };
  auto inside_write = [&] {
    if (++writers != 1 || readers.load() != 0) ++violations;
    ++writes;
    --writers;
  };
  for (int t = 0; t < kTasks; ++t) {
    // Each task on a strand of its own, as every `||` contest must be; the tasks still run on
    // all threads at once, and the lock is released from any of them.
    spawn_detached(asio::make_strand(rt.executor()), [&, t]() -> asio::awaitable<void> {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < kRounds; ++i) {
        switch (rng() % 5) {
          case 0: {
            auto g = co_await lock.read();
            inside_read();
            break;
          }
          case 1: {
            auto g = co_await lock.write();
            inside_write();
            break;
          }
          case 2:
            if (auto g = lock.try_read()) inside_read();
            break;
          case 3:
            if (auto g = lock.try_write()) inside_write();
            break;
          default: {
            // A writer that gives up while queued must not leave the lock held or stuck.
            CancellationToken soon;
            auto attempt = lock.write();
            auto given_up = soon.wait();
            auto cancel_later = [soon]() -> asio::awaitable<void> {
              soon.cancel();
              co_return;
            };
            if (rng() % 2) soon.cancel();
            else spawn_detached(rt.executor(), std::move(cancel_later));  // from another thread
            auto either = co_await (std::move(attempt) || std::move(given_up));
            if (either.index() == 0) inside_write();
            else ++gave_up;
          }
        }
      }
      finished.done();
    });
  }
  finished.wait();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(writes.load(), 0);
  // Afterwards the lock is free for both uses.
  EXPECT_TRUE(lock.try_write());
  EXPECT_TRUE(lock.try_read());
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST(Stress, CancellationCallbacksNeverRunAfterRemovalAndEveryWaiterWakes) {
  Runtime rt(4, 4);
  for (int round = 0; round < 50; ++round) {
    CancellationToken token;
    std::atomic<int> late_calls{0};
    constexpr int kThreads = 6, kWaiters = 8;
    Countdown woken(kWaiters);
    for (int w = 0; w < kWaiters; ++w) {
      spawn_detached(rt.executor(), [token, &woken]() -> asio::awaitable<void> {
        co_await token.wait();
        woken.done();
      });
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          // What the callback touches is freed right after removal: a call that ran late
          // would be a use after free (reported under the sanitizers) and is counted here.
          auto alive = std::make_unique<std::atomic<bool>>(true);
          const std::uint64_t id = token.on_cancel([&late_calls, flag = alive.get()] {
            if (!flag->load()) ++late_calls;
          });
          if ((i + t) % 3 == 0) std::this_thread::yield();
          token.remove_callback(id);
          alive->store(false);
          alive.reset();
        }
      });
    }
    std::thread canceller([&] { token.cancel(); });
    canceller.join();
    for (auto& t : threads) t.join();
    woken.wait();
    EXPECT_EQ(late_calls.load(), 0);
  }
}

TEST(Stress, HttpRequestsCancelledAtAnyPointAndAClientDroppedMidTransfer) {
  tolvo::test::LocalHttpServer server;
  server.get("/body", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [sent = 0](std::size_t, httplib::DataSink& sink) mutable {
      if (sent++ == 64) {
        sink.done();
        return true;
      }
      std::string chunk(4096, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server.start();
  const std::string url = server.url("/body");
  constexpr std::size_t kBody = 64 * 4096;

  Runtime rt(4, 4);
  auto client = std::make_shared<HttpClient>();
  constexpr int kRequests = 24;
  std::atomic<int> whole{0}, cancelled{0}, wrong{0};
  Countdown finished(kRequests);
  for (int r = 0; r < kRequests; ++r) {
    spawn_detached(rt.executor(), [&, client, r]() -> asio::awaitable<void> {
      CancellationToken token;
      HttpRequest request;
      request.url = url;
      request.cancel = token;
      // Where to cancel: before sending, after the headers, after some of the body, never.
      const int point = r % 4;
      if (point == 0) token.cancel();
      try {
        auto response = co_await client->send(std::move(request));
        if (point == 1) token.cancel();
        std::size_t got = 0;
        int chunks = 0;
        while (auto chunk = co_await response->next_chunk()) {
          got += chunk->size();
          if (point == 2 && ++chunks == 3) token.cancel();
        }
        if (got == kBody) ++whole;
        else ++wrong;
      } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::Cancelled) ++cancelled;
        else ++wrong;
      }
      finished.done();
    });
  }
  finished.wait();
  EXPECT_EQ(wrong.load(), 0);
  // Cancelling before sending or right after the headers always lands; mid-body it may come
  // after the last byte. Requests never cancelled get their whole body.
  EXPECT_GE(cancelled.load(), kRequests / 2);
  EXPECT_GE(whole.load(), kRequests / 4);
  EXPECT_EQ(whole.load() + cancelled.load(), kRequests);

  // The client goes away while transfers are under way, then the runtime stops with them in flight.
  auto started = std::make_shared<std::atomic<int>>(0);
  for (int r = 0; r < 8; ++r) {
    auto reader = [client, url, started]() -> asio::awaitable<void> {
      HttpRequest request;
      request.url = url;
      auto response = co_await client->send(std::move(request));
      ++*started;
      bool more = true;
      while (more) more = (co_await response->next_chunk()).has_value();
    };
    auto ignore_shutdown = [](std::exception_ptr) {};
    spawn_detached(rt.executor(), std::move(reader), std::move(ignore_shutdown));
  }
  run(rt, [started]() -> asio::awaitable<void> {
    auto some_started = [started] { return started->load() > 0; };
    co_await wait_until(some_started, "a transfer starts");
  });
  client.reset();
  rt.shutdown();
}

}  // namespace
