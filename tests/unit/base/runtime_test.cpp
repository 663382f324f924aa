#include "base/cancellation.hpp"
#include "base/runtime.hpp"
#include "base/rw_lock.hpp"
#include "base/stream.hpp"
#include "base/timeout.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace tolvo::base;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

using tolvo::test::wait_until;

template <class F>
auto run(Runtime& rt, F f) {
  return tolvo::test::run_to_end(rt, std::move(f));
}

}  // namespace

TEST(Runtime, BlockingRunsOffThePoolAndReturnsItsValue) {
  Runtime rt(2, 2);
  auto main_thread = std::this_thread::get_id();
  auto [value, same] = run(rt, [&]() -> asio::awaitable<std::pair<int, bool>> {
    auto task_thread = std::this_thread::get_id();
    auto job = [&] { return std::this_thread::get_id() == task_thread ? -1 : 42; };
    int v = co_await blocking(job);
    co_return std::pair{v, std::this_thread::get_id() != main_thread};
  });
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(same);
}

// An executor leads back to its own runtime, not to the newest one: an older runtime's work
// keeps to its own pools while a newer runtime exists, even a stopped one.
TEST(Runtime, AnExecutorLeadsToItsOwnRuntime) {
  Runtime older(2, 2);
  Runtime newer(1, 1);
  EXPECT_EQ(Runtime::current(), &newer);
  const asio::any_io_executor mine[] = {older.executor(), older.blocking_executor(), older.lane_executor(),
                                        asio::make_strand(older.executor())};
  for (const auto& ex : mine) EXPECT_EQ(Runtime::of(ex), &older);
  EXPECT_EQ(Runtime::of(newer.lane_executor()), &newer);
  asio::io_context other;
  EXPECT_EQ(Runtime::of(other.get_executor()), nullptr);
  EXPECT_EQ(Runtime::of(asio::any_io_executor()), nullptr);

  newer.shutdown();
  int value = run(older, []() -> asio::awaitable<int> {
    auto job = [] { return 7; };
    co_return co_await blocking(job);
  });
  EXPECT_EQ(value, 7);
}

TEST(Runtime, BlockingPropagatesExceptions) {
  Runtime rt(2, 2);
  EXPECT_THROW(run(rt, []() -> asio::awaitable<void> {
                 auto job = []() -> int { throw std::runtime_error("boom"); };
                 co_await blocking(job);
               }),
               std::runtime_error);
}

TEST(Runtime, DetachedTaskExceptionBecomesAnErrorValue) {
  Runtime rt(2, 2);
  std::promise<std::string> seen;
  spawn_detached(
      rt.executor(), []() -> asio::awaitable<void> { throw std::runtime_error("escaped"); co_return; },
      [&](std::exception_ptr ep) { seen.set_value(exception_text(ep)); });
  EXPECT_EQ(seen.get_future().get(), "escaped");
}

TEST(Runtime, ShutdownWithTaskInFlightDoesNotHang) {
  auto rt = std::make_unique<Runtime>(2, 2);
  spawn_detached(rt->executor(), []() -> asio::awaitable<void> { co_await sleep_for(1h); });
  tolvo::test::returns_within(
      [&] {
        rt->shutdown();
        rt.reset();
      },
      "a runtime shut down with a sleeping task");
}

TEST(Runtime, LanesKeepTheirTasksOnOneThreadInOrderAndStopWithTheRuntime) {
  auto rt = std::make_unique<Runtime>(4, 2);
  auto lane = rt->lane_executor();
  EXPECT_NE(rt->lane_executor(), lane);  // lanes are handed out in turn
  // A producer and a consumer on one lane, passing items through a small buffer: every step of
  // both runs on the same thread, and the items arrive in order.
  auto chain = []() -> asio::awaitable<std::pair<std::vector<int>, bool>> {
    auto ex = co_await asio::this_coro::executor;
    const auto thread = std::this_thread::get_id();
    auto [tx, rx] = make_stream<int>(2);
    auto same_thread = std::make_shared<std::atomic<bool>>(true);
    spawn_detached(ex, [tx = tx, same_thread, thread]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < 1000; ++i) {
        co_await tx.send(i);
        if (std::this_thread::get_id() != thread) *same_thread = false;
      }
      tx.close();
    });
    tx = Sender<int>();
    std::vector<int> out;
    while (auto v = co_await rx.next()) {
      if (std::this_thread::get_id() != thread) *same_thread = false;
      out.push_back(*v);
    }
    co_return std::pair{std::move(out), same_thread->load()};
  };
  auto [items, one_thread] = asio::co_spawn(lane, chain, asio::use_future).get();
  std::vector<int> expected(1000);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(items, expected);
  EXPECT_TRUE(one_thread);
  spawn_detached(rt->lane_executor(), []() -> asio::awaitable<void> { co_await sleep_for(1h); });
  rt->shutdown();  // a task waiting on a lane does not hold the shutdown up
  rt.reset();
}

// A task on the pool holds the only sender of a channel a task on a lane waits on; destroying
// the runtime destroys the first, which wakes the second on its lane: the lane must still be
// there (AddressSanitizer shows the fault otherwise).
TEST(Runtime, DestroyedWithWaitsAcrossPoolsTearsThemDownSafely) {
  auto rt = std::make_unique<Runtime>(2, 2);
  auto [tx, rx] = make_stream<int>(1);
  std::atomic<bool> woke{false};
  auto receiver = std::make_shared<Stream<int>>(std::move(rx));
  spawn_detached(rt->lane_executor(), [receiver, &woke]() -> asio::awaitable<void> {
    co_await receiver->next();
    woke = true;
  });
  spawn_detached(rt->executor(), [tx = tx]() mutable -> asio::awaitable<void> {
    co_await sleep_for(1h);
    co_await tx.send(1);
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!tx.receiver_parked() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  ASSERT_TRUE(tx.receiver_parked());
  tx = Sender<int>();  // the pool's task holds the last copy
  rt.reset();
  EXPECT_FALSE(woke.load());  // torn down, not run
}

// Synchronous code finds the runtime whose pool runs it, whichever was made last; a thread of
// no runtime finds the newest one alive, however the others went.
TEST(Runtime, AThreadLeadsToTheRuntimeRunningIt) {
  auto first = std::make_unique<Runtime>(1, 1);
  auto older = std::make_unique<Runtime>(2, 2);
  auto newer = std::make_unique<Runtime>(1, 1);
  EXPECT_EQ(Runtime::of_this_thread(), nullptr);
  auto job = [] { return std::pair{Runtime::of_this_thread(), Runtime::find()}; };
  auto [on_blocking, found] = run(*older, [job]() -> asio::awaitable<std::pair<Runtime*, Runtime*>> {
    co_return co_await blocking(job);
  });
  EXPECT_EQ(on_blocking, older.get());
  EXPECT_EQ(found, older.get());
  auto on_lane = asio::co_spawn(older->lane_executor(), []() -> asio::awaitable<Runtime*> {
    co_return Runtime::of_this_thread();
  }, asio::use_future).get();
  EXPECT_EQ(on_lane, older.get());
  first.reset();
  EXPECT_EQ(Runtime::find(), newer.get());
  newer.reset();
  EXPECT_EQ(Runtime::find(), older.get());
  older.reset();
  EXPECT_EQ(Runtime::find(), nullptr);
}

TEST(Stream, DeliversInOrderAndEndsAfterBufferedItems) {
  Runtime rt(2, 2);
  auto got = run(rt, []() -> asio::awaitable<std::vector<int>> {
    auto [tx, rx] = make_stream<int>(2);
    auto ex = co_await asio::this_coro::executor;
    spawn_detached(ex, [tx = tx]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) co_await tx.send(i);
      tx.close();
    });
    tx = Sender<int>();  // the task holds the only other copy
    std::vector<int> out;
    while (auto v = co_await rx.next()) out.push_back(*v);
    co_return out;
  });
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

// The stream's buffer keeps its items in order through every wrap of its ring and every growth,
// a growth while the ring is wrapped among them (the streams of the tests above never hold more
// than its first four slots).
TEST(Stream, TheBufferRingKeepsItsOrderThroughWrapsAndGrowth) {
  tolvo::base::detail::Ring<std::unique_ptr<int>> ring;
  std::deque<int> reference;
  std::mt19937 rng(99);
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    // Pushes outnumber pops early on, so that the ring grows; later they balance.
    const bool push = reference.empty() || rng() % (step < 10000 ? 5 : 2) != 0;
    if (push) {
      ring.push_back(std::make_unique<int>(next));
      reference.push_back(next++);
    } else {
      ASSERT_EQ(*ring.front(), reference.front()) << step;
      ring.pop_front();
      reference.pop_front();
    }
    ASSERT_EQ(ring.size(), reference.size());
  }
  while (!reference.empty()) {
    ASSERT_EQ(*ring.front(), reference.front());
    ring.pop_front();
    reference.pop_front();
  }
  EXPECT_TRUE(ring.empty());
  ring.push_back(std::make_unique<int>(7));
  ring.clear();
  EXPECT_TRUE(ring.empty());
}

// try_next takes only what is buffered: it never waits, makes room for a parked sender, and
// leaves the end of the stream for next() to report.
TEST(Stream, TryNextTakesWhatIsBufferedAndAdmitsParkedSenders) {
  Runtime rt(2, 2);
  auto got = run(rt, []() -> asio::awaitable<std::vector<int>> {
    auto [tx, rx] = make_stream<int>(1);
    std::vector<int> out;
    out.push_back(rx.try_next().value_or(-1));  // empty
    co_await tx.send(1);
    auto ex = co_await asio::this_coro::executor;
    spawn_detached(ex, [tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(2); });
    auto sender_parked = [&tx] { return tx.parked_senders() == 1; };
    co_await wait_until(sender_parked, "the second send parks on the full buffer");
    out.push_back(rx.try_next().value_or(-1));  // 1, and 2 moves into the buffer
    out.push_back(rx.try_next().value_or(-1));
    out.push_back(rx.try_next().value_or(-1));  // drained: none, though not ended
    tx = Sender<int>();
    out.push_back((co_await rx.next()).value_or(-2));  // next() tells the end
    co_return out;
  });
  EXPECT_EQ(got, (std::vector<int>{-1, 1, 2, -1, -2}));
}

// A run of items goes in behind a sender already parked on the full buffer, waits for room
// itself, and fails once the receiver is gone; the receiver takes what is buffered in one go.
TEST(Stream, SendAllQueuesBehindParkedSendersAndTakeAllTakesEverything) {
  Runtime rt(2, 2);
  auto got = run(rt, []() -> asio::awaitable<std::vector<int>> {
    auto [tx, rx] = make_stream<int>(2);
    co_await tx.send(0);
    co_await tx.send(1);
    auto ex = co_await asio::this_coro::executor;
    spawn_detached(ex, [tx = tx]() mutable -> asio::awaitable<void> { co_await tx.send(2); });
    auto one_parked = [&tx] { return tx.parked_senders() == 1; };
    co_await wait_until(one_parked, "the single send parks");
    auto all_sent = std::make_shared<std::promise<bool>>();
    auto sent = all_sent->get_future();
    spawn_detached(ex, [tx = tx, all_sent]() mutable -> asio::awaitable<void> {
      std::vector<int> run = {3, 4, 5, 6, 7};
      all_sent->set_value(co_await tx.send_all(std::move(run)));
    });
    auto two_parked = [&tx] { return tx.parked_senders() == 2; };
    co_await wait_until(two_parked, "the run parks behind it");
    tx = Sender<int>();
    std::vector<int> out;
    while (auto item = co_await rx.next()) {
      out.push_back(*item);
      rx.try_take_all(out);
    }
    auto sent_result = [&sent] { return sent.get(); };
    out.push_back(co_await blocking(sent_result) ? 1 : 0);

    auto [tx2, rx2] = make_stream<int>(1);
    auto refused = std::make_shared<std::promise<bool>>();
    auto was_refused = refused->get_future();
    spawn_detached(ex, [tx2 = tx2, refused]() mutable -> asio::awaitable<void> {
      std::vector<int> run = {1, 2, 3};
      refused->set_value(co_await tx2.send_all(std::move(run)));
    });
    auto run_parked = [&tx2] { return tx2.parked_senders() == 1; };
    co_await wait_until(run_parked, "the run waits for room");
    { auto drop = std::move(rx2); }
    auto refused_result = [&was_refused] { return was_refused.get(); };
    out.push_back(co_await blocking(refused_result) ? 1 : 0);
    co_return out;
  });
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 1, 0}));
}

TEST(Stream, DroppingSenderEndsStream) {
  Runtime rt(2, 2);
  auto ended = run(rt, []() -> asio::awaitable<bool> {
    auto pair = make_stream<std::string>(4);
    co_await pair.sender.send("a");
    pair.sender = Sender<std::string>();
    auto a = co_await pair.stream.next();
    auto end = co_await pair.stream.next();
    co_return a == std::optional<std::string>("a") && !end;
  });
  EXPECT_TRUE(ended);
}

TEST(Stream, SendFailsOnceReceiverIsGone) {
  Runtime rt(2, 2);
  auto results = run(rt, []() -> asio::awaitable<std::vector<bool>> {
    auto pair = make_stream<int>(1);
    std::vector<bool> out;
    out.push_back(co_await pair.sender.send(1));
    auto tx = pair.sender;
    // A sender blocked on the full buffer is woken with false when the receiver goes.
    std::promise<bool> blocked;
    auto fut = blocked.get_future();
    auto ex = co_await asio::this_coro::executor;
    spawn_detached(ex,
                   [tx, p = std::make_shared<std::promise<bool>>(std::move(blocked))]() mutable
                   -> asio::awaitable<void> { p->set_value(co_await tx.send(2)); });
    auto sender_parked = [&tx] { return tx.parked_senders() == 1; };
    co_await wait_until(sender_parked, "the second send parks");
    { auto drop = std::move(pair.stream); }
    auto wait_blocked = [&] { return fut.get(); };
    out.push_back(co_await blocking(wait_blocked));
    out.push_back(co_await pair.sender.send(3));
    co_return out;
  });
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
}

TEST(Stream, BlockingSenderFromPlainThread) {
  Runtime rt(2, 2);
  auto pair = make_stream<int>(1);
  std::thread producer([tx = pair.sender]() mutable {
    for (int i = 0; i < 100; ++i) tx.send_blocking(i);
  });
  pair.sender = Sender<int>();
  auto sum = run(rt, [rx = std::move(pair.stream)]() mutable -> asio::awaitable<int> {
    int s = 0;
    while (auto v = co_await rx.next()) s += *v;
    co_return s;
  });
  producer.join();
  EXPECT_EQ(sum, 4950);
}

// The closer ends a stream whose sender is still alive, from a plain thread, whether or not the
// receiver is already waiting; buffered items still come first. It is harmless once the stream
// is gone.
TEST(Stream, CloserFromAnotherThreadEndsAStreamWhoseSenderLives) {
  Runtime rt(2, 2);
  for (int buffered : {0, 2}) {
    SCOPED_TRACE(buffered);
    auto pair = make_stream<int>(4);
    for (int i = 0; i < buffered; ++i) ASSERT_TRUE(pair.sender.send_blocking(i));
    auto close = pair.stream.closer();
    std::thread closer_thread(close);
    auto got = run(rt, [rx = std::move(pair.stream)]() mutable -> asio::awaitable<std::vector<int>> {
      std::vector<int> out;
      while (auto v = co_await rx.next()) out.push_back(*v);
      co_return out;
    });
    closer_thread.join();
    std::vector<int> expected;
    for (int i = 0; i < buffered; ++i) expected.push_back(i);
    EXPECT_EQ(got, expected);
    // The coroutine's frame, which owns the stream, may be freed on a pool thread just after
    // its result arrived here.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pair.sender.receiver_gone() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    close();  // the stream is gone by now: nothing happens
    EXPECT_FALSE(pair.sender.send_blocking(9));
  }
}

// The dropper gives the stream up while the receiver still holds it: a sender parked on the full
// buffer is refused, later sends are refused, and the receiver then sees the end once the sender
// has closed, without the buffered items.
TEST(Stream, DropperRefusesAParkedSenderWhileTheStreamIsHeld) {
  Runtime rt(2, 2);
  auto pair = make_stream<int>(1);
  ASSERT_TRUE(pair.sender.send_blocking(1));
  auto sent = asio::co_spawn(rt.executor(), [tx = pair.sender]() mutable -> asio::awaitable<bool> {
    bool accepted = co_await tx.send(2);
    tx.close();
    co_return accepted;
  }, asio::use_future);
  ASSERT_TRUE(tolvo::test::holds_within([&] { return pair.sender.parked_senders() == 1; }));
  pair.stream.dropper()();
  EXPECT_FALSE(sent.get());
  EXPECT_FALSE(pair.sender.send_blocking(3));
  pair.sender = Sender<int>();
  auto rest = run(rt, [rx = std::move(pair.stream)]() mutable -> asio::awaitable<bool> {
    co_return !(co_await rx.next()).has_value();
  });
  EXPECT_TRUE(rest);
}

TEST(Stream, NextHonoursTimeout) {
  Runtime rt(2, 2);
  auto timed_out = run(rt, []() -> asio::awaitable<bool> {
    auto pair = make_stream<int>(1);
    auto r = co_await with_timeout(pair.stream.next(), 20ms);
    co_return !r.has_value();
  });
  EXPECT_TRUE(timed_out);
}

// An operation that fails before its time is up ends the wait with its own error, not with a
// time-out once the whole duration has passed.
TEST(Timeout, AnOperationThatFailsFirstThrowsItsError) {
  Runtime rt(2, 2);
  auto outcome = run(rt, []() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto failing = []() -> asio::awaitable<int> {
      co_await sleep_for(1ms);
      throw std::runtime_error("valued operation failed");
    };
    auto failing_void = []() -> asio::awaitable<void> { throw std::runtime_error("void operation failed"); co_return; };
    auto answering = []() -> asio::awaitable<int> { co_return 7; };
    try {
      auto r = co_await with_timeout(failing(), 2s);
      out.push_back(r ? "value" : "timed out");
    } catch (const std::runtime_error& e) {
      out.push_back(e.what());
    }
    try {
      out.push_back(co_await with_timeout(failing_void(), 2s) ? "done" : "timed out");
    } catch (const std::runtime_error& e) {
      out.push_back(e.what());
    }
    auto r = co_await with_timeout(answering(), 2s);
    out.push_back(r ? std::to_string(*r) : "timed out");
    co_return out;
  });
  EXPECT_EQ(outcome, (std::vector<std::string>{"valued operation failed", "void operation failed", "7"}));
}

TEST(CancellationToken, WaitWakesOnCancelAndCallbacksRunOnce) {
  Runtime rt(2, 2);
  CancellationToken token;
  std::atomic<int> calls{0};
  token.on_cancel([&] { ++calls; });
  auto removed = token.on_cancel([&] { calls += 100; });
  token.remove_callback(removed);
  std::thread canceller([&] {
    while (token.waiters() == 0) std::this_thread::yield();  // the waiter is asleep: wake it
    token.cancel();
    token.cancel();
  });
  run(rt, [token]() -> asio::awaitable<void> { co_await token.wait(); });
  canceller.join();
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_EQ(calls.load(), 1);
  int late = 0;
  token.on_cancel([&] { late = 1; });
  EXPECT_EQ(late, 1);
}

// A child follows its parent, never the reverse, and lets go of the parent once its last copy
// goes, also while the parent is being cancelled on another thread.
TEST(CancellationToken, AChildFollowsItsParentForAsLongAsItLives) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  CancellationToken grandchild = child.child();
  CancellationToken sibling = parent.child();
  sibling.cancel();
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(child.is_cancelled());
  for (int round = 0; round < 200; ++round) {
    CancellationToken racing_parent;
    std::vector<CancellationToken> children;
    for (int i = 0; i < 20; ++i) children.push_back(racing_parent.child());
    std::thread dropper([&] { children.clear(); });
    racing_parent.cancel();
    dropper.join();
  }
  parent.cancel();
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled());
}

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
  Runtime rt(4, 2);
  auto order = run(rt, []() -> asio::awaitable<std::vector<std::string>> {
    auto lock = std::make_shared<AsyncRwLock>();
    auto log = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    auto note = [log, mu](std::string s) { std::lock_guard g(*mu); log->push_back(std::move(s)); };
    auto ex = co_await asio::this_coro::executor;
    auto first = co_await lock->read();
    std::promise<void> done_w, done_r;
    auto fw = done_w.get_future();
    auto fr = done_r.get_future();
    spawn_detached(ex, [lock, note, p = std::make_shared<std::promise<void>>(std::move(done_w))]()
                           -> asio::awaitable<void> {
      auto g = co_await lock->write();
      note("writer");
      // The reader that came later is still queued while the writer holds the lock.
      note(lock->waiting() == 1 ? "writer-done" : "reader not queued");
      p->set_value();
    });
    auto writer_queued = [lock] { return lock->waiting() == 1; };
    co_await wait_until(writer_queued, "the writer queues");
    spawn_detached(ex, [lock, note, p = std::make_shared<std::promise<void>>(std::move(done_r))]()
                           -> asio::awaitable<void> {
      auto g = co_await lock->read();
      note("reader");
      p->set_value();
    });
    auto reader_queued = [lock] { return lock->waiting() == 2; };
    co_await wait_until(reader_queued, "the reader queues behind the writer");
    note("first-release");
    first.release();
    auto wait_both = [&] { fw.get(); fr.get(); };
    co_await blocking(wait_both);
    co_return *log;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"first-release", "writer", "writer-done", "reader"}));
}

TEST(AsyncRwLock, WriterThatGivesUpReleasesReadersBehindIt) {
  Runtime rt(2, 2);
  auto ok = run(rt, []() -> asio::awaitable<bool> {
    auto lock = std::make_shared<AsyncRwLock>();
    auto held = co_await lock->read();
    auto ex = co_await asio::this_coro::executor;
    auto reader_done = std::make_shared<std::promise<void>>();
    auto fut = reader_done->get_future();
    // The writer queues behind the held read lock and gives up (as on a timeout); a reader
    // queued after it must then get in although the first reader still holds the lock.
    CancellationToken give_up;
    spawn_detached(asio::make_strand(ex), [lock, give_up]() -> asio::awaitable<void> {
      auto write_attempt = lock->write();
      auto given_up = give_up.wait();
      auto outcome = co_await (std::move(write_attempt) || std::move(given_up));
      (void)outcome;
    });
    auto writer_queued = [lock] { return lock->waiting() == 1; };
    co_await wait_until(writer_queued, "the writer queues");
    spawn_detached(ex, [lock, reader_done]() -> asio::awaitable<void> {
      auto g = co_await lock->read();
      reader_done->set_value();
    });
    auto reader_queued = [lock] { return lock->waiting() == 2; };
    co_await wait_until(reader_queued, "the reader queues behind the writer");
    give_up.cancel();
    auto wait_reader = [fut = std::move(fut)]() mutable { fut.get(); };
    co_await blocking(std::move(wait_reader));
    co_return true;
  });
  EXPECT_TRUE(ok);
}

// A blocking job stuck in a system call (here a read of a pipe nobody writes to) does not hold the
// shutdown: after the grace it is left behind with the pools, which are never freed.
TEST(Runtime, AJobStuckInASystemCallIsLeftBehindAtShutdown) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<bool> reading{false};
  {
    auto rt = std::make_unique<Runtime>(1, 1);
    asio::post(rt->blocking_executor(), [&reading, fd = fds[0]] {
      char c;
      reading = true;
      [[maybe_unused]] auto n = ::read(fd, &c, 1);
    });
    while (!reading) std::this_thread::yield();
    rt->shutdown(std::chrono::milliseconds(50));
    EXPECT_TRUE(rt->abandoned());
  }
  // The runtime is gone; its thread still reads. Let it go.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ::close(fds[1]);
}
