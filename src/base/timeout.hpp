#pragma once
// Time-outs for awaitable operations. The operation is cancelled when the timer wins, so it
// must honour per-operation cancellation (Asio's own operations and this runtime's do). The
// contest runs on a strand of its own, so callers on the multi-threaded pool are safe.

#include "base/strand_race.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <variant>

namespace tolvo::base {

// Suspends the calling coroutine for the given duration.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// The operation's result, or nullopt when the duration passed first.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(asio::awaitable<T> op,
                                               std::chrono::steady_clock::duration d) {
  auto race = [op = std::move(op), d]() mutable -> asio::awaitable<std::variant<T, std::monostate>> {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (std::move(op) || sleep_for(d));
  };
  auto result = co_await race_on_strand(std::move(race));
  if (result.index() == 0) co_return std::optional<T>(std::move(std::get<0>(result)));
  co_return std::nullopt;
}

// For void operations: true when it finished in time.
inline asio::awaitable<bool> with_timeout(asio::awaitable<void> op,
                                          std::chrono::steady_clock::duration d) {
  auto race = [op = std::move(op), d]() mutable
      -> asio::awaitable<std::variant<std::monostate, std::monostate>> {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (std::move(op) || sleep_for(d));
  };
  auto result = co_await race_on_strand(std::move(race));
  co_return result.index() == 0;
}

}  // namespace tolvo::base
