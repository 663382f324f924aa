// Loop limits, call keys and test-run recognition.

#include "agent/loop_guards.hpp"

#include <gtest/gtest.h>

using namespace tolvo::agent;
using tolvo::base::CancellationToken;
using tolvo::base::Json;
using namespace std::chrono_literals;

// Checks the helpers around an agent's loop: the limit check, the text form of JSON values, the
// recognition of passing test commands, the error texts and the config defaults. Most tests run a
// table of inputs and expected results through one function. Nothing here starts an agent or waits
// for time to pass, as the limit check is given both its start and its current time.
TEST(CheckLoopProtection, LimitsInTheirOrder) {
  LoopProtectionConfig config;
  config.max_iterations = 100;
  config.max_duration_secs = 3600;
  // A made-up start time. The current time is passed as start plus elapsed, so the 3601 s case
  // needs no waiting. The limit compares whole seconds: 3600900 ms counts as 3600 and passes, 3601
  // s fails.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  struct Case {
    bool cancelled;
    std::uint64_t iteration;
    std::chrono::milliseconds elapsed;
    std::string expected;  // "" for no error
  };
  const Case cases[] = {
      {true, 101, 5000s, "Agent aborted"},  // cancelled wins over every limit
      {false, 100, 0s, ""},
      {false, 101, 0s, "Max iterations exceeded: 100"},
      {false, 101, 5000s, "Max iterations exceeded: 100"},
      {false, 1, 3600900ms, ""},  // whole seconds only
      {false, 1, 3601s, "Timeout after 3600 seconds"},
  };
  for (const auto& c : cases) {
    CancellationToken token;
    if (c.cancelled) token.cancel();
    auto error = check_loop_protection(config, c.iteration, start, token, start + c.elapsed);
    EXPECT_EQ(error ? error->message() : "", c.expected) << c.iteration << " " << c.elapsed.count();
  }
}

TEST(NormalizeJson, CanonicalText) {
  // Keys come out sorted and without quotes, while string values keep their quotes and escapes.
  const std::pair<Json, std::string> cases[] = {
      {Json::parse(R"({"b":1,"a":2})"), "{a:2,b:1}"},
      {Json::parse(R"({"list":[1,{}]})"), "{list:[1,{}]}"},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json::parse(R"({"k:,y":"a\"b\n"})"), "{k:,y:\"a\\\"b\\n\"}"},
      {Json::parse(R"([null,true,1.5,"x"])"), "[null,true,1.5,\"x\"]"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(normalize_json(value), expected);
  // The same value written with other key order and spacing must give the same text, at nested
  // levels too.
  EXPECT_EQ(normalize_json(Json::parse(R"({"x":{"q":1,"p":[2]},"a":0})")),
            normalize_json(Json::parse(R"({ "a" : 0, "x" : { "p" : [2], "q" : 1 } })")));
}

TEST(NormalizeJson, DeepNestingDoesNotExhaustTheStack) {
  Json deep = Json::array();
  // Wraps the empty array 100000 times, which makes 100001 pairs of brackets and so the 200002
  // characters expected below.
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  std::string text = normalize_json(deep);
  EXPECT_EQ(text.size(), 2u * 100001u);
  // nlohmann's own destructor recurses; take the value apart from the inside out.
  while (!deep.empty()) {
    // Takes the child out before its parent is overwritten, so the parent destroyed here holds
    // just a null and nothing recurses. The loop ends at the innermost, empty array.
    Json inner = std::move(deep[0]);
    deep = std::move(inner);
  }
}

TEST(IsTestCommandSuccess, CommandsAndOutputs) {
  struct Case {
    Json input;
    std::string output;
    bool expected;
  };
  // Both the command and the output must fit: ls fails with a passing output, and a command that
  // is a number or an input that is an array gives false without throwing. The last figure counts
  // as a whole, so "# fail 0" passes and "# fail 12" does not.
  const Case cases[] = {
      {Json{{"command", "cargo test"}}, "Exit code: 0\ntest result: ok. 3 passed; 0 failed", false},
      {Json{{"command", "npm test"}}, "Exit code: 0", true},
      {Json{{"command", "npm test"}}, "Exit code: 0\n1 test failing", true},
      {Json{{"command", "npm test"}}, "exit code: 1", false},
      {Json{{"command", "npm test"}}, "EXIT CODE: 0", false},
      {Json{{"command", "ls"}}, "Exit code: 0\nall tests passed", false},
      {Json{{"command", 5}}, "Exit code: 0", false},
      {Json::array({"npm test"}), "Exit code: 0", false},
      {Json{{"command", "node --test"}}, "# pass 4\n# fail 0", true},
      {Json{{"command", "node --test"}}, "# pass 4\n# fail 12", false},
      {Json{{"command", "cd x && pytest -q"}}, "All tests passed", true},
      {Json{{"command", "go test ./..."}}, "ok\nnot ok 3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_test_command_success(c.input, c.output), c.expected) << c.input.dump() << " / " << c.output;
  }
}

TEST(AgentErrorText, FixedTexts) {
  const std::pair<AgentError, std::string> cases[] = {
      {AgentError::llm_error("x"), "LLM error: x"},
      {AgentError::tool_error("bash", "boom"), "Tool error: bash - boom"},
      {AgentError::tool_rejected("no"), "Tool confirmation rejected: no"},
      {AgentError::context_overflow(), "Context overflow"},
      {AgentError::aborted(), "Agent aborted"},
      {AgentError::planning_error("p"), "Planning failed: p"},
      {AgentError::max_iterations(100), "Max iterations exceeded: 100"},
      {AgentError::timeout(3600), "Timeout after 3600 seconds"},
      {AgentError::session_error("s"), "Session error: s"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(AgentConfigDefaults, Values) {
  AgentConfig c;
  EXPECT_EQ(c.model, "claude-sonnet-4-6");
  EXPECT_EQ(c.max_tokens, 8192u);
  EXPECT_DOUBLE_EQ(c.temperature, 0.7);
  // The limits that CheckLoopProtection sets by hand are the same 100 and 3600, so that test holds
  // even if these defaults change.
  EXPECT_EQ(c.loop_protection.max_iterations, 100u);
  EXPECT_EQ(c.loop_protection.iteration_timeout_secs, 300u);
  EXPECT_EQ(c.loop_protection.max_duration_secs, 3600u);
  EXPECT_EQ(c.loop_protection.max_repeated_calls, 5u);
  EXPECT_EQ(c.loop_protection.post_completion_iterations, 2u);
  EXPECT_EQ(c.reflection.max_consecutive_failures, 5u);
  EXPECT_TRUE(c.reflection.enabled);
  EXPECT_EQ(c.working_dir, std::filesystem::current_path());
}
