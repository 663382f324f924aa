#pragma once
// Running a test's coroutine to its end, and waiting inside one until a condition holds: for tests that must know another task has
// reached a point (queued on a lock, parked on a stream) before going on. Ordering by sleeping
// instead breaks on a loaded machine. Gives up with an exception after 10 s so a test that would
// hang fails instead.

#include "base/runtime.hpp"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace tolvo::test {

template <class Pred>
asio::awaitable<void> wait_until(Pred pred, std::string what) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto ex = co_await asio::this_coro::executor;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("never happened: " + what);
    co_await asio::post(ex, asio::use_awaitable);  // let the other tasks run
  }
}

// Runs a coroutine on the runtime and returns its result on the test thread; one that never
// ends stops the whole suite after a minute instead of hanging it.
template <class F>
auto run_to_end(base::Runtime& rt, F f) {
  auto done = asio::co_spawn(rt.executor(), std::move(f), asio::use_future);
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    std::fprintf(stderr, "a test coroutine hung\n");
    std::abort();
  }
  return done.get();
}

// The test thread's own wait for a condition other threads make true (a tool was called, a
// flag was set): false when it still does not hold after `limit`.
template <class Pred>
bool holds_within(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs a call that must return (a shutdown, a teardown) on a thread of its own; one that has not
// returned after `limit` stops the whole suite with a message instead of hanging it.
template <class F>
void returns_within(F f, std::string what, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto done = std::async(std::launch::async, std::move(f));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "never returned: %s\n", what.c_str());
    std::abort();
  }
  done.get();
}

}  // namespace tolvo::test
