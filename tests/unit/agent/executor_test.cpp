// The tool executor: lookup, retries, time-out with cancellation, output cut, path requests.

#include "agent/tool_executor.hpp"
#include "agent_test_support.hpp"
#include "base/task_scope.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

using namespace tolvo::agent;
using namespace tolvo::agent::test;
using tolvo::base::Runtime;
using namespace std::chrono_literals;

namespace {

// One call in a scope of its own; every attempt it started has ended when this returns.
ToolResult exec(Runtime& rt, const ToolExecutor& ex, ToolCall call) {
  auto scope = std::make_shared<tolvo::base::TaskScope>();
  auto job = [&ex, call, scope]() -> asio::awaitable<ToolResult> { co_return co_await ex.execute(call, scope); };
  ToolResult result = asio::co_spawn(rt.executor(), std::move(job), asio::use_future).get();
  EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60))) << "an attempt was left running";
  return result;
}

ToolCall call_of(std::string name) { return ToolCall{"c1", std::move(name), Json::object()}; }

}  // namespace

TEST(TruncateOutput, CutsOnACharacterBoundary) {
  ToolExecutor ex(nullptr, {});
  const std::string notice = "\n\n... (output truncated, ";
  struct Case {
    std::string output;
    std::uint64_t omitted;
    std::string expected;
  };
  const std::string a51200(51200, 'a');
  const std::string a51199(51199, 'a');
  const Case cases[] = {
      {"", 0, ""},
      {a51200, 0, a51200},
      {a51200 + "b", 0, a51200 + notice + "1 more bytes not shown)"},
      // byte 51200 is the second byte of a two-byte character: cut before it.
      {a51199 + "\xC3\xA9" + "zz", 0, a51199 + notice + "4 more bytes not shown)"},
      // bytes the tool itself left out count as not shown too.
      {a51200 + "b", 1000, a51200 + notice + "1001 more bytes not shown)"},
      {"short", 7, "short" + notice + "7 more bytes not shown)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ex.truncate_output(c.output, c.omitted), c.expected) << c.output.size();
}

TEST(ToolExecutor, Outcomes) {
  Runtime rt(2, 2);
  tolvo::tools::RetryConfig three{1, 3, true};
  auto flaky = std::make_shared<ScriptedTool>(
      "flaky", std::vector<Step>{Step::fail("e1"), Step::fail("e2"), Step::fail("e3"), Step::ok("finally")},
      tolvo::tools::ConfirmationLevel::None, three);
  auto denied = std::make_shared<ScriptedTool>("denied", std::vector<Step>{Step::raise("no way")});
  auto path = std::make_shared<ScriptedTool>("path", std::vector<Step>{Step::ask_path("/etc/x", "outside")},
                                             tolvo::tools::ConfirmationLevel::None, three);
  auto big = std::make_shared<ScriptedTool>("big", std::vector<Step>{Step::ok(std::string(60000, 'x'))});
  auto ex = executor_of({flaky, denied, path, big});

  auto missing = exec(rt, *ex, call_of("nope"));
  EXPECT_EQ(missing, ToolResult::error("c1", "Tool not found: nope"));

  auto retried = exec(rt, *ex, call_of("flaky"));
  EXPECT_EQ(retried, (ToolResult{"c1", "finally", std::nullopt, false}));
  EXPECT_EQ(flaky->calls(), 4u);

  auto refused = exec(rt, *ex, call_of("denied"));
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.content, tolvo::tools::ToolError::permission_denied("no way").display());

  // A path request is handed back at once, retries or not.
  auto asks = exec(rt, *ex, call_of("path"));
  EXPECT_EQ(asks, (ToolResult{"c1", "", PathConfirmation{"/etc/x", "outside"}, false}));
  EXPECT_EQ(path->calls(), 1u);

  // Metadata never reaches the result; long output is cut.
  auto cut = exec(rt, *ex, call_of("big"));
  EXPECT_FALSE(cut.is_error);
  EXPECT_EQ(cut.content, std::string(51200, 'x') + "\n\n... (output truncated, 8800 more bytes not shown)");
}

// A failure of either kind (error output, thrown error) is retried up to the tool's limit; the
// call then ends with the last attempt's text.
TEST(ToolExecutor, RetriesEndWithTheLastFailure) {
  Runtime rt(2, 2);
  tolvo::tools::RetryConfig two{1, 2, false};
  auto output = std::make_shared<ScriptedTool>(
      "output", std::vector<Step>{Step::fail("o1"), Step::fail("o2"), Step::fail("o3"), Step::ok("late")},
      tolvo::tools::ConfirmationLevel::None, two);
  auto thrown = std::make_shared<ScriptedTool>(
      "thrown", std::vector<Step>{Step::raise("t1"), Step::raise("t2"), Step::raise("t3"), Step::ok("late")},
      tolvo::tools::ConfirmationLevel::None, two);
  auto ex = executor_of({output, thrown});

  EXPECT_EQ(exec(rt, *ex, call_of("output")), ToolResult::error("c1", "o3"));
  EXPECT_EQ(output->calls(), 3u);
  EXPECT_EQ(exec(rt, *ex, call_of("thrown")),
            ToolResult::error("c1", tolvo::tools::ToolError::permission_denied("t3").display()));
  EXPECT_EQ(thrown->calls(), 3u);
}

TEST(ToolExecutor, ConfirmedPathsReachLaterCalls) {
  Runtime rt(2, 2);
  auto path = std::make_shared<ScriptedTool>("path", std::vector<Step>{Step::ask_path("/etc/x", "outside")});
  auto ex = executor_of({path});
  EXPECT_TRUE(exec(rt, *ex, call_of("path")).path_confirmation);
  auto confirm = [ex]() -> asio::awaitable<void> { co_await ex->confirm_path("/etc/x"); };
  asio::co_spawn(rt.executor(), std::move(confirm), asio::use_future).get();
  EXPECT_EQ(exec(rt, *ex, call_of("path")).content, "read /etc/x");
}

TEST(ToolExecutor, TimeOutCancelsTheTool) {
  Runtime rt(2, 2);
  auto waits = std::make_shared<ScriptedTool>("waits", std::vector<Step>{Step::wait_for_cancel()});
  auto ex = executor_of({waits});
  ex->set_timeout_for_testing(1s);
  auto result = exec(rt, *ex, call_of("waits"));
  EXPECT_EQ(result, ToolResult::error("c1", "Tool execution timed out after 1s"));
  // The tool was told to stop, not left running.
  EXPECT_TRUE(tolvo::test::holds_within([&] { return waits->cancelled_seen(); }));

  auto retrying = std::make_shared<ScriptedTool>("retrying", std::vector<Step>{Step::wait_for_cancel()},
                                                 tolvo::tools::ConfirmationLevel::None,
                                                 tolvo::tools::RetryConfig{1, 2, true});
  auto ex2 = executor_of({retrying});
  ex2->set_timeout_for_testing(20ms);
  auto after = exec(rt, *ex2, call_of("retrying"));
  EXPECT_EQ(after.content, "Tool execution timed out after 0s (after 2 retries)");
  EXPECT_EQ(retrying->calls(), 3u);
}

TEST(ToolExecutor, AbortReachesTheTool) {
  Runtime rt(2, 2);
  auto waits = std::make_shared<ScriptedTool>("waits", std::vector<Step>{Step::wait_for_cancel()});
  auto ex = executor_of({waits});
  tolvo::base::CancellationToken run_token;
  auto scope = std::make_shared<tolvo::base::TaskScope>(run_token);
  auto pending = asio::co_spawn(
      rt.executor(),
      [ex, scope]() -> asio::awaitable<ToolResult> { co_return co_await ex->execute(call_of("waits"), scope); },
      asio::use_future);
  ASSERT_TRUE(tolvo::test::holds_within([&] { return waits->calls() > 0; }));
  run_token.cancel();
  auto result = pending.get();
  // The call ends at the abort, whatever the tool makes of its token.
  EXPECT_EQ(result, ToolResult::error("c1", "Tool execution cancelled"));
  EXPECT_TRUE(tolvo::test::holds_within([&] { return waits->cancelled_seen(); }));
}

TEST(ToolExecutor, DefinitionsAndLevels) {
  auto a = std::make_shared<ScriptedTool>("zeta", std::vector<Step>{}, tolvo::tools::ConfirmationLevel::Always);
  auto b = std::make_shared<ScriptedTool>("alpha", std::vector<Step>{});
  auto c = std::make_shared<ScriptedTool>("mid", std::vector<Step>{});
  auto ex = executor_of({a, b, c});
  std::vector<std::string> names;
  for (const auto& d : ex->get_tool_definitions()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(ex->get_confirmation_level(call_of("zeta")), tolvo::tools::ConfirmationLevel::Always);
  EXPECT_EQ(ex->get_confirmation_level(call_of("nope")), tolvo::tools::ConfirmationLevel::None);
  EXPECT_TRUE(executor_of({})->get_tool_definitions().empty());
  // A replaced tool keeps its place; a removed one leaves the order.
  ex->tools()->register_tool(std::make_shared<ScriptedTool>("alpha", std::vector<Step>{}));
  ex->tools()->unregister("zeta");
  EXPECT_EQ(ex->tools()->list_names(), (std::vector<std::string>{"alpha", "mid"}));
  EXPECT_EQ(ex->tools()->all_defs().size(), 2u);

}

// Cancelling the run's scope ends the call at once, as "Tool execution cancelled": an attempt in
// flight is told to stop (and leaves the scope), and a retry's delay is not waited out (an hour
// here, so a missed cancellation hangs the test instead of passing it); no attempt follows.
TEST(ToolExecutor, CancellingTheRunsScopeEndsTheCallAtOnce) {
  Runtime rt(2, 2);
  struct Case {
    std::shared_ptr<ScriptedTool> tool;
    bool in_flight;  // cancelled while the attempt runs, else during the retry delay
  };
  const Case cases[] = {
      {std::make_shared<ScriptedTool>("waits", std::vector<Step>{Step::wait_for_cancel()}), true},
      {std::make_shared<ScriptedTool>("flaky", std::vector<Step>{Step::fail("down")},
                                      tolvo::tools::ConfirmationLevel::None,
                                      tolvo::tools::RetryConfig{3600 * 1000, 3, false}),
       false},
  };
  for (const Case& c : cases) {
    auto ex = executor_of({c.tool});
    auto scope = std::make_shared<tolvo::base::TaskScope>();
    const std::string name = c.tool->name();
    auto pending = asio::co_spawn(
        rt.executor(),
        [ex, scope, name]() -> asio::awaitable<ToolResult> { co_return co_await ex->execute(call_of(name), scope); },
        asio::use_future);
    ASSERT_TRUE(tolvo::test::holds_within([&] { return c.tool->calls() > 0; }));
    if (c.in_flight) {
      EXPECT_EQ(scope->size(), 1u) << "the attempt is a child of the scope";
    }
    scope->cancel();
    EXPECT_EQ(pending.get(), ToolResult::error("c1", "Tool execution cancelled")) << name;
    EXPECT_EQ(c.tool->calls(), 1u) << name;
    if (c.in_flight) {
      EXPECT_TRUE(c.tool->cancelled_seen());
    }
    EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(scope->size(), 0u);
  }
}
