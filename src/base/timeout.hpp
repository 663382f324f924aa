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
#include <exception>
#include <optional>
#include <variant>

namespace tolvo::base {

// Suspends the calling coroutine for the given duration.
inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

namespace detail {

// `a || b` waits for the first side to succeed: an operation that failed would leave the race to
// the timer, its error lost and reported as a time-out once the whole duration had passed. The
// failure is carried as a value instead, so it ends the race at once and is rethrown.
template <class T>
asio::awaitable<std::variant<T, std::exception_ptr>> captured(asio::awaitable<T> op) {
  try {
    T value = co_await std::move(op);
    co_return std::variant<T, std::exception_ptr>(std::in_place_index<0>, std::move(value));
  } catch (...) {
    co_return std::variant<T, std::exception_ptr>(std::in_place_index<1>, std::current_exception());
  }
}

inline asio::awaitable<std::exception_ptr> captured(asio::awaitable<void> op) {
  try {
    co_await std::move(op);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

}  // namespace detail

// The operation's result, or nullopt when the duration passed first. An operation that fails
// first throws its error.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(asio::awaitable<T> op,
                                               std::chrono::steady_clock::duration d) {
  auto race = [op = detail::captured(std::move(op)), d]() mutable
      -> asio::awaitable<std::variant<T, std::exception_ptr, std::monostate>> {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (std::move(op) || sleep_for(d));  // the operators flatten the left variant
  };
  auto result = co_await race_on_strand(std::move(race));
  if (result.index() == 2) co_return std::nullopt;
  if (result.index() == 1) std::rethrow_exception(std::get<1>(result));
  co_return std::optional<T>(std::move(std::get<0>(result)));
}

// For void operations: true when it finished in time. An operation that fails first throws its
// error.
inline asio::awaitable<bool> with_timeout(asio::awaitable<void> op,
                                          std::chrono::steady_clock::duration d) {
  auto race = [op = detail::captured(std::move(op)), d]() mutable
      -> asio::awaitable<std::variant<std::exception_ptr, std::monostate>> {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (std::move(op) || sleep_for(d));
  };
  auto result = co_await race_on_strand(std::move(race));
  if (result.index() == 1) co_return false;
  if (std::exception_ptr error = std::get<0>(result)) std::rethrow_exception(error);
  co_return true;
}

}  // namespace tolvo::base
