// Whole runs through the real Anthropic client against the fake model server, with the real
// tools working in a temporary folder.

#include "agent_test_support.hpp"

#include "agent/agent_loop.hpp"
#include "agent/context_budget.hpp"
#include "agent/core_agent.hpp"
#include "llm/anthropic_provider.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_dir.hpp"
#include "tools/builtin/bash.hpp"
#include "tools/builtin/read.hpp"
#include "tools/builtin/write.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace tolvo::agent;
using namespace tolvo::agent::test;
using tolvo::base::Runtime;
using tolvo::test::FakeModelServer;
using tolvo::test::ReplyScript;
using tolvo::test::ScriptBlock;
using tolvo::test::ScriptedResponse;
using Answer = ScriptedHandler::Answer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using tolvo::test::TempDir;

namespace {

// A model turn with one tool call. The input JSON goes in as a single piece, so its text must
// already be complete and valid, as dump() gives it.
ReplyScript tool_reply(std::string id, std::string name, std::string input_json) {
  ReplyScript s;
  s.blocks = {ScriptBlock::tool_use(std::move(id), std::move(name), {std::move(input_json)})};
  s.input_tokens = 10;
  s.output_tokens = 5;
  return s;
}

// A model turn of plain text. Pieces arrive as separate text deltas and are joined for the final
// answer: "All " and "done." end as "Done(All done.)". The counts 10 and 5 come back to the tests
// as "TokenUsage(10, 5)".
ReplyScript text_reply(std::vector<std::string> pieces) {
  ReplyScript s;
  s.blocks = {ScriptBlock::text(std::move(pieces))};
  s.input_tokens = 10;
  s.output_tokens = 5;
  return s;
}

// Everything one run needs. The order of the members matters: they are built from top to bottom,
// and the provider's initializer reads the server's base URL, so the server has to come first. A
// test may replace the provider or change the limits, but only before it calls agent(), which
// reads both at that moment.
struct RunWorld {
  Runtime rt{2, 2};
  FakeModelServer server;
  TempDir wd;
  std::shared_ptr<tolvo::llm::LlmProvider> provider =
      std::make_shared<tolvo::llm::AnthropicProvider>(tolvo::llm::AnthropicProvider("sk-test-0123456789abcdef").with_base_url(server.base_url()));

  LoopProtectionConfig limits;

  // Builds a new agent with its own registry and executor at each call, while the provider is
  // shared by the agents of one world. What the provider has learned in one run is therefore still
  // there in the next.
  CoreAgent agent(std::shared_ptr<ConfirmationHandler> handler = nullptr) {
    auto registry = std::make_shared<tolvo::tools::ToolRegistry>();
    // The order of registration is visible to the model: WritesThenReadsAFileAndAnswers expects
    // read, write, bash both in the request's tool list and in the system prompt.
    registry->register_tool(std::make_shared<tolvo::tools::ReadTool>());
    registry->register_tool(std::make_shared<tolvo::tools::WriteTool>());
    registry->register_tool(std::make_shared<tolvo::tools::BashTool>());
    auto ctx = tolvo::tools::ToolContext::defaults();
    // The folder is given twice, here to the tools and below to the agent's config. Keep the two
    // the same, as tests look for this path in the prompt and for files made in it.
    ctx.working_dir = wd.path();
    AgentConfig config;
    config.working_dir = wd.path();
    config.model = "claude-test";
    config.loop_protection = limits;
    CoreAgent a(provider, std::make_shared<ToolExecutor>(registry, ctx), config);
    // The setter is called on an rvalue, so the agent is moved out and its result assigned back.
    // With a null handler the agent is left as built, which is enough for runs that ask nothing.
    if (handler) a = std::move(a).with_confirmation_handler(handler);
    return a;
  }
};

// Opened in binary mode so that line ends are compared byte for byte. A file that can't be opened
// gives an empty string, not an error.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The messages of an Anthropic request body, as the conversation held them.
std::vector<tolvo::llm::ChatMessage> messages_of(const Json& body) {
  using tolvo::llm::ContentBlock;
  // Parsing is strict about shape: at() throws when a key is missing, so a tool result without
  // "is_error" stops the check instead of passing with a default.
  std::vector<tolvo::llm::ChatMessage> out;
  for (const auto& m : body.at("messages")) {
    tolvo::llm::ChatMessage message;
    message.role = m.at("role") == "user" ? tolvo::llm::ChatRole::User : tolvo::llm::ChatRole::Assistant;
    const auto& content = m.at("content");
    // Content keeps the form it was sent in, a string or a list of blocks, because check_request
    // compares the opening message as a whole.
    if (content.is_string()) {
      message.content = content.get<std::string>();
    } else {
      std::vector<ContentBlock> blocks;
      for (const auto& b : content) {
        if (b.at("type") == "text") {
          blocks.push_back(ContentBlock::Text{b.at("text")});
        } else if (b.at("type") == "tool_use") {
          blocks.push_back(ContentBlock::ToolUse{b.at("id"), b.at("name"), b.at("input")});
        } else {
          blocks.push_back(ContentBlock::ToolResult{b.at("tool_use_id"), b.at("content"), b.at("is_error")});
        }
      }
      message.content = std::move(blocks);
    }
    out.push_back(std::move(message));
  }
  return out;
}

// With results false, the ids of the tool calls in the message; with results true, the ids its
// tool results answer. Plain string content gives an empty set. Being sets, calls and results can
// be compared without regard to their order.
std::set<std::string> ids_of(const tolvo::llm::ChatMessage& m, bool results) {
  std::set<std::string> ids;
  if (const auto* blocks = std::get_if<std::vector<tolvo::llm::ContentBlock>>(&m.content)) {
    for (const auto& b : *blocks) {
      if (const auto* u = std::get_if<tolvo::llm::ContentBlock::ToolUse>(&b.value); u && !results) ids.insert(u->id);
      if (const auto* r = std::get_if<tolvo::llm::ContentBlock::ToolResult>(&b.value); r && results) {
        ids.insert(r->tool_use_id);
      }
    }
  }
  return ids;
}

// What one request sent, and the first rule it broke, if any.
struct SentRequest {
  std::size_t messages = 0;
  std::uint64_t tokens = 0;
  // Empty means that the request passed; check_request also uses it to stop at the first pair of
  // messages with a fault.
  std::string fault;
};

SentRequest check_request(const Json& body, const std::string& task) {
  const auto messages = messages_of(body);
  SentRequest sent{messages.size(), 0, {}};
  // Added up with the agent's own estimate, so the long run can set this sum against the savings
  // the events report.
  for (const auto& m : messages) sent.tokens += estimate_message_tokens(m);
  // The test for empty must stay first: it keeps front() here, and back() further down, from being
  // called on an empty list.
  if (messages.empty() || messages.front() != tolvo::llm::ChatMessage::user(task)) {
    sent.fault = "does not open with the task";
  } else if (sent.tokens > available_tokens(kLoopContextLimit)) {
    sent.fault = "over budget: " + std::to_string(sent.tokens);
  } else if (messages.size() > 1 && ids_of(messages.back(), true).empty()) {
    // A request with one message is the opening one and has no results yet. A longer one must end
    // with the results of the latest calls, whatever older turns were left out.
    sent.fault = "the current turn's results are missing";
  }
  // Looks at neighbours in pairs. For task, call r0, result r0: at 1 both sets are empty, at 2 the
  // results {r0} equal the calls {r0}. If the call had been dropped and its result kept, {r0}
  // would meet an empty set and be reported.
  for (std::size_t i = 1; i < messages.size() && sent.fault.empty(); ++i) {
    if (messages[i].role == messages[i - 1].role) sent.fault = "roles repeat at " + std::to_string(i);
    const auto results = ids_of(messages[i], true);
    if (!results.empty() && results != ids_of(messages[i - 1], false)) {
      sent.fault = "results at " + std::to_string(i) + " do not answer the calls before them";
    }
    // The other direction: calls must be answered by the very next message. Calls in the last
    // message are not reached by this loop, but the check above already wants results there.
    const auto calls = ids_of(messages[i - 1], false);
    if (!calls.empty() && calls != results) sent.fault = "calls at " + std::to_string(i - 1) + " go unanswered";
  }
  return sent;
}

}  // namespace

TEST(AgentRun, WritesThenReadsAFileAndAnswers) {
  RunWorld s;
  const std::string target = (s.wd.path() / "notes.txt").string();
  s.server.enqueue(ScriptedResponse::anthropic(
      tool_reply("w1", "write", Json{{"file_path", target}, {"content", "alpha\nbeta\n"}}.dump()), 7));
  s.server.enqueue(ScriptedResponse::anthropic(tool_reply("r1", "read", Json{{"file_path", target}}.dump()), 5));
  s.server.enqueue(ScriptedResponse::anthropic(text_reply({"All ", "done."}), 3));
  // One answer is enough, since only the write asks.
  auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{Answer::Yes});
  auto items = run_agent(s.rt, s.agent(handler), "Write notes, then read them.");

  EXPECT_EQ(lines(items).back(), "Done(All done.)");
  EXPECT_EQ(file_text(target), "alpha\nbeta\n");
  // The write asked first; the read did not need to.
  ASSERT_EQ(handler->questions().size(), 1u);
  EXPECT_EQ(handler->questions()[0].tool, "write");
  auto results = events_of<AgentEvent::ToolResult>(items);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].is_error) << results[0].output;
  EXPECT_NE(results[1].output.find("beta"), std::string::npos) << results[1].output;
  EXPECT_EQ(events_of<AgentEvent::TokenUsage>(items).size(), 3u);

  // What the service saw: the tools in registration order, the system prompt with the context,
  // and the read's result answering its call in the third request.
  auto requests = s.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The third request carries both finished turns, so its last message is the answer to the read.
  auto body = Json::parse(requests[2].body);
  std::vector<std::string> names;
  for (const auto& t : body["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"read", "write", "bash"}));
  EXPECT_NE(body.dump().find("- Working directory: " + s.wd.path().string()), std::string::npos);
  EXPECT_NE(body.dump().find("- Available tools: read, write, bash"), std::string::npos);
  const auto& last = body["messages"].back();
  EXPECT_EQ(last["role"], "user");
  EXPECT_EQ(last["content"][0]["type"], "tool_result");
  EXPECT_EQ(last["content"][0]["tool_use_id"], "r1");
}

TEST(AgentRun, PathOutsideTheWorkingDirectoryIsConfirmed) {
  // Both answers run the same script in a new world, so no queued reply or file carries over from
  // one to the other.
  for (auto answer : {Answer::Yes, Answer::No}) {
    RunWorld s;
    // /tmp and /var/tmp are open to the tools anyway.
    TempDir outside(tolvo::test::outside_temp_base());
    const std::string path = (outside.path() / "secret.txt").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // agent reads it.
    std::ofstream(path) << "outside text\n";
    s.server.enqueue(ScriptedResponse::anthropic(tool_reply("r1", "read", Json{{"file_path", path}}.dump())));
    s.server.enqueue(ScriptedResponse::anthropic(text_reply({"ok"})));
    auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{answer});
    auto items = run_agent(s.rt, s.agent(handler), "Read it.");
    auto asked = events_of<AgentEvent::ConfirmationRequired>(items);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].params["_type"], "path_confirmation");
    auto results = events_of<AgentEvent::ToolResult>(items);
    ASSERT_EQ(results.size(), 1u);
    if (answer == Answer::Yes) {
      EXPECT_FALSE(results[0].is_error) << results[0].output;
      EXPECT_NE(results[0].output.find("outside text"), std::string::npos);
    } else {
      EXPECT_TRUE(results[0].is_error);
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(results[0].output.rfind("Path access denied by user: ", 0), 0u) << results[0].output;
    }
    // A refusal goes back to the model as an error result and does not end the run, so the second
    // scripted reply is reached either way.
    EXPECT_EQ(lines(items).back(), "Done(ok)");
  }
}

TEST(AgentRun, AbortEndsAReplyThatStalls) {
  RunWorld s;
  ReplyScript script = text_reply({"Thinking about it", " and more"});
  std::string body = tolvo::test::anthropic_event_stream(script);
  // Stall after the first text delta has gone out.
  auto first_delta = body.find("Thinking about it");
  auto response = ScriptedResponse::anthropic(script);
  // The blank line ends the event that holds the first delta, and the 2 takes in its two newlines.
  // The client thus gets that event whole and never sees " and more".
  response.stall_after(body.find("\n\n", first_delta) + 2, true);
  s.server.enqueue(response);
  auto agent = s.agent();
  auto run = start_run(agent, "Think.");
  // Shared so that the coroutine and the test can both hold the stream; it is moved back into the
  // run before finish reads the rest.
  auto stream = std::make_shared<AgentEventStream>(std::move(run.stream));
  auto job = [stream]() -> asio::awaitable<std::vector<AgentStreamItem>> {
    std::vector<AgentStreamItem> out;
    while (auto item = co_await stream->next()) {
      out.push_back(std::move(*item));
      if (describe(out.back()) == "TextDelta(Thinking about it)") break;
    }
    co_return out;
  };
  // Waiting here makes sure the first delta has arrived, so the cancel below hits a reply that is
  // under way and stalled.
  auto seen = asio::co_spawn(s.rt.executor(), std::move(job), asio::use_future).get();
  EXPECT_EQ(lines(seen).back(), "TextDelta(Thinking about it)");
  agent.cancellation_token()->cancel();
  run.stream = std::move(*stream);
  // The scope's wait (in finish) returns only once the reader has gone with its transfer.
  EXPECT_EQ(lines(run.finish(s.rt)), (std::vector<std::string>{"Cancelled", "error item: Agent aborted"}));
  EXPECT_EQ(run.scope->size(), 0u);
  // The transfer was dropped, not left hanging.
  EXPECT_TRUE(s.server.wait_for_client_gone(10s));
}

TEST(AgentRun, ShellCommandRunsInTheWorkingDirectory) {
  RunWorld s;
  s.server.enqueue(ScriptedResponse::anthropic(
      tool_reply("b1", "bash", Json{{"command", "echo hello > made.txt && cat made.txt"}}.dump())));
  s.server.enqueue(ScriptedResponse::anthropic(text_reply({"made"})));
  auto handler = std::make_shared<ScriptedHandler>(std::vector<Answer>{Answer::Yes});
  auto items = run_agent(s.rt, s.agent(handler), "Make a file.");
  EXPECT_EQ(lines(items).back(), "Done(made)");
  EXPECT_EQ(file_text(s.wd.path() / "made.txt"), "hello\n");
  auto results = events_of<AgentEvent::ToolResult>(items);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].output.find("hello"), std::string::npos) << results[0].output;
}

TEST(AgentRun, ALongRunOfLargeToolOutputsStaysInsideTheContextWindow) {
  // One request, then 300 reads whose outputs are each cut to the executor's 51200 bytes: the
  // conversation passes the budget within a few dozen turns.
  RunWorld s;
  // The run needs 301 model requests, so the limit must lie above that or it would end the run
  // early.
  s.limits.max_iterations = 400;
  const std::string task = "Read the log from every offset.";
  const fs::path log = s.wd.path() / "big.log";
  {
    std::ofstream out(log);
    // Large enough for the last read too: from offset 300 on there are still over 2,700 lines of
    // at least 70 bytes, some 189,000 bytes.
    for (int i = 0; i < 3000; ++i) out << "line " << i << ' ' << std::string(60, 'x') << '\n';
  }
  std::mutex mutex;
  std::vector<SentRequest> sent;
  // Faults are only recorded here and asserted later in the test body. The lock covers the shared
  // list alone, not the parsing and checking.
  s.server.inspect_bodies([&](const tolvo::test::ModelRequest& request) {
    SentRequest checked = check_request(Json::parse(request.body), task);
    std::lock_guard lock(mutex);
    sent.push_back(std::move(checked));
  });
  constexpr std::size_t kTurns = 300;
  for (std::size_t i = 0; i < kTurns; ++i) {
    // The offset moves on by one each turn, so no two calls are alike, and ids r0 to r299 let
    // check_request match each result to its own call.
    const Json input{{"file_path", log.string()}, {"offset", i + 1}};
    std::string id = "r";
    id += std::to_string(i);
    s.server.enqueue(ScriptedResponse::anthropic(tool_reply(std::move(id), "read", input.dump())));
  }
  s.server.enqueue(ScriptedResponse::anthropic(text_reply({"Read it all."})));

  auto items = run_agent(s.rt, s.agent(), task);
  EXPECT_EQ(lines(items).back(), "Done(Read it all.)");
  auto results = events_of<AgentEvent::ToolResult>(items);
  ASSERT_EQ(results.size(), kTurns);
  EXPECT_FALSE(results.back().is_error) << results.back().output;
  EXPECT_GT(results.back().output.size(), 51200u);

  std::lock_guard lock(mutex);
  ASSERT_EQ(sent.size(), kTurns + 1);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].fault, "") << "request " << i;

  // Each iteration opens with "ThinkingStart"; what it reported belongs to its request.
  std::size_t iteration = 0;
  // The estimate from the latest warning of this iteration, set back to zero at each start so that
  // an older figure can't be used.
  std::uint64_t total = 0;
  std::size_t compressed = 0;
  for (const auto& item : items) {
    const auto* event = std::get_if<AgentEvent>(&item);
    if (!event) continue;
    if (event->get_if<AgentEvent::ThinkingStart>()) {
      ++iteration;
      total = 0;
    } else if (const auto* w = event->get_if<AgentEvent::ContextWarning>()) {
      total = w->current_tokens;
    } else if (const auto* c = event->get_if<AgentEvent::ContextCompressed>()) {
      ++compressed;
      const SentRequest& request = sent.at(iteration - 1);
      // The task plus a call and a result for each finished turn: iteration 3 has 1 + 2 * 2 = 5.
      // As this holds late in the run too, compression shortens what is sent, not the conversation
      // the agent keeps.
      EXPECT_EQ(c->messages_before, 2 * iteration - 1) << "iteration " << iteration;
      EXPECT_EQ(c->messages_after, request.messages) << "iteration " << iteration;
      // Relies on the warning coming before the compression in the same iteration. Without it
      // total would be 0, the unsigned subtraction would wrap round and the comparison would fail.
      EXPECT_EQ(c->tokens_saved, total - request.tokens) << "iteration " << iteration;
    }
  }
  EXPECT_EQ(iteration, kTurns + 1);
  // Since the kept conversation only grows, once it is over budget each later request is
  // compressed again. At most 30 of the 301 iterations may go without.
  EXPECT_GT(compressed, kTurns - 30);
}

TEST(AgentRun, AModelThatRefusesTheTemperatureStillAnswers) {
  RunWorld s;
  const std::string deprecated =
      R"({"type":"error","error":{"type":"invalid_request_error","message":"`temperature` is deprecated for this model."}})";
  s.server.respond_with([deprecated](const tolvo::test::ModelRequest& r) {
    if (Json::parse(r.body).contains("temperature")) return std::optional(ScriptedResponse::error(400, deprecated));
    return std::optional(ScriptedResponse::anthropic(text_reply({"Hello."})));
  });
  const std::vector<std::string> answered = {"ThinkingStart", "TextDelta(Hello.)", "TokenUsage(10, 5)", "Done(Hello.)"};
  EXPECT_EQ(lines(run_agent(s.rt, s.agent(), "Hi.")), answered);
  // The refused request and the one repeated without the temperature. The refusal leaves no trace
  // in the run's events.
  EXPECT_EQ(s.server.request_count(), 2u);
  EXPECT_EQ(lines(run_agent(s.rt, s.agent(), "Again.")), answered);
  // Just one more request: a new agent on the same provider leaves the temperature out from the
  // start.
  EXPECT_EQ(s.server.request_count(), 3u);

  // Any other refusal still ends the run with one error.
  s.server.enqueue(ScriptedResponse::error(
      400, R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long"}})"));
  EXPECT_EQ(lines(run_agent(s.rt, s.agent(), "Once more.")),
            (std::vector<std::string>{"ThinkingStart", "Error(LLM error: Configuration error: prompt is too long)",
                                      "error item: LLM error: Configuration error: prompt is too long"}));
}

TEST(AgentRun, AReplyPastItsSizeCapEndsTheRunWithOneError) {
  RunWorld s;
  // Has to be replaced before agent() is called, which hands the provider over.
  s.provider = std::make_shared<tolvo::llm::AnthropicProvider>(
      tolvo::llm::AnthropicProvider("sk-test-0123456789abcdef").with_base_url(s.server.base_url()).with_max_reply_bytes(1000));
  // A service that goes on streaming text: the transfer must end with the run.
  ReplyScript script = text_reply(std::vector<std::string>(50, std::string(100, 'a')));
  auto response = ScriptedResponse::anthropic(script, 512);
  // Holds the connection open after the last event, so the server does not end the transfer and
  // the client has to drop it.
  response.stall_after(tolvo::test::anthropic_event_stream(script).size(), true);
  s.server.enqueue(response);
  auto items = run_agent(s.rt, s.agent(), "Say a lot.");
  const std::string error = "Stream interrupted: reply larger than 1000 bytes of text, thinking and tool calls";
  auto all = lines(items);
  // Guards the end() - 2 below.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(all.end() - 2, all.end()),
            (std::vector<std::string>{"Error(" + error + ")", "error item: LLM error: " + error}));
  // Ten pieces of 100 bytes come to exactly 1000 and still pass; the eleventh would make 1100 and
  // is not delivered.
  EXPECT_EQ(events_of<AgentEvent::TextDelta>(items).size(), 10u);
  EXPECT_TRUE(events_of<AgentEvent::Done>(items).empty());
  EXPECT_TRUE(s.server.wait_for_client_gone(10s));
}
