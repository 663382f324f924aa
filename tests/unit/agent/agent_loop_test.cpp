// Whole runs against a scripted provider: replies, tool calls, limits, guards, confirmations,
// path confirmations, reflection and cancellation at each checkpoint.

#include "agent_test_support.hpp"

#include "agent/core_agent.hpp"
#include "base/log.hpp"
#include "support/bash_probe.hpp"
#include "support/growing_limit.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin/edit.hpp"
#include "tools/builtin/write.hpp"
#include "tools/shell/verdict.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace tolvo::agent;
using namespace tolvo::agent::test;
using tolvo::base::Runtime;
using tolvo::llm::LlmError;
using Level = tolvo::tools::ConfirmationLevel;
using Answer = ScriptedHandler::Answer;
using namespace std::chrono_literals;

namespace {

// Tests declare it ahead of their agents and providers, so by reverse order of destruction the
// runtime is the last of them to go.
struct Fixture {
  Runtime rt{2, 2};
};

// For tests that need no special tool context. Those that need a working folder, an environment or
// read-only bash build the ToolExecutor themselves and pass it to CoreAgent.
CoreAgent agent_of(std::shared_ptr<ScriptedProvider> provider, std::vector<std::shared_ptr<tolvo::tools::Tool>> tools,
                   AgentConfig config = {}) {
  return CoreAgent(provider, executor_of(std::move(tools)), std::move(config));
}

// The replies are handed out in order, one for each model request, so a script needs as many
// entries as the run makes requests.
std::shared_ptr<ScriptedProvider> replies(std::vector<Reply> r) { return std::make_shared<ScriptedProvider>(std::move(r)); }

// A short step list can serve more calls than it has steps: the guard test runs a tool seven times
// on the one default step, and one failing step fails on each call.
std::shared_ptr<ScriptedTool> tool(std::string name, std::vector<Step> steps = {Step::ok("ok")},
                                   Level level = Level::None) {
  return std::make_shared<ScriptedTool>(std::move(name), std::move(steps), level);
}

// A whole model reply holding a single tool call, which therefore takes up one iteration of the
// loop.
Reply call(std::string id, std::string name, Json input = Json::object()) {
  return Reply::of(tool_call(std::move(id), std::move(name), std::move(input)));
}

// A repository under a temporary HOME whose notes.txt links to the user's SSH key, and the
// context the tools run in there.
struct LinkedKey {
  tolvo::test::TempDir tmp;
  LinkedKey() {
    tmp.write("home/repo/README.md", "# r\n");
    tmp.write("home/.ssh/id_rsa", "key");
    // Neither the link's name nor its place in the repository hints at the key. Only resolving the
    // link shows that the path ends in .ssh, which is what the tests using this folder depend on.
    std::filesystem::create_symlink(tmp / "home/.ssh/id_rsa", tmp / "home/repo/notes.txt");
  }
  tolvo::tools::ToolContext context() const {
    tolvo::tools::ToolContext ctx;
    ctx.working_dir = tmp / "home/repo";
    // HOME is set in the tools' environment, not in the process, so "~" leads into the temporary
    // folder and the real home of whoever runs the tests stays out of it.
    ctx.env = {{"HOME", (tmp / "home").string()}};
    return ctx;
  }
};

// Polls for about 10 s (2000 rounds of 5 ms) and returns normally even when the condition never
// held, so it is the assertions after the call that report the failure.
void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
}

}  // namespace

// Compares the complete list of items for each reply, so an extra, missing or reordered event
// fails the case as much as a wrong text does.
TEST(AgentLoop, RepliesWithoutTools) {
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> expected;
  };
  // The loop sends a ThinkingStart of its own before the reply, which is why the thinking case
  // expects two. ThinkingEnd and the stray ToolUseDelta leave no line. An error shows up twice:
  // first as an Error event, then as the error item that ends the stream.
  Case cases[] = {
      {"text in two pieces", Reply::of({text("Hel"), text("lo")}),
       {"ThinkingStart", "TextDelta(Hel)", "TextDelta(lo)", "Done(Hello)"}},
      {"empty reply", Reply::of({}), {"ThinkingStart", "Done"}},
      {"thinking and usage",
       Reply::of({LlmEvent(LlmEvent::ThinkingStart{}), LlmEvent(LlmEvent::ThinkingDelta{"hmm"}),
                  LlmEvent(LlmEvent::ThinkingEnd{}), LlmEvent(LlmEvent::ToolUseDelta{"x", "{"}),
                  LlmEvent(LlmEvent::Usage{3, 4, 1, std::nullopt}), text("ok")}),
       {"ThinkingStart", "ThinkingStart", "Thinking(hmm)", "TokenUsage(3, 4)", "TextDelta(ok)", "Done(ok)"}},
      {"error event in the stream", Reply::of({text("a"), LlmEvent(LlmEvent::Error{"overloaded"})}),
       {"ThinkingStart", "TextDelta(a)", "Error(overloaded)", "error item: LLM error: overloaded"}},
      {"error item in the stream", Reply::of({LlmError::network("reset")}),
       {"ThinkingStart", "Error(Network error: reset)", "error item: LLM error: Network error: reset"}},
      {"request fails", Reply::fail(LlmError::api(401, "x")),
       {"ThinkingStart", "Error(LLM error: API error: 401 - x)", "error item: LLM error: API error: 401 - x"}},
  };
  Fixture f;
  for (auto& c : cases) {
    auto provider = replies({c.reply});
    auto agent = agent_of(provider, {});
    EXPECT_EQ(lines(run_agent(f.rt, agent, "hi")), c.expected) << c.name;
    // The flag must be down by the time the stream has been drained, after the failing cases as
    // well as the good ones.
    EXPECT_FALSE(agent.is_running()) << c.name;
  }
}

TEST(AgentLoop, ToolCallRoundTrip) {
  Fixture f;
  // The end of a call without a name takes the name of its start.
  Reply first = Reply::of({text("Let me look."), LlmEvent(LlmEvent::ToolUseStart{"t1", "echo"}),
                           LlmEvent(LlmEvent::ToolUseEnd{"t1", "", Json{{"x", 1}}})});
  auto provider = replies({first, Reply::of({text("Done.")})});
  auto echo = tool("echo", {Step::ok("echoed")});
  AgentConfig config;
  config.working_dir = "/work/app";
  config.project_prompt = "Be careful.";
  // "zz" and "aa" are never called. They are registered out of alphabetical order so that a sorted
  // tool list (aa, echo, zz) could not pass for registration order in the checks below.
  auto agent = agent_of(provider, {echo, tool("zz"), tool("aa")}, config);
  auto items = run_agent(f.rt, agent, "go", {{tolvo::llm::ChatRole::User, "earlier"}, {tolvo::llm::ChatRole::Assistant, "reply"}});
  // The second ThinkingStart marks the second iteration, which sends the tool's result back to the
  // model. Done carries only the text of the last reply, not "Let me look.".
  EXPECT_EQ(lines(items), (std::vector<std::string>{"ThinkingStart", "TextDelta(Let me look.)", "ToolCallStart(t1, echo)",
                                                    "ToolExecuting(t1, echo)", "ToolResult(t1, echoed)", "ThinkingStart",
                                                    "TextDelta(Done.)", "Done(Done.)"}));
  auto requests = provider->requests();
  // Stops here on a wrong count, because both requests are indexed below.
  ASSERT_EQ(requests.size(), 2u);
  using tolvo::llm::ChatMessage;
  using tolvo::llm::ChatRole;
  using tolvo::llm::ContentBlock;
  // The second request repeats the history and the prompt, then adds the text and the tool use as
  // one assistant message and the result as a user message. The tool use carries the name "echo",
  // although the event that ended the call left it empty.
  const std::vector<ChatMessage> expected = {
      ChatMessage::user("earlier"), ChatMessage::assistant("reply"), ChatMessage::user("go"),
      ChatMessage::blocks(ChatRole::Assistant, {ContentBlock::Text{"Let me look."}, ContentBlock::ToolUse{"t1", "echo", Json{{"x", 1}}}}),
      ChatMessage::blocks(ChatRole::User, {ContentBlock::ToolResult{"t1", "echoed", false}})};
  EXPECT_EQ(requests[1].messages, expected);
  // Tools in registration order; the prompt is built once, with the context lines.
  std::vector<std::string> names;
  for (const auto& t : requests[0].tools) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"echo", "zz", "aa"}));
  const auto& prompt = *requests[0].config.system_prompt;
  EXPECT_NE(prompt.find("- Working directory: /work/app\n- Model: claude-sonnet-4-6\n"), std::string::npos);
  EXPECT_NE(prompt.find("- Available tools: echo, zz, aa\n\n## Project Instructions\n\nBe careful.\n"), std::string::npos);
  // Both requests must carry the very same prompt: a prompt cache works on an unchanged prefix,
  // and caching is on, as the next check shows.
  EXPECT_EQ(requests[1].config.system_prompt, requests[0].config.system_prompt);
  EXPECT_TRUE(requests[0].config.cache_enabled);
  EXPECT_EQ(requests[0].config.max_tokens, 8192u);
}

TEST(AgentLoop, IterationAndTimeLimits) {
  Fixture f;
  {
    AgentConfig config;
    // One iteration covers one request and the tool calls of its reply. The tool therefore still
    // runs, and the run stops when a second iteration would be needed to send the result back, so
    // one scripted reply is enough.
    config.loop_protection.max_iterations = 1;
    auto echo = tool("echo");
    auto agent = agent_of(replies({call("t1", "echo")}), {echo}, config);
    auto items = run_agent(f.rt, agent, "go");
    EXPECT_EQ(echo->calls(), 1u);
    EXPECT_EQ(lines(items).back(), "error item: Max iterations exceeded: 1");
    // This limit ends the run with the error item alone; unlike a failed request, it sends no
    // Error event first.
    EXPECT_TRUE(events_of<AgentEvent::Error>(items).empty());
  }
  {
    // The run's clock passes the total limit while a tool runs: the next iteration stops.
    auto clock = std::make_shared<ManualClock>();
    // Passes the run's time from inside a tool call, so the test needs no real waiting. execute()
    // is const, but the clock sits behind a shared pointer and can still be advanced.
    struct Ticking : tolvo::tools::Tool {
      std::shared_ptr<ManualClock> clock;
      std::string name() const override { return "tick"; }
      std::string description() const override { return ""; }
      Json parameters_schema() const override { return Json::object(); }
      asio::awaitable<tolvo::tools::ToolOutput> execute(Json, tolvo::tools::ToolContext) const override {
        // One second more than the default total limit of 3600 s.
        clock->advance(3601s);
        co_return tolvo::tools::ToolOutput::success("ticked");
      }
    };
    auto tick = std::make_shared<Ticking>();
    tick->clock = clock;
    // The script ends after the tool call, because the limit is checked before another request is
    // made. The error names the limit, 3600, and not the 3601 s that went by.
    auto agent = agent_of(replies({call("t1", "tick")}), {tick}).with_clock(clock);
    auto items = run_agent(f.rt, agent, "go");
    EXPECT_EQ(lines(items).back(), "error item: Timeout after 3600 seconds");
  }
  {
    // A request that does not answer in time.
    auto clock = std::make_shared<ManualClock>();
    auto provider = replies({Reply::hang()});
    auto agent = agent_of(provider, {}).with_clock(clock);
    auto run = start_run(agent, "go");
    // The time-outs may be fired only once the request is under way; fired earlier, there might be
    // no waiting request for them to end.
    wait_until([&] { return provider->request_count() == 1; });
    clock->fire_timeouts();
    // The request's own time-out gives an Error event and then the error item, and the two are
    // worded differently.
    EXPECT_EQ(lines(run.finish(f.rt)),
              (std::vector<std::string>{"ThinkingStart", "Error(Iteration timeout after 300s)",
                                        "error item: Timeout after 300 seconds"}));
    // Lets go of the hanging request once the run is over.
    provider->release();
  }
}

TEST(AgentLoop, RepeatedCallGuard) {
  Fixture f;
  // The field replies is the number of identical calls the model makes, one in each reply;
  // expected_calls is how many of them reach the tool. An empty expected_end means the run gets
  // through to its closing text.
  struct Case {
    const char* name;
    LoopProtectionConfig limits;
    std::string tool;
    int replies;
    std::size_t expected_calls;
    std::string expected_end;
  };
  LoopProtectionConfig defaults;
  LoopProtectionConfig bash_two;
  bash_two.tool_limits["bash"] = 2;
  LoopProtectionConfig off;
  off.enabled = false;
  // With the default limit of 5, calls one to five run and the sixth is refused before it runs,
  // hence 6 replies but 5 calls. The limit of 2 set for bash stops its third call in the same way,
  // while echo under those same settings may run three times. With the guard off, seven calls pass
  // the default limit unhindered.
  const Case cases[] = {
      {"sixth identical call ends the run", defaults, "echo", 6, 5,
       "Repeated tool call detected: echo (called 6 times, limit 5)"},
      {"per-tool limit", bash_two, "bash", 3, 2, "Repeated tool call detected: bash (called 3 times, limit 2)"},
      {"other tools keep the default", bash_two, "echo", 3, 3, ""},
      {"guard off", off, "echo", 7, 7, ""},
  };
  for (const auto& c : cases) {
    std::vector<Reply> script;
    for (int i = 0; i < c.replies; ++i) {
      // The same input with its members in another order is the same call.
      script.push_back(call(std::string("t").append(std::to_string(i)), c.tool,
                            i % 2 ? Json::parse(R"({"b":1,"a":"x"})") : Json::parse(R"({"a":"x","b":1})")));
    }
    // Reached only when the guard lets every call through; otherwise the run ends with this reply
    // unused.
    script.push_back(Reply::of({text("end")}));
    auto t = tool(c.tool);
    AgentConfig config;
    config.loop_protection = c.limits;
    auto items = run_agent(f.rt, agent_of(replies(script), {t}, config), "go");
    EXPECT_EQ(t->calls(), c.expected_calls) << c.name;
    if (c.expected_end.empty()) {
      EXPECT_EQ(lines(items).back(), "Done(end)") << c.name;
    } else {
      EXPECT_EQ(lines(items).back(), "error item: LLM error: " + c.expected_end) << c.name;
      // The line before the last is the Error event, which has the bare message; the closing item
      // puts "LLM error: " in front of it.
      EXPECT_EQ(lines(items)[lines(items).size() - 2], "Error(" + c.expected_end + ")") << c.name;
    }
  }
  // Two identical calls in one reply count twice.
  LoopProtectionConfig one;
  one.max_repeated_calls = 1;
  AgentConfig config;
  config.loop_protection = one;
  auto t = tool("echo");
  auto items = run_agent(f.rt, agent_of(replies({Reply::calls({tool_call("a", "echo", Json::object()),
                                                               tool_call("b", "echo", Json::object())})}),
                                        {t}, config),
                         "go");
  // Not even the first call ran: the calls of a reply are all counted before any of them is
  // executed, so the second one pushes the count to 2 against a limit of 1 and the whole reply is
  // dropped.
  EXPECT_EQ(t->calls(), 0u);
  EXPECT_EQ(lines(items).back(), "error item: LLM error: Repeated tool call detected: echo (called 2 times, limit 1)");
}

TEST(AgentLoop, StopsAfterAPassingTestRun) {
  Fixture f;
  // The passing run is recognised from a call to bash with a test command and a result that
  // reports exit code 0.
  auto bash = tool("bash", {Step::ok("Exit code: 0\nall tests passed")});
  auto echo = tool("echo");
  // Four replies are scripted, but the fourth is never asked for, which the request count of 3
  // below proves.
  std::vector<Reply> script = {call("t1", "bash", Json{{"command", "npm test"}}), call("t2", "echo", Json{{"n", 1}}),
                               call("t3", "echo", Json{{"n", 2}}), call("t4", "echo", Json{{"n", 3}})};
  auto provider = replies(script);
  auto items = run_agent(f.rt, agent_of(provider, {bash, echo}), "go");
  // Passing run seen in iteration 1; iterations 2 and 3 run; iteration 4 stops.
  EXPECT_EQ(provider->request_count(), 3u);
  // Stopping early counts as success: the run ends with Done and a fixed message, not with an
  // error item.
  EXPECT_EQ(lines(items).back(), "Done(Task completed successfully. Stopping to avoid unnecessary iterations.)");

  // Through another tool, or failing, it does not count.
  auto other = tool("shell", {Step::ok("Exit code: 0")});
  auto provider2 = replies({call("t1", "shell", Json{{"command", "npm test"}}), Reply::of({text("fin")})});
  EXPECT_EQ(lines(run_agent(f.rt, agent_of(provider2, {other}), "go")).back(), "Done(fin)");
}

TEST(AgentLoop, ReflectionRecoveryAndStops) {
  Fixture f;
  {
    // Unknown failure, then the same again (warning), then the third repeat aborts.
    auto failing = tool("run", {Step::fail("Error: ENOENT: no such file")});
    // The inputs differ while the error text stays the same, so what is counted is the repeated
    // error and not a repeated call.
    std::vector<Reply> script = {call("1", "run", Json{{"i", 1}}), call("2", "run", Json{{"i", 2}}),
                                 call("3", "run", Json{{"i", 3}}), Reply::of({text("never")})};
    auto items = run_agent(f.rt, agent_of(replies(script), {failing}), "go");
    auto recoveries = events_of<AgentEvent::Recovery>(items);
    // Three failures give only two notes, because the third one ends the run instead of offering
    // another way forward.
    ASSERT_EQ(recoveries.size(), 2u);
    EXPECT_EQ(recoveries[0], (AgentEvent::Recovery{"Trying alternative approach", "Execution failed. Try a different approach."}));
    EXPECT_EQ(recoveries[1].action, "Continuing despite error");
    EXPECT_EQ(lines(items).back(), "error item: Planning failed: Same error repeated 3 times");
    // The same reason is worded twice: "Stopping: ..." in the Error event and "Planning failed:
    // ..." in the item after it.
    EXPECT_EQ(lines(items)[lines(items).size() - 2], "Error(Stopping: Same error repeated 3 times)");
  }
  {
    // Abort on the second of three calls of one reply: the third is not handled.
    auto failing = tool("run", {Step::fail("same failure")});
    auto third = tool("third");
    AgentConfig config;
    // Set far out of reach, so that the repeated error is what ends this run and not the number of
    // failures in a row.
    config.reflection.max_consecutive_failures = 99;
    // Call 0 is the first failure, call 1 the second and call 2 the third, which aborts. The count
    // thus carries over from one reply to the next, and call 3 is left standing in a reply already
    // half handled.
    std::vector<Reply> script = {call("0", "run", Json{{"i", 0}}),
                                 Reply::calls({tool_call("1", "run", Json{{"i", 1}}), tool_call("2", "run", Json{{"i", 2}}),
                                               tool_call("3", "third", Json::object())})};
    auto items = run_agent(f.rt, agent_of(replies(script), {failing, third}, config), "go");
    EXPECT_EQ(third->calls(), 0u);
    EXPECT_EQ(lines(items).back(), "error item: Planning failed: Same error repeated 3 times");
  }
  {
    // The run's own limit of consecutive failures, with distinct errors; a timeout gives a retry note.
    auto failing = tool("run", {Step::fail("request timed out"), Step::fail("other problem")});
    AgentConfig config;
    // The two errors differ, so the stop for a repeated error cannot come first. The second
    // failure brings the count to 2, and reaching the maximum is enough to stop; it need not be
    // passed.
    config.reflection.max_consecutive_failures = 2;
    std::vector<Reply> script = {call("1", "run", Json{{"i", 1}}), call("2", "run", Json{{"i", 2}})};
    auto items = run_agent(f.rt, agent_of(replies(script), {failing}, config), "go");
    auto recoveries = events_of<AgentEvent::Recovery>(items);
    ASSERT_FALSE(recoveries.empty());
    // The words "timed out" in the error earn the advice to retry, where the ENOENT failure above
    // was told to try another approach.
    EXPECT_EQ(recoveries[0], (AgentEvent::Recovery{"Retrying after 2000ms (max 2 retries)",
                                                   "Operation timed out. Consider breaking into smaller operations."}));
    EXPECT_EQ(lines(items).back(), "error item: Planning failed: Too many consecutive failures: 2 (max: 2)");
  }
  {
    // Reflection off: no recovery notes and no stop.
    auto failing = tool("run", {Step::fail("same failure")});
    AgentConfig config;
    config.reflection.enabled = false;
    // A limit of 1 would end the run at the first failure if it still applied. The four equal
    // failures below also go past the three that stop a run when reflection is on.
    config.reflection.max_consecutive_failures = 1;
    std::vector<Reply> script;
    for (int i = 0; i < 4; ++i) script.push_back(call(std::to_string(i), "run", Json{{"i", i}}));
    script.push_back(Reply::of({text("fin")}));
    auto items = run_agent(f.rt, agent_of(replies(script), {failing}, config), "go");
    EXPECT_TRUE(events_of<AgentEvent::Recovery>(items).empty());
    EXPECT_EQ(lines(items).back(), "Done(fin)");
  }
}

TEST(AgentLoop, CancellationAtEachCheckpoint) {
  Fixture f;
  {
    // During a tool call: the call ends as cancelled, its result is reported, and the run ends
    // with the error item alone. The tool aborts its own run.
    struct Aborting : tolvo::tools::Tool {
      std::shared_ptr<CancelSlot> slot;
      std::string name() const override { return "abort"; }
      std::string description() const override { return ""; }
      Json parameters_schema() const override { return Json::object(); }
      asio::awaitable<tolvo::tools::ToolOutput> execute(Json, tolvo::tools::ToolContext) const override {
        slot->cancel();
        co_return tolvo::tools::ToolOutput::success("aborted");
      }
    };
    auto aborting = std::make_shared<Aborting>();
    auto agent = agent_of(replies({call("a", "abort"), Reply::of({text("never")})}), {aborting});
    // The slot belongs to the agent, so it can be handed over only after the agent exists. Taken
    // before the run starts, it still reaches the run started later.
    aborting->slot = agent.cancellation_token();
    // An abort during a tool call sends no Cancelled event. The call's cancelled result comes
    // instead, followed by the error item.
    EXPECT_EQ(lines(run_agent(f.rt, agent, "go")),
              (std::vector<std::string>{"ThinkingStart", "ToolCallStart(a, abort)", "ToolExecuting(a, abort)",
                                        "ToolResult(a, error, Tool execution cancelled)",
                                        "error item: Agent aborted"}));
  }
  {
    // A reply that stalls mid-stream still ends on an abort.
    auto provider = replies({Reply::stall_after({text("partial")})});
    auto agent = agent_of(provider, {});
    auto run = start_run(agent, "go");
    // The stream moves into shared ownership so that the coroutine below can read from it on the
    // runtime; it is moved back into the run before finish() drains the rest.
    auto shared = std::make_shared<AgentEventStream>(std::move(run.stream));
    auto first_two = asio::co_spawn(
        f.rt.executor(),
        [shared]() -> asio::awaitable<std::vector<AgentStreamItem>> {
          std::vector<AgentStreamItem> out;
          // Takes just the two items that come before the stall. Asking for a third here would
          // block the test, as nothing more arrives until the abort.
          for (int i = 0; i < 2; ++i) out.push_back(*co_await shared->next());
          co_return out;
        },
        asio::use_future).get();
    // Having seen the text first, the test knows that the abort below strikes in the middle of the
    // reply and not before it.
    EXPECT_EQ(lines(first_two), (std::vector<std::string>{"ThinkingStart", "TextDelta(partial)"}));
    agent.cancellation_token()->cancel();
    run.stream = std::move(*shared);
    EXPECT_EQ(lines(run.finish(f.rt)), (std::vector<std::string>{"Cancelled", "error item: Agent aborted"}));
  }
  {
    // A request that never answers also ends on an abort.
    auto provider = replies({Reply::hang()});
    auto agent = agent_of(provider, {});
    auto run = start_run(agent, "go");
    // Makes sure the abort meets a request that is already waiting, and not a run that has yet to
    // send one.
    wait_until([&] { return provider->request_count() == 1; });
    agent.cancellation_token()->cancel();
    EXPECT_EQ(lines(run.finish(f.rt)),
              (std::vector<std::string>{"ThinkingStart", "Cancelled", "error item: Agent aborted"}));
    provider->release();
  }
  {
    // An abort while a tool runs stops that tool; no further call of the reply runs.
    auto waits = tool("waits", {Step::wait_for_cancel()});
    auto second = tool("second");
    // Both calls are in one reply, so the second would follow as soon as the first ended. The
    // abort has to stop it, as well as the next request.
    auto agent = agent_of(replies({Reply::calls({tool_call("a", "waits", Json::object()), tool_call("b", "second", Json::object())}),
                                   Reply::of({text("never")})}),
                          {waits, second});
    auto run = start_run(agent, "go");
    // The call count shows that the first tool has been entered, so the abort lands inside its
    // wait.
    wait_until([&] { return waits->calls() == 1; });
    agent.cancellation_token()->cancel();
    auto items = run.finish(f.rt);
    // The tool itself saw the cancellation; the loop did not merely stop waiting for it.
    EXPECT_TRUE(waits->cancelled_seen());
    EXPECT_EQ(second->calls(), 0u);
    EXPECT_EQ(lines(items).back(), "error item: Agent aborted");
    EXPECT_TRUE(events_of<AgentEvent::Cancelled>(items).empty());
    // The tools got the run's token, not some unrelated one.
    EXPECT_TRUE(waits->contexts()[0].cancel_token.is_cancelled());
  }
}

TEST(AgentLoop, ConfirmationFlow) {
  Fixture f;
  struct Case {
    const char* name;
    std::optional<std::vector<Answer>> answers;  // none: no handler
    std::vector<std::string> results;            // ToolResult lines of the two identical calls
    std::size_t tool_calls;
    std::size_t questions;
  };
  // The answer to a refusal is written for the model, which reads it as the result of its call. It
  // tells the model not to repeat the call, and the run goes on.
  const std::string rejected =
      "ToolResult(a, error, Tool 'ask' was rejected by user. DO NOT call this tool again with the same parameters. Try a "
      "different approach or ask the user for guidance.)";
  // The second call gets a different text, because it is refused from memory without a new
  // question. The reason reads "User declined" even when the handler threw or there was none.
  const std::string again =
      "ToolResult(b, error, Tool 'ask' was previously rejected in this session. Reason: User declined. Please try a "
      "different approach or ask the user for guidance.)";
  // Each case makes the same call twice and asks at most once: a yes lets both calls run, and a no
  // blocks both. Without a handler there is nobody to say yes, so the result is the same as after
  // a no.
  const Case cases[] = {
      {"approved once, then remembered", std::vector<Answer>{Answer::Yes}, {"ToolResult(a, ok)", "ToolResult(b, ok)"}, 2, 1},
      {"denied, then refused at once", std::vector<Answer>{Answer::No}, {rejected, again}, 0, 1},
      {"failing handler counts as no", std::vector<Answer>{Answer::Throw}, {rejected, again}, 0, 1},
      {"no handler", std::nullopt, {rejected, again}, 0, 0},
  };
  for (const auto& c : cases) {
    auto ask = tool("ask", {Step::ok("ok")}, Level::Once);
    // Equal inputs make the second call count as the same call, so the first answer also settles
    // it.
    auto agent = agent_of(replies({call("a", "ask", Json{{"p", 1}}), call("b", "ask", Json{{"p", 1}}), Reply::of({text("fin")})}),
                          {ask});
    std::shared_ptr<ScriptedHandler> handler;
    if (c.answers) {
      handler = std::make_shared<ScriptedHandler>(*c.answers);
      agent = std::move(agent).with_confirmation_handler(handler);
    }
    auto items = run_agent(f.rt, agent, "go");
    std::vector<std::string> results;
    for (const auto& r : events_of<AgentEvent::ToolResult>(items)) results.push_back(describe(AgentEvent(r)));
    EXPECT_EQ(results, c.results) << c.name;
    EXPECT_EQ(ask->calls(), c.tool_calls) << c.name;
    // The last case has no handler and so no list of questions to look at; its event is still
    // checked below.
    if (handler) {
      EXPECT_EQ(handler->questions().size(), c.questions) << c.name;
    }
    // One question event per asked call, sent also without a handler.
    auto asked = events_of<AgentEvent::ConfirmationRequired>(items);
    ASSERT_GE(asked.size(), 1u) << c.name;
    EXPECT_EQ(asked[0], (AgentEvent::ConfirmationRequired{"a", "ask", Json{{"p", 1}}, Level::Once})) << c.name;
    // A refused tool does not end the run: the model still gets its next turn and closes normally.
    EXPECT_EQ(lines(items).back(), "Done(fin)") << c.name;
  }
}

TEST(AgentLoop, AsksWithTheStricterLevel) {
  Fixture f;
  // A tool named bash rated Once by itself while the rules rate "rm -rf" Dangerous, and rated
  // Dangerous by itself while the rules ask at Once.
  const std::pair<Level, const char*> cases[] = {{Level::Once, "rm -rf build"}, {Level::Dangerous, "touch x"}};
  // Either way round the question must come at Dangerous, since the higher of the tool's own level
  // and the level from the rules wins. A version that trusted only one of the two sources would
  // fail one of the pairs.
  for (const auto& [own, command] : cases) {
    auto bash = tool("bash", {Step::ok("done")}, own);
    auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{Answer::Yes});
    auto agent = agent_of(replies({call("a", "bash", Json{{"command", command}}), Reply::of({text("fin")})}), {bash})
                     .with_confirmation_handler(handler);
    auto items = run_agent(f.rt, agent, "go");
    ASSERT_EQ(handler->questions().size(), 1u) << command;
    EXPECT_EQ(handler->questions()[0].level, Level::Dangerous) << command;
    EXPECT_EQ(events_of<AgentEvent::ConfirmationRequired>(items)[0].level, Level::Dangerous) << command;
    EXPECT_EQ(bash->calls(), 1u) << command;
  }
}

TEST(AgentLoop, ABashQuestionCarriesTheCallAndTheLogSaysWhy) {
  Fixture f;
  // The event holds the call as the model sent it, whatever made it ask; the reason goes to the
  // log at info, with the tool and the call's id.
  std::mutex mutex;
  std::vector<std::map<std::string, std::string>> logged;
  // The sink refers to local variables of this test, so it has to be removed before they go out of
  // scope.
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    // Everything else the run logs passes through the same sink; only the record that explains the
    // question is kept.
    if (r.level != tolvo::base::LogLevel::Info || r.message != "Tool requires confirmation") return;
    std::map<std::string, std::string> fields;
    for (const auto& field : r.fields) fields[field.key] = field.value;
    // Log records may come from the runtime's threads, so additions to the list are guarded.
    std::lock_guard lock(mutex);
    logged.push_back(std::move(fields));
  });
  const Json input{{"command", "rm -rf build"}};
  auto bash = tool("bash", {Step::ok("done")}, Level::Once);
  // The answer is no, so the tool never runs. The question and its log record come before the
  // answer and do not depend on it.
  auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{Answer::No});
  auto agent = agent_of(replies({call("call-7", "bash", input), Reply::of({text("fin")})}), {bash})
                   .with_confirmation_handler(handler);
  auto items = run_agent(f.rt, agent, "go");
  // Removed before the first ASSERT, since a failing ASSERT leaves the function at once and would
  // leave the sink pointing at dead variables.
  tolvo::base::set_log_sink({});
  const auto asked = events_of<AgentEvent::ConfirmationRequired>(items);
  ASSERT_EQ(asked.size(), 1u);
  // The level is Dangerous although the tool rates itself Once, as the rules judge "rm -rf" more
  // strictly.
  EXPECT_EQ(asked[0], (AgentEvent::ConfirmationRequired{"call-7", "bash", input, Level::Dangerous}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["tool"], "bash");
  EXPECT_EQ(logged[0]["call_id"], "call-7");
  EXPECT_EQ(logged[0]["level"], tolvo::tools::confirmation_level_name(Level::Dangerous));
  // Checks only that the reason names the command, so that its wording stays free to change.
  EXPECT_NE(logged[0]["reason"].find("'rm'"), std::string::npos) << logged[0]["reason"];
}

TEST(AgentLoop, AWriteOrEditTheToolWouldRefuseIsRefusedWithoutAQuestion) {
  Fixture f;
  LinkedKey repo;
  // One answer is enough, because just one of the three calls may lead to a question.
  auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{Answer::No});
  // The first target is refused by its name and the second by where its link leads, though
  // "notes.txt" itself looks ordinary. README.md has nothing against it and goes to the user.
  auto provider = replies({call("a", "write", Json{{"file_path", ".env"}, {"content", "TOKEN=x"}}),
                           call("b", "edit", Json{{"file_path", "notes.txt"}, {"old_string", "key"}, {"new_string", "k"}}),
                           call("c", "write", Json{{"file_path", "README.md"}, {"content", "b"}}), Reply::of({text("fin")})});
  // Uses the real write and edit tools in the temporary repository, so the checks on the files
  // below mean something.
  auto executor = std::make_shared<ToolExecutor>(
      registry_of({std::make_shared<tolvo::tools::WriteTool>(), std::make_shared<tolvo::tools::EditTool>()}),
      repo.context());
  CoreAgent agent = CoreAgent(provider, executor, AgentConfig{}).with_confirmation_handler(handler);
  auto items = run_agent(f.rt, agent, "go");
  std::vector<std::string> results;
  for (const auto& r : events_of<AgentEvent::ToolResult>(items)) results.push_back(describe(AgentEvent(r)));
  // The first two results are denials by the rules and the third is the user's refusal. The
  // wording tells them apart, so a denial passed off as a user's no would fail.
  EXPECT_EQ(results, (std::vector<std::string>{
                         "ToolResult(a, error, Tool denied: Writing to files matching '.env' is blocked for security)",
                         "ToolResult(b, error, Tool denied: Sensitive file access blocked: Access to '/.ssh/' is "
                         "blocked for security)",
                         "ToolResult(c, error, Tool 'write' was rejected by user. DO NOT call this tool again with the "
                         "same parameters. Try a different approach or ask the user for guidance.)"}));
  // Only the write the user may allow is asked about.
  auto asked = events_of<AgentEvent::ConfirmationRequired>(items);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id, "c");
  ASSERT_EQ(handler->questions().size(), 1u);
  // Looks at the disk as well as the results: no .env appeared, the key behind the link is
  // unchanged, and the README the user refused to have written still has its first content.
  EXPECT_FALSE(std::filesystem::exists(repo.tmp / "home/repo/.env"));
  EXPECT_EQ(repo.tmp.read("home/.ssh/id_rsa"), "key");
  EXPECT_EQ(repo.tmp.read("home/repo/README.md"), "# r\n");
  EXPECT_EQ(lines(items).back(), "Done(fin)");
}

TEST(AgentLoop, WhitelistedCommandsAreJudgedInTheFolderTheToolsRunIn) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  Fixture f;
  LinkedKey repo;
  // The run's own config names another folder: the tools' folder is the one that counts, and
  // "~" is the HOME of the tools' environment.
  auto bash = tool("bash", {Step::ok("text"), Step::ok("text")}, Level::Once);
  // Both answers are no, so only the commands that need no question can run: a and d.
  auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{Answer::No, Answer::No});
  // Calls a and d read a plain file in the repository, once by relative path and once through "~".
  // Calls b and c read the link to the key in the same two ways. The command texts of b and c
  // differ, so the refusal of b does not settle c and both are asked.
  auto provider = replies({call("a", "bash", Json{{"command", "cat README.md"}}),
                           call("b", "bash", Json{{"command", "cat notes.txt"}}),
                           call("c", "bash", Json{{"command", "cat ~/repo/notes.txt"}}),
                           call("d", "bash", Json{{"command", "cat ~/repo/README.md"}}), Reply::of({text("fin")})});
  auto executor = std::make_shared<ToolExecutor>(registry_of({bash}), repo.context());
  CoreAgent agent = CoreAgent(provider, executor, AgentConfig{}).with_confirmation_handler(handler);
  auto items = run_agent(f.rt, agent, "go");
  ASSERT_EQ(handler->questions().size(), 2u);
  EXPECT_EQ(handler->questions()[0].id, "b");
  EXPECT_EQ(handler->questions()[1].id, "c");
  // The two runs are the README reads; both reads of the link were refused by the handler.
  EXPECT_EQ(bash->calls(), 2u);
  EXPECT_EQ(lines(items).back(), "Done(fin)");
}

TEST(AgentLoop, ACommandIsJudgedOnceAndRunsOnThatJudgement) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  Fixture f;
  tolvo::test::TempDir tmp;
  tmp.write("repo/README.md", "# r\n");
  // The NUL is appended on its own, because building a string from a literal stops at the first
  // NUL. Cut off there, the command reads as a harmless "cat README.md", and the rest would go
  // unnoticed.
  std::string nul = "cat README.md";
  nul.push_back('\0');
  nul += "; rm -r .";
  const std::string read_only =
      "Tool denied: Bash is in read-only mode. Write operations (rm, mv, cp, >, >>, tee, etc.) are blocked.";
  // A results list shorter than commands is filled up with its last entry, so three refused
  // commands can share one expected line.
  struct Case {
    const char* name;
    bool bash_readonly;
    std::vector<std::string> commands;
    std::vector<std::string> results;
    // The quotes in "'r'm -r x" vanish when bash reads the word, so the command is rm and must be
    // judged as such. The vouched case also runs in read-only mode, which shows that the mode
    // blocks writes and leaves reads alone.
    std::size_t questions;
  } cases[] = {
      // What the tool would refuse anyway is refused before any question.
      {"NUL byte", false, {nul}, {"ToolResult(a, error, Tool denied: command holds a NUL byte, which bash cannot receive)"}, 0},
      {"read-only", true, {"git commit -m x", "'r'm -r x", "git switch main"}, {"ToolResult(a, error, " + read_only + ")"}, 0},
      // Asked about, approved, and run on the judgement the question was asked on.
      {"asked", false, {"touch x"}, {"ToolResult(a, ran)"}, 1},
      {"vouched", true, {"cat README.md"}, {"ToolResult(a, ran)"}, 0},
  };
  for (const auto& c : cases) {
    auto bash = tool("bash", {Step::ok("ran")}, Level::Once);
    auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{Answer::Yes});
    std::vector<Reply> script;
    for (const auto& command : c.commands) script.push_back(call("a", "bash", Json{{"command", command}}));
    script.push_back(Reply::of({text("fin")}));
    tolvo::tools::ToolContext ctx;
    ctx.working_dir = tmp / "repo";
    ctx.bash_readonly = c.bash_readonly;
    auto executor = std::make_shared<ToolExecutor>(registry_of({bash}), std::move(ctx));
    CoreAgent agent = CoreAgent(replies(std::move(script)), executor, AgentConfig{}).with_confirmation_handler(handler);
    auto items = run_agent(f.rt, agent, "go");
    std::vector<std::string> results;
    for (const auto& r : events_of<AgentEvent::ToolResult>(items)) results.push_back(describe(AgentEvent(r)));
    std::vector<std::string> expected;
    // For the read-only case, i runs over 0, 1 and 2 while results has one entry, so min(i, 0)
    // picks the same line each time.
    for (std::size_t i = 0; i < c.commands.size(); ++i) expected.push_back(c.results[std::min(i, c.results.size() - 1)]);
    EXPECT_EQ(results, expected) << c.name;
    EXPECT_EQ(handler->questions().size(), c.questions) << c.name;
    EXPECT_EQ(events_of<AgentEvent::ConfirmationRequired>(items).size(), c.questions) << c.name;
    // Goes over the calls that reached the tool, each of which must carry the judgement made
    // earlier. In the refused cases there are none and the loop does nothing. The cases that do
    // run have a single command, so comparing with commands[0] is enough.
    for (const auto& used : bash->contexts()) {
      ASSERT_NE(used.shell_verdict, nullptr) << c.name;
      EXPECT_EQ(used.shell_verdict->command, c.commands[0]) << c.name;
    }
    // The judgement is carried over as it was made: "touch x" stays not vouched even after the
    // user's yes, and "cat README.md" is vouched and was never asked about.
    if (!bash->contexts().empty()) {
      EXPECT_EQ(bash->contexts()[0].shell_verdict->vouched, c.questions == 0) << c.name;
    }
  }
}

TEST(AgentLoop, PathConfirmation) {
  Fixture f;
  struct Case {
    const char* name;
    // Without a value the agent gets no handler at all, which has to end like a no.
    std::optional<Answer> answer;
    std::vector<Step> steps;
    std::string result;
  };
  // Here the question comes from the tool while it runs, not from a confirmation level. After a
  // yes the call goes through with the approved path. A yes covers that path alone, so a tool that
  // then asks for /etc/y fails with its new reason.
  const Case cases[] = {
      {"approved", Answer::Yes, {Step::ask_path("/etc/x", "outside")}, "ToolResult(a, read /etc/x)"},
      {"denied", Answer::No, {Step::ask_path("/etc/x", "outside")}, "ToolResult(a, error, Path access denied by user: /etc/x)"},
      {"no handler", std::nullopt, {Step::ask_path("/etc/x", "outside")},
       "ToolResult(a, error, Path access denied by user: /etc/x)"},
      // Approved, then the tool asks for another path: the call fails with the new reason.
      {"asked again", Answer::Yes, {Step::ask_path("/etc/x", "outside"), Step::ask_path("/etc/y", "also outside")},
       "ToolResult(a, error, also outside)"},
  };
  for (const auto& c : cases) {
    auto reader = tool("reader", c.steps);
    auto agent = agent_of(replies({call("a", "reader", Json{{"path", "/etc/x"}}), Reply::of({text("fin")})}), {reader});
    std::shared_ptr<ScriptedHandler> handler;
    if (c.answer) {
      handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{*c.answer});
      agent = std::move(agent).with_confirmation_handler(handler);
    }
    auto items = run_agent(f.rt, agent, "go");
    auto results = events_of<AgentEvent::ToolResult>(items);
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(describe(AgentEvent(results[0])), c.result) << c.name;
    auto asked = events_of<AgentEvent::ConfirmationRequired>(items);
    // Exactly one question in each case, also in the last one, where the tool's second request is
    // not put to the user.
    ASSERT_EQ(asked.size(), 1u) << c.name;
    // The event marks itself with "_type", so a reader of the stream can tell a question about a
    // path from one about a call. The handler's params, checked below, lack that member.
    EXPECT_EQ(asked[0], (AgentEvent::ConfirmationRequired{
                            "a", "reader", Json{{"_type", "path_confirmation"}, {"path", "/etc/x"}, {"reason", "outside"}},
                            Level::Once}))
        << c.name;
    if (handler) {
      EXPECT_EQ(handler->questions()[0].params, (Json{{"path", "/etc/x"}, {"reason", "outside"}})) << c.name;
    }
  }
}

TEST(AgentLoop, RunningFlagAndFailures) {
  Fixture f;
  {
    // The first reply stalls so that the first run is certain to be still going when the second
    // start is tried.
    auto provider = replies({Reply::stall_after({text("x")}), Reply::of({text("second")})});
    auto agent = agent_of(provider, {});
    auto run = start_run(agent, "go");
    try {
      start_run(agent, "again");
      // Reached only if the second start did not throw.
      ADD_FAILURE() << "a second start must fail";
    } catch (const AgentError& e) {
      EXPECT_EQ(std::string(e.what()), "LLM error: Agent is already running");
    }
    // The first run must have taken its stalling reply before it is aborted; otherwise the run
    // after it could be given that reply instead of "second".
    wait_until([&] { return provider->request_count() == 1; });
    agent.cancellation_token()->cancel();
    run.finish(f.rt);
    EXPECT_FALSE(agent.is_running());
    // The same agent can start again after an abort, and it goes on with the next scripted reply.
    EXPECT_EQ(lines(run_agent(f.rt, agent, "again")).back(), "Done(second)");
  }
  {
    // An exception inside the run clears the flag and ends the stream with an error item.
    struct Broken : tolvo::tools::Tool {
      std::string name() const override { return "broken"; }
      std::string description() const override { return ""; }
      Json parameters_schema() const override { return Json::object(); }
      tolvo::tools::ConfirmationLevel confirmation_level(const Json&) const override {
        throw std::runtime_error("level lookup failed");
      }
      asio::awaitable<tolvo::tools::ToolOutput> execute(Json, tolvo::tools::ToolContext) const override {
        co_return tolvo::tools::ToolOutput::success("");
      }
    };
    auto agent = agent_of(replies({call("a", "broken")}), {std::make_shared<Broken>()});
    auto items = run_agent(f.rt, agent, "go");
    // The exception's text reaches the consumer behind "Internal error: ", so the stream still
    // closes with an error item and does not just break off.
    EXPECT_EQ(lines(items).back(), "error item: LLM error: Internal error: level lookup failed");
    EXPECT_FALSE(agent.is_running());
  }
  {
    // A consumer that leaves early does not stop the run: its tools still run.
    auto echo = tool("echo");
    auto agent = agent_of(replies({call("a", "echo"), Reply::of({text("fin")})}), {echo});
    auto run = start_run(agent, "go");
    // Replacing the stream drops the only reader while the run may still be going.
    run.stream = AgentEventStream();
    // With the stream gone, the scope is the one way left to learn that the run has ended. It must
    // be waited for before the flag and the tool are checked.
    EXPECT_TRUE(run.scope->wait_for(std::chrono::seconds(60)));
    EXPECT_FALSE(agent.is_running());
    EXPECT_EQ(echo->calls(), 1u);
  }
  {
    // A scope closed by its owner (a facade shutting down) starts nothing: the start fails and
    // leaves the agent free.
    auto provider = replies({Reply::of({text("fin")})});
    auto agent = agent_of(provider, {});
    auto scope = std::make_shared<tolvo::base::TaskScope>();
    // Closed before the start, so the run is refused on entry and not cut off midway.
    scope->close();
    try {
      agent.start("go", {}, std::nullopt, scope);
      ADD_FAILURE() << "a closed scope must refuse the run";
    } catch (const AgentError& e) {
      EXPECT_EQ(std::string(e.what()), "Agent aborted");
    }
    // The failed start has to undo what it set up: the flag is down, nothing is left in the scope
    // and no request went out. The scripted reply is therefore still unused and serves the next
    // run.
    EXPECT_FALSE(agent.is_running());
    EXPECT_EQ(scope->size(), 0u);
    EXPECT_EQ(provider->request_count(), 0u);
    EXPECT_EQ(lines(run_agent(f.rt, agent, "again")).back(), "Done(fin)");
  }
}

TEST(AgentLoop, ContextWarningAndTrimming) {
  Fixture f;
  using tolvo::llm::ChatRole;
  // 614092 ASCII characters estimate 153523 + 6... build one of exactly 153524 tokens.
  std::vector<HistoryMessage> history = {{ChatRole::User, std::string((153524 - 6) * 4, 'h')},
                                         {ChatRole::Assistant, std::string(400, 'a')}};
  auto provider = replies({Reply::of({text("fin")})});
  auto items = run_agent(f.rt, agent_of(provider, {}), "x", history);
  auto warnings = events_of<AgentEvent::ContextWarning>(items);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].limit, 191904u);
  // A message counts as a quarter of its characters plus 6. The first gives 153518 + 6 = 153524,
  // the 400 characters of the second give 100 + 6 = 106, and "x" rounds down to 0 + 6. The total
  // of 153636 is a little over four fifths of the limit, which brings a warning and no trimming.
  EXPECT_EQ(warnings[0].current_tokens, 153524u + 106u + 6u);
  EXPECT_TRUE(events_of<AgentEvent::ContextCompressed>(items).empty());

  // Too large: older messages leave the request (not the conversation), and the request still
  // opens with a plain user message.
  std::vector<HistoryMessage> big = {{ChatRole::User, std::string(400000, 'u')},
                                     {ChatRole::Assistant, std::string(400000, 'a')},
                                     {ChatRole::User, std::string(400, 'q')},
                                     {ChatRole::Assistant, std::string(400, 'r')}};
  auto provider2 = replies({Reply::of({text("fin")})});
  auto items2 = run_agent(f.rt, agent_of(provider2, {}), "x", big);
  auto compressed = events_of<AgentEvent::ContextCompressed>(items2);
  ASSERT_EQ(compressed.size(), 1u);
  // The five messages are estimated at 100006 + 100006 + 106 + 106 + 6 = 200230 tokens, above the
  // limit of 191904. Dropping the first would already bring that down to 100224, but the request
  // would then open with an assistant message, so the second goes too. That leaves 3 messages and
  // saves 2 * 100006 = 200012.
  EXPECT_EQ(compressed[0].messages_before, 5u);
  EXPECT_EQ(compressed[0].messages_after, 3u);
  EXPECT_EQ(compressed[0].tokens_saved, 200012u);
  EXPECT_EQ(provider2->requests()[0].messages.front(), tolvo::llm::ChatMessage::user(std::string(400, 'q')));
}

// What a run starts is stopped by its end, an abort or its deadline: no retry or "Recovery" after
// an abort, the model request abandoned with its connection, and a per-request time-out too
// large to represent means none.
TEST(AgentLoop, AnAbortReachesEverythingTheRunStarted) {
  Fixture f;
  {
    // A tool that fails and would be retried after an hour: the abort ends the call at once,
    // without a second attempt, and the failure is not analysed.
    auto flaky = std::make_shared<ScriptedTool>("flaky", std::vector<Step>{Step::fail("request timed out")}, Level::None,
                                                tolvo::tools::RetryConfig{3600 * 1000, 3, false});
    auto agent = agent_of(replies({call("a", "flaky"), Reply::of({text("never")})}), {flaky});
    auto run = start_run(agent, "go");
    // The first attempt has been made by now, so the abort finds the call with an hour to wait
    // before its next one.
    wait_until([&] { return flaky->calls() == 1; });
    agent.cancellation_token()->cancel();
    auto items = run.finish(f.rt);
    EXPECT_EQ(flaky->calls(), 1u);
    EXPECT_TRUE(events_of<AgentEvent::Recovery>(items).empty());
    // The result reads as cancelled and not as "request timed out": the abort replaces the failure
    // that was waiting for its retry.
    EXPECT_EQ(lines(items), (std::vector<std::string>{"ThinkingStart", "ToolCallStart(a, flaky)", "ToolExecuting(a, flaky)",
                                                      "ToolResult(a, error, Tool execution cancelled)",
                                                      "error item: Agent aborted"}));
  }
  {
    // A request that never answers is abandoned by the abort: its token is cancelled, as the
    // real clients' transfers are, and the run's scope ends up empty.
    auto provider = replies({Reply::hang()});
    // The caller passes in its own token and scope here, which shows that cancelling that token
    // works as well as the agent's own slot does.
    tolvo::base::CancellationToken token;
    auto scope = std::make_shared<tolvo::base::TaskScope>(token);
    auto agent = agent_of(provider, {});
    auto stream = agent.start("go", {}, token, scope);
    wait_until([&] { return provider->request_count() == 1; });
    token.cancel();
    EXPECT_EQ(lines(drain(f.rt, std::move(stream))),
              (std::vector<std::string>{"ThinkingStart", "Cancelled", "error item: Agent aborted"}));
    // The stream's end says only that the run has reported its outcome. The empty scope says that
    // what it started is finished, so it is waited for before the abandoned request is counted.
    EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(provider->abandoned(), 1u);
  }
  {
    // The same at the per-request time-out.
    auto clock = std::make_shared<ManualClock>();
    auto provider = replies({Reply::hang()});
    auto scope = std::make_shared<tolvo::base::TaskScope>();
    auto agent = agent_of(provider, {}).with_clock(clock);
    auto stream = agent.start("go", {}, std::nullopt, scope);
    wait_until([&] { return provider->request_count() == 1; });
    // No token is involved this time: the time-out alone has to make the run give up its request.
    clock->fire_timeouts();
    EXPECT_EQ(lines(drain(f.rt, std::move(stream))).back(), "error item: Timeout after 300 seconds");
    EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(provider->abandoned(), 1u);
  }
  {
    // A per-request time-out too large to represent is none: the wait ends only on the abort.
    auto provider = replies({Reply::hang()});
    AgentConfig config;
    // The largest 64-bit number of seconds is far beyond what a signed 64-bit count of nanoseconds
    // can hold (about 9.2 billion seconds). Multiplied out carelessly, it could wrap to a moment
    // in the past and end the request at once. Both limits are set so high, so neither may fire.
    config.loop_protection.iteration_timeout_secs = std::numeric_limits<std::uint64_t>::max();
    config.loop_protection.max_duration_secs = std::numeric_limits<std::uint64_t>::max();
    auto agent = agent_of(provider, {}, config);
    auto run = start_run(agent, "go");
    wait_until([&] { return provider->request_count() == 1; });
    agent.cancellation_token()->cancel();
    EXPECT_EQ(lines(run.finish(f.rt)),
              (std::vector<std::string>{"ThinkingStart", "Cancelled", "error item: Agent aborted"}));
  }
  {
    // The run's deadline ends a reply that stalls mid-stream, with the limit's error alone. It
    // counts from the start: one that passes before the text is out is tried again, longer.
    EXPECT_TRUE(tolvo::test::within_growing_limit(1s, [&](std::chrono::seconds limit) {
      // Made anew for each try, because a try uses up its one scripted reply.
      auto provider = replies({Reply::stall_after({text("partial")})});
      AgentConfig config;
      config.loop_protection.max_duration_secs = static_cast<std::uint64_t>(limit.count());
      auto got = lines(run_agent(f.rt, agent_of(provider, {}, config), "go"));
      const std::string error = "error item: Timeout after " + std::to_string(limit.count()) + " seconds";
      // Fewer than three lines means the deadline passed before the text came out, for example
      // "ThinkingStart" and then the error. On a slow machine that is no failure, so the try is
      // repeated with a longer limit, provided the run did end with the time-out.
      if (!got.empty() && got.size() < 3) {
        EXPECT_EQ(got.back(), error);
        return false;
      }
      // An empty list also ends up here and fails, since it is no sign of a deadline that came
      // early.
      EXPECT_EQ(got, (std::vector<std::string>{"ThinkingStart", "TextDelta(partial)", error}));
      return true;
    }));
  }
}
