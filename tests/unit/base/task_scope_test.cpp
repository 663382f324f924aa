// A task scope: its children share its token, its wait lasts until the last child and all it
// captured are gone, and a closed scope starts nothing.

#include "base/cancellation.hpp"
#include "base/runtime.hpp"
#include "base/task_scope.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

using namespace tolvo::base;
using namespace std::chrono_literals;

namespace {

// Sets its flag when the last copy goes: shows that a child's captures are gone.
struct Released {
  std::shared_ptr<std::atomic<bool>> flag;
  ~Released() {
    if (flag) *flag = true;
  }
};

}  // namespace

TEST(TaskScope, WaitLastsUntilTheLastChildAndItsCapturesAreGone) {
  Runtime rt(2, 2);
  CancellationToken run;
  auto scope = std::make_shared<TaskScope>(run);
  auto released = std::make_shared<std::atomic<bool>>(false);
  auto captured = std::make_shared<Released>(Released{released});
  const CancellationToken token = scope->token();
  ASSERT_TRUE(scope->spawn(rt.executor(), [token, captured]() -> asio::awaitable<void> { co_await token.wait(); }));
  captured.reset();
  EXPECT_EQ(scope->size(), 1u);
  EXPECT_FALSE(scope->wait_for(0s));

  // A waiter on the runtime stays parked while the child lives.
  auto waited = asio::co_spawn(rt.executor(), [scope]() -> asio::awaitable<void> { co_await scope->wait(); },
                               asio::use_future);
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);

  run.cancel();  // the parent token reaches the child through the scope's
  EXPECT_TRUE(scope->wait_for(60s));
  EXPECT_TRUE(*released);
  EXPECT_EQ(waited.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(scope->size(), 0u);

  // An empty scope's wait ends at once; a closed one starts nothing.
  tolvo::test::run_to_end(rt, [scope]() -> asio::awaitable<void> { co_await scope->wait(); });
  scope->close();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  EXPECT_FALSE(scope->spawn(rt.executor(), [ran]() -> asio::awaitable<void> {
    *ran = true;
    co_return;
  }));
  EXPECT_EQ(scope->size(), 0u);
  EXPECT_FALSE(*ran);
}

// A child's failure is its own: it is logged, the child leaves the count, and its siblings go on.
TEST(TaskScope, AChildThatThrowsLeavesTheCount) {
  Runtime rt(2, 2);
  TaskScope scope;
  const CancellationToken token = scope.token();
  ASSERT_TRUE(scope.spawn(rt.executor(), [token]() -> asio::awaitable<void> { co_await token.wait(); }));
  ASSERT_TRUE(scope.spawn(rt.executor(), []() -> asio::awaitable<void> {
    throw std::runtime_error("child failed");
    co_return;
  }));
  ASSERT_TRUE(tolvo::test::holds_within([&] { return scope.size() == 1; }));
  EXPECT_FALSE(token.is_cancelled());
  scope.cancel();
  EXPECT_TRUE(scope.wait_for(60s));
}
