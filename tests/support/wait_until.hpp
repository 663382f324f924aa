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

}  // namespace tolvo::test
