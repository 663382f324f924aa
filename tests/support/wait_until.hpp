#pragma once
// Waits, inside a coroutine, until a condition holds: for tests that must know another task has
// reached a point (queued on a lock, parked on a stream) before going on. Ordering by sleeping
// instead breaks on a loaded machine. Gives up with an exception after 10 s so a test that would
// hang fails instead.

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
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

}  // namespace tolvo::test
