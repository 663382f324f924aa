#pragma once
// Runs a race of awaitables (`a || b`) on a strand of its own. The operators start each side as
// a task of the calling executor and cancel the losers through their cancellation slots; on a
// multi-threaded pool those slots would be assigned and signalled from different threads at
// once, which they do not allow. On a strand both happen in turn. Every `||` in the engine either
// runs on a strand it already owns or goes through here.

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>

namespace tolvo::base {

// `race` is a nullary callable returning the awaitable race; passed uncalled.
template <class F>
auto race_on_strand(F race) -> std::invoke_result_t<F&> {
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  co_return co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
}

}  // namespace tolvo::base
