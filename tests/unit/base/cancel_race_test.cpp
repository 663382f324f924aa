// A wait on a token raced against another operation with `||`, on a runtime with several
// threads: the losing wait is cancelled while the group may finish on another thread.

#include "base/cancellation.hpp"
#include "base/runtime.hpp"
#include "base/stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

namespace {

using namespace tolvo::base;

TEST(CancelRace, LosingTokenWaitsAreCancelledSafely) {
  Runtime rt(4, 2);
  auto job = []() -> asio::awaitable<int> {
    using namespace asio::experimental::awaitable_operators;
    CancellationToken token;
    auto [sender, stream] = make_stream<int>(4);
    int won = 0;
    for (int i = 0; i < 20000; ++i) {
      co_await sender.send(i);
      auto next = stream.next();
      auto abort = token.wait();
      auto first = co_await (std::move(next) || std::move(abort));
      if (first.index() == 0) ++won;
    }
    co_return won;
  };
  EXPECT_EQ(asio::co_spawn(rt.executor(), job, asio::use_future).get(), 20000);
}

}  // namespace
