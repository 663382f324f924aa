// A wait on a token raced against a stream with `||` on a strand, while pool threads complete
// both sides: the loser's owner may be completing it on another thread at the moment the group
// cancels it, which the primitives' wait queues must survive.

#include "base/cancellation.hpp"
#include "base/runtime.hpp"
#include "base/stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

namespace {

using namespace tolvo::base;

TEST(CancelRace, LosingTokenWaitsAreCancelledSafely) {
  Runtime rt(4, 2);
  constexpr int kRounds = 5000;
  auto pool = rt.executor();
  auto job = [pool]() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    auto [sender, stream] = make_stream<int>(4);
    int received = 0;
    for (int i = 0; i < kRounds; ++i) {
      CancellationToken token;
      auto complete_both = [sender, token, i]() mutable -> asio::awaitable<void> {
        if (i % 2) token.cancel();
        co_await sender.send(i);
        token.cancel();
      };
      spawn_detached(pool, std::move(complete_both));
      auto next = stream.next();
      auto abort = token.wait();
      auto first = co_await (std::move(next) || std::move(abort));
      if (first.index() == 0 && std::get<0>(first)) ++received;
    }
    sender = {};
    // Items whose round the token won are still buffered or on their way.
    while (co_await stream.next()) ++received;
    co_return received;
  };
  EXPECT_EQ(asio::co_spawn(asio::make_strand(pool), job, asio::use_future).get(), kRounds);
}

}  // namespace
