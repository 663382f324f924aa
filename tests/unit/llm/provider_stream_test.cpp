// Both providers against the local fake model server: what goes on the wire, what comes back,
// and how failures of the service or the connection reach the caller.

#include "llm/anthropic_provider.hpp"
#include "llm/openai_provider.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/task_scope.hpp"
#include "decode_helpers.hpp"
#include "refusal_bodies.hpp"
#include "support/fake_model_server.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvo::llm;
using namespace tolvo::llm::test;
using tolvo::base::Json;
using tolvo::base::Runtime;
using tolvo::base::TaskScope;
using tolvo::test::FakeModelServer;
using tolvo::test::ReplyScript;
using tolvo::test::ScriptBlock;
using tolvo::test::ScriptedResponse;

namespace {

// The one key the helpers below give both providers. Header checks look for it on the wire, while
// the error and log checks look for this exact text and expect not to find it, so every such check
// must use the constant.
constexpr const char* kKey = "sk-test-0123456789abcdef";

// Spawns the coroutine on the runtime's executor and blocks the calling thread until it finishes.
// An exception leaving the coroutine comes out of get() in the test. The callable itself is moved
// into co_spawn, which keeps a lambda's captures alive while its coroutine runs. Call it from the
// test thread: on a runtime thread it would block the worker the coroutine may need.
template <class F>
auto run(Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
}

// The exact request bodies expected below depend on these values. The temperature 0.5 has an exact
// binary form, so it prints as 0.5 and survives parsing unchanged. With cache_enabled set, the
// Anthropic body carries cache_control marks, while the OpenAI body shows no trace of the setting.
LlmConfig settings(std::string model) {
  LlmConfig c;
  c.model = std::move(model);
  c.max_tokens = 1024;
  c.temperature = 0.5;
  c.system_prompt = "Be brief.";
  c.cache_enabled = true;
  return c;
}

// The reply most tests share. Read through the Anthropic provider it gives seven items: two text
// deltas, the tool's start, two argument deltas, its end and the usage. The OpenAI provider gives
// eight, because an empty argument delta follows the start. The bare counts 7u and 8u further down
// rest on this, so a change here changes them too.
ReplyScript script() {
  ReplyScript s;
  // Neither argument piece is valid JSON by itself. Only joined do they give {"path":"a.txt"}, the
  // value expected in ToolUseEnd. The two-byte character in the second text piece also gives the
  // tests a place to cut or stall the body at.
  s.blocks = {ScriptBlock::text({"Hello ", "w\xC3\xB6rld"}), ScriptBlock::tool_use("t1", "read", {"{\"path\":", "\"a.txt\"}"})};
  s.input_tokens = 11;
  s.output_tokens = 22;
  return s;
}

// Sends one request and reads the whole reply; an LlmError from chat_stream comes back as the
// only item. The reply's reader has ended by the time this returns.
std::vector<LlmStreamItem> exchange(Runtime& rt, std::shared_ptr<LlmProvider> provider, LlmConfig config) {
  // Made outside the coroutine, so the scope can still be waited on after the coroutine and its
  // stream are gone.
  auto scope = std::make_shared<TaskScope>();
  auto items = run(rt, [provider, config, scope]() -> asio::awaitable<std::vector<LlmStreamItem>> {
    std::vector<LlmStreamItem> out;
    std::optional<LlmError> failure;
    std::vector<ChatMessage> messages = {ChatMessage::user("Hi")};
    std::vector<ToolDef> tools = {{"read", "Read", Json{{"type", "object"}}}};
    try {
      // The stream lives inside the try block and is destroyed before the coroutine returns, so
      // nothing holds it when the scope is waited on below.
      LlmEventStream stream = co_await provider->chat_stream(std::move(messages), std::move(tools), config, scope);
      while (auto item = co_await stream.next()) out.push_back(std::move(*item));
    } catch (const LlmError& e) {
      failure = e;
    }
    // Placed after whatever was read before the failure. Only an LlmError is turned into an item;
    // another exception passes through run() and fails the test.
    if (failure) out.push_back(*failure);
    co_return out;
  });
  // An EXPECT and not an ASSERT, because the function still has to return its items. Each test
  // that calls exchange() thereby also checks that no reader is left running after the reply.
  EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60))) << "the reply's reader outlived its reply";
  return items;
}

// The provider decides by the text of the base URL whether it talks to the official service. Tests
// therefore append "/api.anthropic.com" to the fake server's address to get the official headers,
// and leave it out to get those of a custom host.
std::shared_ptr<LlmProvider> anthropic_at(const std::string& base) {
  return std::make_shared<AnthropicProvider>(AnthropicProvider(kKey).with_base_url(base));
}

// The base may come with or without "/v1" and a final slash. With "/v1/" appended, the request
// still goes to /v1/chat/completions, with nothing doubled.
std::shared_ptr<LlmProvider> openai_at(const std::string& base) {
  return std::make_shared<OpenAIProvider>(OpenAIProvider(kKey).with_base_url(base));
}

const std::vector<std::string> kExpected = {
    R"(TextDelta("Hello "))",
    "TextDelta(\"w\xC3\xB6rld\")",
    R"(ToolUseStart("t1", "read"))",
};

}  // namespace

// Checks the full round trip for a custom host: the decoded items, then the method, path, headers
// and body that the server received.
TEST(AnthropicProviderStream, StreamsAScriptedReplyFromACustomHost) {
  Runtime rt(2, 2);
  FakeModelServer server;
  // The reply is sent in pieces of 7, so its events arrive split at places that have nothing to do
  // with line ends, and the decoder has to join them before it can read a field.
  server.enqueue(ScriptedResponse::anthropic(script(), 7));
  auto items = describe_all(exchange(rt, anthropic_at(server.base_url()), settings("claude-sonnet-4-5-20250929")));
  EXPECT_EQ(items, (std::vector<std::string>{
                       R"(TextDelta("Hello "))", "TextDelta(\"w\xC3\xB6rld\")", R"(ToolUseStart("t1", "read"))",
                       R"(ToolUseDelta("t1", "{\"path\":"))", R"(ToolUseDelta("t1", "\"a.txt\"}"))",
                       R"(ToolUseEnd("t1", "read", {"path":"a.txt"}))", "Usage(11, 22, none, none)"}));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A reference into the local vector, which stays valid for the checks below because requests is
  // not changed in between.
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.header("content-type"), "application/json");
  // A custom host gets the key as a bearer token. The three checks for absent headers below are
  // the other half of the rule: x-api-key and the two anthropic headers go to the official host
  // only.
  EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(req.header("accept"), "*/*");
  EXPECT_FALSE(req.header("x-api-key"));
  EXPECT_FALSE(req.header("anthropic-version"));
  EXPECT_FALSE(req.header("anthropic-beta"));
  // Compared as text, so the order of keys counts too: it is alphabetical at each level. The
  // system prompt is sent as a block and not as a plain string, since the block is what carries
  // its cache_control mark.
  EXPECT_EQ(req.body,
            R"({"max_tokens":1024,"messages":[{"content":"Hi","role":"user"}],"model":"claude-sonnet-4-5-20250929",)"
            R"("stream":true,"system":[{"cache_control":{"type":"ephemeral"},"text":"Be brief.","type":"text"}],)"
            R"("temperature":0.5,"tools":[{"cache_control":{"type":"ephemeral"},"description":"Read",)"
            R"("input_schema":{"type":"object"},"name":"read"}]})");
}

// The counterpart of the custom host: the key moves to x-api-key, the version and beta headers
// appear, and no authorization header is sent.
TEST(AnthropicProviderStream, OfficialHostHeaders) {
  Runtime rt(2, 2);
  FakeModelServer server;
  server.enqueue(ScriptedResponse::anthropic(script()));
  // The official host name inside the path makes the request an official one.
  auto items = exchange(rt, anthropic_at(server.base_url() + "/api.anthropic.com/v1"), settings("claude-3-opus-20240229"));
  EXPECT_EQ(items.size(), 7u);
  auto req = server.requests().at(0);
  // The base already ends in /v1, so only /messages is added to it.
  EXPECT_EQ(req.path, "/api.anthropic.com/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), kKey);
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.header("anthropic-beta"), "prompt-caching-2024-07-31");
  EXPECT_FALSE(req.header("authorization"));
}

// Shows how an error answer becomes an LlmError. A JSON body with an error type decides the kind
// and supplies the message, as with overloaded_error and authentication_error. A plain text body
// gives "API error" with the status and the text, even for 429, which does not turn into the rate
// limit error here.
TEST(AnthropicProviderStream, ErrorAnswers) {
  Runtime rt(2, 2);
  FakeModelServer server;
  struct Case {
    ScriptedResponse response;
    std::string expected;
  };
  // In the charset case the single byte E9 is é in ISO-8859-1 and must come out as the UTF-8 bytes
  // C3 A9. In the 502 case no charset is named and FF can't occur in UTF-8, so it is replaced by
  // U+FFFD, the bytes EF BF BD.
  std::vector<Case> cases = {
      {ScriptedResponse::error(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
       "Provider unavailable: Overloaded"},
      {ScriptedResponse::error(429, "too many", "text/plain"), "API error: 429 - too many"},
      {ScriptedResponse::error(401, R"({"error":{"type":"authentication_error","message":"bad"}})"),
       "Authentication failed: bad"},
      // The body is read in the charset its content type names.
      {ScriptedResponse::error(500, "caf\xE9", "text/plain; charset=iso-8859-1"), "API error: 500 - caf\xC3\xA9"},
      {ScriptedResponse::error(502, "bad \xFF gateway", "text/plain"), "API error: 502 - bad \xEF\xBF\xBD gateway"},
      // The key echoed back by a server never reaches the error text.
      {ScriptedResponse::error(403, std::string("key ") + kKey + " refused", "text/plain"),
       "API error: 403 - key [REDACTED] refused"},
  };
  // One provider serves all the cases, so the table also shows that a failed request leaves it
  // usable for the next one.
  auto provider = anthropic_at(server.base_url());
  for (auto& c : cases) {
    server.enqueue(c.response);
    auto items = describe_all(exchange(rt, provider, settings("m")));
    // Comparing with a list of one item also proves that nothing was delivered ahead of the error.
    EXPECT_EQ(items, std::vector<std::string>{"LlmError(\"" + c.expected + "\")"});
  }
}

TEST(OpenAIProviderStream, StreamsAScriptedReply) {
  Runtime rt(2, 2);
  FakeModelServer server;
  server.enqueue(ScriptedResponse::openai(script(), 5));
  auto items = describe_all(exchange(rt, openai_at(server.base_url() + "/v1/"), settings("gpt-4o")));
  // The same script as for Anthropic, with one item more: the empty ToolUseDelta right after
  // ToolUseStart. The tool's end still carries the arguments joined from all the deltas.
  EXPECT_EQ(items, (std::vector<std::string>{
                       R"(TextDelta("Hello "))", "TextDelta(\"w\xC3\xB6rld\")", R"(ToolUseStart("t1", "read"))",
                       R"(ToolUseDelta("t1", ""))", R"(ToolUseDelta("t1", "{\"path\":"))", R"(ToolUseDelta("t1", "\"a.txt\"}"))",
                       R"(ToolUseEnd("t1", "read", {"path":"a.txt"}))", "Usage(11, 22, none, none)"}));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(req.header("content-type"), "application/json");
  // Here the system prompt travels as the first message, with the role "system", and not as a
  // field of its own. The tool's schema sits under "parameters" inside a "function" object.
  EXPECT_EQ(req.body,
            R"({"max_tokens":1024,"messages":[{"content":"Be brief.","role":"system"},{"content":"Hi","role":"user"}],)"
            R"("model":"gpt-4o","stream":true,"temperature":0.5,"tools":[{"function":{"description":"Read","name":"read",)"
            R"("parameters":{"type":"object"}},"type":"function"}]})");
}

// This provider keeps the whole body in the error text, where the Anthropic provider takes out the
// message and picks a kind from the error's type. A 401 is therefore a plain API error here.
TEST(OpenAIProviderStream, ErrorAnswerCarriesTheBody) {
  Runtime rt(2, 2);
  FakeModelServer server;
  server.enqueue(ScriptedResponse::error(401, R"({"error":{"message":"Incorrect API key"}})"));
  auto items = describe_all(exchange(rt, openai_at(server.base_url()), settings("gpt-4o")));
  EXPECT_EQ(items, std::vector<std::string>{R"(LlmError("API error: 401 - {\"error\":{\"message\":\"Incorrect API key\"}}"))"});
}

TEST(OpenAIProviderStream, TheOfficialHostsUsageArrivesAfterTheFinish) {
  Runtime rt(2, 2);
  FakeModelServer server;
  // Wraps one JSON payload as a server-sent event; the empty line is what ends the event.
  auto chunk = [](const std::string& json) { return "data: " + json + "\n\n"; };
  // The finish reason "stop" comes in the second event and the token counts only in the third,
  // whose choices are empty. A reader that ended the reply at the finish reason would lose the 31
  // and 7 expected below.
  server.enqueue(ScriptedResponse::event_stream(
      chunk(R"({"choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})") +
      chunk(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})") +
      chunk(R"({"choices":[],"usage":{"prompt_tokens":31,"completion_tokens":7,"total_tokens":38}})") +
      "data: [DONE]\n\n", 7));
  auto items = describe_all(exchange(rt, openai_at(server.base_url() + "/api.openai.com/v1"), settings("gpt-4o")));
  EXPECT_EQ(items, (std::vector<std::string>{R"(TextDelta("Hi"))", "Usage(31, 7, none, none)"}));
  // The request asks for this usage event only when the base URL names the official host. The
  // exact body checked in StreamsAScriptedReply, sent to a custom host, has no stream_options.
  EXPECT_NE(server.requests().at(0).body.find(R"("stream_options":{"include_usage":true})"), std::string::npos);
}

// A server may write its fields without the blank after the colon, or with other white space
// there: each reply reads the same, text and tool calls alike.
TEST(ProviderStream, EveryFieldIsReadAfterTheOptionalBlank) {
  Runtime rt(2, 2);
  FakeModelServer server;
  const std::vector<std::string> anthropic_items = {
      R"(TextDelta("Hello "))", "TextDelta(\"w\xC3\xB6rld\")", R"(ToolUseStart("t1", "read"))",
      R"(ToolUseDelta("t1", "{\"path\":"))", R"(ToolUseDelta("t1", "\"a.txt\"}"))",
      R"(ToolUseEnd("t1", "read", {"path":"a.txt"}))", "Usage(11, 22, none, none)"};
  std::vector<std::string> openai_items = anthropic_items;
  // Index 2 holds ToolUseStart, so inserting at index 3 puts the empty delta directly behind it,
  // which is the one difference between the two providers' items.
  openai_items.insert(openai_items.begin() + 3, R"(ToolUseDelta("t1", ""))");
  // Each entry gives the text after a field's colon and the line end. The first turns "data:
  // {...}" into "data:{...}" with a plain newline, and the last writes two blanks and ends its
  // lines with CR LF.
  const struct {
    const char* after_colon;
    const char* line_end;
  } spellings[] = {{"", "\n"}, {"", "\r\n"}, {"\t", "\n"}, {"  ", "\r\n"}};
  for (const auto& sp : spellings) {
    for (bool openai : {false, true}) {
      const std::string body = openai ? tolvo::test::openai_event_stream(script())
                                      : tolvo::test::anthropic_event_stream(script());
      server.enqueue(ScriptedResponse::event_stream(respelled(body, sp.after_colon, sp.line_end), 7));
      auto provider = openai ? openai_at(server.base_url()) : anthropic_at(server.base_url());
      EXPECT_EQ(describe_all(exchange(rt, provider, settings("m"))), openai ? openai_items : anthropic_items)
          << (openai ? "openai" : "anthropic") << ", after the colon \"" << sp.after_colon << "\"";
    }
  }
}

// Here the error arrives as an event of the stream, so it is delivered as an Error item and not as
// the LlmError that a failed request gives. The key has to be removed on this path as well. The
// Anthropic text puts the error's type before the message, while the OpenAI text is the message
// alone.
TEST(ProviderStream, AnErrorInsideTheStreamNeverShowsTheKey) {
  Runtime rt(2, 2);
  FakeModelServer server;
  const std::string echoed = std::string("invalid key ") + kKey;
  server.enqueue(ScriptedResponse::event_stream(
      "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"authentication_error\",\"message\":\"" + echoed +
      "\"}}\n\n"));
  auto items = describe_all(exchange(rt, anthropic_at(server.base_url()), settings("m")));
  EXPECT_EQ(items, std::vector<std::string>{R"(Error("authentication_error: invalid key [REDACTED]"))"});

  server.enqueue(ScriptedResponse::event_stream("data: {\"error\":{\"message\":\"" + echoed + "\"}}\n\n"));
  items = describe_all(exchange(rt, openai_at(server.base_url()), settings("gpt-4o")));
  EXPECT_EQ(items, std::vector<std::string>{R"(Error("invalid key [REDACTED]"))"});
}

TEST(ProviderStream, ConnectionRefused) {
  Runtime rt(2, 2);
  // Declared outside the block because only the address may outlive the server: leaving the block
  // destroys the server, and the connections below then find nobody listening.
  std::string base;
  {
    FakeModelServer server;  // a port that was just free and is closed again
    base = server.base_url();
  }
  auto a = exchange(rt, anthropic_at(base), settings("m"));
  ASSERT_EQ(a.size(), 1u);
  // Only the beginning is compared, because the rest of the message is the system's own wording
  // for the failure.
  EXPECT_TRUE(std::get<LlmError>(a[0]).message().starts_with("Network error: Connection failed: "))
      << std::get<LlmError>(a[0]).message();
  auto o = exchange(rt, openai_at(base), settings("gpt-4o"));
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(std::get<LlmError>(o[0]).kind(), LlmError::Kind::Network);
}

// A connection that ends before the reply does must not look like a normal end. What was read in
// full is still delivered, and a network error follows as the last item.
TEST(ProviderStream, AReplyCutOffEndsWithANetworkError) {
  Runtime rt(2, 2);
  FakeModelServer server;
  const std::string anthropic_body = tolvo::test::anthropic_event_stream(script());
  const std::string openai_body = tolvo::test::openai_event_stream(script());
  // Cut after the first text delta, with chunked and with Content-Length bodies.
  for (bool chunked : {true, false}) {
    auto a = ScriptedResponse::anthropic(script(), 64);
    a.chunked = chunked;
    // The offset is taken from a body built from the same script, so it is valid for this
    // response. The cut falls inside the second text event: the first delta is complete and
    // delivered, and the unfinished event yields nothing, which leaves two items with the error.
    a.cut_off_after(anthropic_body.find("w\xC3\xB6rld"));
    server.enqueue(a);
    auto items = exchange(rt, anthropic_at(server.base_url()), settings("m"));
    // Has to be an ASSERT, since the lines below index the items and would read past the end of a
    // shorter list.
    ASSERT_EQ(items.size(), 2u) << chunked;
    EXPECT_EQ(describe(items[0]), R"(TextDelta("Hello "))");
    ASSERT_TRUE(std::holds_alternative<LlmError>(items[1]));
    EXPECT_EQ(std::get<LlmError>(items[1]).kind(), LlmError::Kind::Network) << describe(items[1]);

    auto o = ScriptedResponse::openai(script(), 64);
    o.chunked = chunked;
    o.cut_off_after(openai_body.find("w\xC3\xB6rld"));
    server.enqueue(o);
    items = exchange(rt, openai_at(server.base_url()), settings("gpt-4o"));
    ASSERT_EQ(items.size(), 2u) << chunked;
    EXPECT_EQ(describe(items[0]), R"(TextDelta("Hello "))");
    ASSERT_TRUE(std::holds_alternative<LlmError>(items[1]));
    EXPECT_EQ(std::get<LlmError>(items[1]).kind(), LlmError::Kind::Network) << describe(items[1]);
  }
}

// The server sends one complete text event and then goes silent with the connection open, so no
// more data can wake the reader. Only the destruction of the stream can lead to the closed
// connection that the test waits for.
TEST(ProviderStream, DroppingTheStreamClosesAStalledResponse) {
  Runtime rt(2, 2);
  FakeModelServer server;
  const std::string body = tolvo::test::anthropic_event_stream(script());
  auto stalled = ScriptedResponse::anthropic(script());
  stalled.stall_after(body.find("w\xC3\xB6rld"), true);
  server.enqueue(stalled);
  auto provider = anthropic_at(server.base_url());
  auto scope = std::make_shared<TaskScope>();
  auto first = run(rt, [provider, scope]() -> asio::awaitable<std::string> {
    // A local of the coroutine: the result string is built first, and the stream is then destroyed
    // as the coroutine ends.
    LlmEventStream stream = co_await provider->chat_stream({}, {}, settings("m"), scope);
    auto item = co_await stream.next();
    co_return item ? describe(*item) : "end";
    // The stream is dropped here while the server sends nothing.
  });
  EXPECT_EQ(first, R"(TextDelta("Hello "))");
  EXPECT_TRUE(server.wait_for_client_gone(std::chrono::seconds(10)));
  EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60)));
}

// The reply's reader is a child of the caller's scope for as long as the transfer lives, so the
// scope's wait covers it; cancelling the scope closes a stalled response and ends the reader,
// though the caller still holds the stream without reading it.
TEST(ProviderStream, TheReplysReaderBelongsToTheScope) {
  Runtime rt(2, 2);
  for (bool anthropic : {true, false}) {
    // A new server for each pass, so that wait_for_client_gone below speaks of this pass's
    // connection and not of an earlier one.
    FakeModelServer server;
    const std::string body = anthropic ? tolvo::test::anthropic_event_stream(script())
                                       : tolvo::test::openai_event_stream(script());
    auto stalled = anthropic ? ScriptedResponse::anthropic(script()) : ScriptedResponse::openai(script());
    stalled.stall_after(body.find("w\xC3\xB6rld"), true);
    server.enqueue(stalled);
    std::shared_ptr<LlmProvider> provider = anthropic ? anthropic_at(server.base_url()) : openai_at(server.base_url());
    auto scope = std::make_shared<TaskScope>();
    // Held by a shared pointer outside the coroutine, so unlike in the test above the stream
    // survives run() and can be read again after the cancellation.
    auto stream = std::make_shared<LlmEventStream>();
    auto first = run(rt, [provider, scope, stream]() -> asio::awaitable<std::string> {
      *stream = co_await provider->chat_stream({}, {}, settings("m"), scope);
      auto item = co_await stream->next();
      co_return item ? describe(*item) : "end";
    });
    EXPECT_EQ(first, R"(TextDelta("Hello "))") << anthropic;
    // Nothing but the reader runs in the scope, and the server is silent: it stays.
    EXPECT_EQ(scope->size(), 1u) << anthropic;
    scope->cancel();
    EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60))) << anthropic;
    EXPECT_TRUE(server.wait_for_client_gone(std::chrono::seconds(10))) << anthropic;
    // The stream the caller kept has ended.
    auto rest = run(rt, [stream]() -> asio::awaitable<std::size_t> {
      std::size_t n = 0;
      while (co_await stream->next()) ++n;
      co_return n;
    });
    // Zero means that cancelling ends the stream quietly: next() returns no further item, not even
    // an error.
    EXPECT_EQ(rest, 0u) << anthropic;
  }
}

// A server that accepts the connection and never answers: cancelling the caller's scope abandons
// the request and closes the connection at once, for both clients.
TEST(ProviderStream, CancellingTheScopeClosesARequestThatGetsNoAnswer) {
  Runtime rt(2, 2);
  // A bare listening socket takes the place of the fake server, because the test needs a peer that
  // accepts and then never answers.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Zero-initialised, so the port is 0 and bind lets the system pick a free one. The getsockname
  // call below reads the chosen port back, in network byte order, for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  for (bool anthropic : {true, false}) {
    std::shared_ptr<LlmProvider> provider = anthropic ? anthropic_at(url) : openai_at(url);
    auto scope = std::make_shared<TaskScope>();
    // Spawned directly and not through run(), which would block here until the request ended. The
    // test has to accept and cancel while the request is still pending.
    auto pending = asio::co_spawn(
        rt.executor(),
        [provider, scope]() -> asio::awaitable<std::string> {
          try {
            (void)co_await provider->chat_stream({}, {}, settings("m"), scope);
          } catch (const LlmError&) {
            co_return "failed";
          }
          co_return "answered";
        },
        asio::use_future);
    // Blocks until the client has connected, so the cancellation below meets a request under way
    // and not one that has yet to start.
    int peer = ::accept(listener, nullptr, nullptr);  // the request has arrived; no answer follows
    ASSERT_GE(peer, 0);
    scope->cancel();
    EXPECT_EQ(pending.get(), "failed") << anthropic;
    // The client's side is closed: reading the peer ends (after the request's bytes) with EOF.
    char buf[4096];
    ssize_t n = 0;
    // Reads away the bytes of the request until recv returns something other than data: 0 is an
    // orderly end, a negative value an error such as a reset. The check below accepts only the
    // orderly end.
    while ((n = ::recv(peer, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(n, 0) << anthropic;
    ::close(peer);
  }
  ::close(listener);
}

// Follows a redirect from one origin to another with each provider. The second server must get the
// request and its reply must be read as usual, but neither form of the key may travel along.
TEST(ProviderStream, CredentialsStayWithTheirOrigin) {
  Runtime rt(2, 2);
  FakeModelServer first;
  FakeModelServer second;  // another port: another origin
  // The statuses 307 and 308 keep the method and the body, unlike 302, after which clients
  // commonly switch to GET. That is why the second server can be expected to see a POST.
  first.enqueue(ScriptedResponse::redirect(307, second.base_url() + "/v1/messages"));
  second.enqueue(ScriptedResponse::anthropic(script()));
  auto items = exchange(rt, anthropic_at(first.base_url() + "/api.anthropic.com"), settings("m"));
  EXPECT_EQ(items.size(), 7u);
  EXPECT_EQ(first.requests().at(0).header("x-api-key"), kKey);
  auto moved = second.requests().at(0);
  EXPECT_EQ(moved.method, "POST");
  EXPECT_FALSE(moved.header("x-api-key"));
  EXPECT_FALSE(moved.header("authorization"));

  first.enqueue(ScriptedResponse::redirect(308, second.base_url() + "/v1/chat/completions"));
  second.enqueue(ScriptedResponse::openai(script()));
  items = exchange(rt, openai_at(first.base_url()), settings("gpt-4o"));
  EXPECT_EQ(items.size(), 8u);
  // Index 1, because each server already holds the request of the Anthropic half at index 0.
  EXPECT_EQ(first.requests().at(1).header("authorization"), std::string("Bearer ") + kKey);
  EXPECT_FALSE(second.requests().at(1).header("authorization"));
}

TEST(ProviderStream, TheKeyNeverReachesALogRecord) {
  Runtime rt(2, 2);
  FakeModelServer server;
  // The sink may be called from the runtime's threads while the test thread waits, so each access
  // to records goes through this lock.
  std::mutex mutex;
  std::vector<std::string> records;
  // The sink holds references to the local mutex and records, so it must be taken out again before
  // they go out of scope. Each record is flattened to "target message key=value ...", so that a
  // single search covers its text and all its fields.
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    std::string text = std::string(r.target) + " " + std::string(r.message);
    for (const auto& f : r.fields) text += " " + f.key + "=" + f.value;
    std::lock_guard lock(mutex);
    records.push_back(std::move(text));
  });
  LlmConfig thinking = settings("claude-3-opus-20240229");
  thinking.thinking_budget = 2048;
  server.enqueue(ScriptedResponse::anthropic(script()));
  exchange(rt, anthropic_at(server.base_url() + "/api.anthropic.com"), thinking);
  server.enqueue(ScriptedResponse::openai(script()));
  exchange(rt, openai_at(server.base_url()), settings("gpt-4o"));
  tolvo::base::set_log_sink({});

  std::lock_guard lock(mutex);
  // Guards against an empty success: if the request body were never logged, finding no key in the
  // records would prove little.
  bool saw_body = false;
  for (const auto& r : records) {
    EXPECT_EQ(r.find(kKey), std::string::npos) << r;
    // The logged body is indented by two blanks, and max_tokens comes first because the keys are
    // in alphabetical order.
    if (r.find("Request body request_body={\n  \"max_tokens\": 1024,") != std::string::npos) saw_body = true;
  }
  EXPECT_TRUE(saw_body);
  EXPECT_GE(records.size(), 4u);
}

// A key that can't stand in a header is left out, but the request itself still goes out, and the
// replies are read in full as seven, seven and eight items.
TEST(ProviderStream, AKeyThatIsNoHeaderValueIsNeverSent) {
  Runtime rt(2, 2);
  FakeModelServer server;
  // CR and LF are not allowed in a header value. Written out as it stands, this key would end its
  // own line and start a second header, x-injected, which the loop at the end looks for.
  const std::string bad_key = "sk-bad\r\nx-injected: 1";
  auto official = std::make_shared<AnthropicProvider>(AnthropicProvider(bad_key).with_base_url(server.base_url() + "/api.anthropic.com"));
  auto custom = std::make_shared<AnthropicProvider>(AnthropicProvider(bad_key).with_base_url(server.base_url()));
  auto openai = std::make_shared<OpenAIProvider>(OpenAIProvider(bad_key).with_base_url(server.base_url()));
  for (auto provider : {std::shared_ptr<LlmProvider>(official), std::shared_ptr<LlmProvider>(custom)}) {
    server.enqueue(ScriptedResponse::anthropic(script()));
    EXPECT_EQ(exchange(rt, provider, settings("m")).size(), 7u);
  }
  server.enqueue(ScriptedResponse::openai(script()));
  EXPECT_EQ(exchange(rt, openai, settings("gpt-4o")).size(), 8u);

  auto requests = server.requests();
  // The requests are in the order sent: the official Anthropic form, the custom one, then OpenAI.
  ASSERT_EQ(requests.size(), 3u);
  // The empty values themselves are checked where the headers are built: this server's HTTP
  // library does not record headers with empty values.
  EXPECT_EQ(requests[0].header("x-api-key").value_or(""), "");
  // The header lookup gives an optional, so this demands that no such header was recorded, while
  // the value_or checks around it accept a missing header and an empty one alike.
  EXPECT_FALSE(requests[1].header("authorization"));
  EXPECT_EQ(requests[2].header("authorization").value_or(""), "");
  for (const auto& r : requests) {
    EXPECT_FALSE(r.header("x-injected"));
    for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find("sk-bad"), std::string::npos) << name;
  }
}

namespace {

// A service whose models named in `refusals` refuse the settings listed for them, in order,
// each with its documented error while the request still carries it; every other request is
// answered with the scripted reply.
struct Refusing {
  std::string model;
  std::vector<std::pair<std::string, std::string>> refused;  // request key, error body
};

// The service keeps no memory: it judges each request by its body alone, so a provider that did
// not remember a refusal would be refused again. The list is captured by value because the
// responder outlives this call.
FakeModelServer::Responder refusing_service(std::vector<Refusing> refusals, bool openai) {
  return [refusals, openai](const tolvo::test::ModelRequest& request) {
    const Json body = Json::parse(request.body);
    for (const Refusing& r : refusals) {
      if (body.value("model", "") != r.model) continue;
      // The first listed key that the body still contains decides the answer. A model listed with
      // max_tokens and temperature therefore refuses max_tokens first, and temperature only once
      // max_tokens is gone.
      for (const auto& [key, error] : r.refused) {
        if (body.contains(key)) return std::optional(ScriptedResponse::error(400, error));
      }
    }
    // Both returns name std::optional explicitly, because a lambda without a declared return type
    // needs the same type from each of them.
    return std::optional(openai ? ScriptedResponse::openai(script()) : ScriptedResponse::anthropic(script()));
  };
}

Json body_of(const tolvo::test::ModelRequest& request) { return Json::parse(request.body); }

// Takes the body by value, so the caller's copy keeps the key. Erasing a key that isn't there
// changes nothing.
Json without(Json body, const std::string& key) {
  body.erase(key);
  return body;
}

}  // namespace

// A documented refusal of the temperature makes the provider send the request again without it and
// remember this for that model. The caller sees only the successful reply.
TEST(ProviderRefusals, AnthropicModelThatRefusesTheTemperature) {
  Runtime rt(2, 2);
  FakeModelServer server;
  server.respond_with(refusing_service({{"claude-opus-4-7", {{"temperature", kAnthropicTemperature}}}}, false));
  std::mutex mutex;
  std::vector<std::string> records;
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    // Records of other levels are skipped, so the single record expected below is the notice about
    // the adaptation.
    if (r.level != tolvo::base::LogLevel::Info) return;
    std::string text = std::string(r.target) + " " + std::string(r.message);
    for (const auto& f : r.fields) text += " " + f.key + "=" + f.value;
    std::lock_guard lock(mutex);
    records.push_back(std::move(text));
  });
  // The official host's path, so that the version header is checked on both requests.
  auto provider = anthropic_at(server.base_url() + "/api.anthropic.com");
  // One call, but two requests: the refused one and its repetition. The items show nothing of the
  // first.
  auto first = describe_all(exchange(rt, provider, settings("claude-opus-4-7")));
  tolvo::base::set_log_sink({});
  EXPECT_EQ(first.back(), "Usage(11, 22, none, none)");
  EXPECT_EQ(first.front(), R"(TextDelta("Hello "))");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_DOUBLE_EQ(body_of(requests[0]).at("temperature").get<double>(), 0.5);
  // The same request once more, without the temperature.
  EXPECT_EQ(body_of(requests[1]), without(body_of(requests[0]), "temperature"));
  for (const auto& r : requests) EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], "tolvo_llm::anthropic The model refuses a temperature: sending the request again without one "
                          "model=claude-opus-4-7 status=400");
  }

  // The model's next request is right the first time; another model keeps its temperature.
  EXPECT_EQ(describe_all(exchange(rt, provider, settings("claude-opus-4-7"))), first);
  EXPECT_EQ(describe_all(exchange(rt, provider, settings("claude-sonnet-4-5-20250929"))), first);
  requests = server.requests();
  // Two requests for the first exchange and one for each of the two after it. A forgotten refusal
  // would have made it five.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(body_of(requests[2]).contains("temperature"));
  EXPECT_TRUE(body_of(requests[3]).contains("temperature"));

  // What one provider learnt is its own.
  exchange(rt, anthropic_at(server.base_url()), settings("claude-opus-4-7"));
  // The new provider has to learn the refusal for itself, which takes two more requests: 4 + 2 =
  // 6.
  EXPECT_EQ(server.request_count(), 6u);
}

TEST(ProviderRefusals, OpenAIReasoningModelRefusesMaxTokensThenTheTemperature) {
  Runtime rt(2, 2);
  FakeModelServer server;
  // The model o3-mini needs two adaptations in a row, gpt-5 only one, and gpt-4o isn't listed, so
  // it is answered at once.
  server.respond_with(refusing_service(
      {{"o3-mini", {{"max_tokens", kOpenAIMaxTokens}, {"temperature", kOpenAITemperature}}},
       {"gpt-5", {{"temperature", kOpenAITemperature}}}},
      true));
  auto provider = openai_at(server.base_url());
  auto items = describe_all(exchange(rt, provider, settings("o3-mini")));
  EXPECT_EQ(items.back(), "Usage(11, 22, none, none)");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const Json standard = body_of(requests[0]);
  EXPECT_EQ(standard.at("max_tokens"), 1024);
  Json second = without(standard, "max_tokens");
  // The limit isn't dropped but moves to another key with the same value, 1024. The temperature is
  // still present in this second request, since it hasn't been refused yet.
  second["max_completion_tokens"] = 1024;
  EXPECT_EQ(body_of(requests[1]), second);
  EXPECT_EQ(body_of(requests[2]), without(second, "temperature"));

  EXPECT_EQ(describe_all(exchange(rt, provider, settings("o3-mini"))), items);
  // Index 3 is the first request of the second exchange, and it already carries both adaptations.
  EXPECT_EQ(body_of(server.requests().at(3)), without(second, "temperature"));

  // A model that refuses only the temperature keeps its max_tokens; one that refuses nothing
  // keeps the standard request.
  EXPECT_EQ(describe_all(exchange(rt, provider, settings("gpt-5"))), items);
  EXPECT_EQ(describe_all(exchange(rt, provider, settings("gpt-4o"))), items);
  requests = server.requests();
  // Three requests for the first o3-mini exchange, one for the second, two for gpt-5 and one for
  // gpt-4o. That puts gpt-5 at indices 4 and 5 and gpt-4o at 6.
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(body_of(requests[5]), without(body_of(requests[4]), "temperature"));
  EXPECT_EQ(body_of(requests[5]).at("max_tokens"), 1024);
  EXPECT_EQ(body_of(requests[6]).at("model"), "gpt-4o");
  EXPECT_TRUE(body_of(requests[6]).contains("temperature"));
  EXPECT_TRUE(body_of(requests[6]).contains("max_tokens"));
}

// Only an answer that says the model doesn't take the setting leads to a second request. An error
// that merely mentions the setting, such as a value out of range, is reported after one request.
TEST(ProviderRefusals, OtherAnswersAreReportedAsBefore) {
  Runtime rt(2, 2);
  FakeModelServer server;
  struct Case {
    bool openai;
    ScriptedResponse answer;
    std::string expected;
    std::size_t requests;
  };
  const char* other_400 = R"({"type":"error","error":{"type":"invalid_request_error","message":"max_tokens: 9999999 > 64000"}})";
  // This body names temperature as the parameter, but its code is about the value being too high.
  // Dropping the setting would hide a mistake in the caller's configuration.
  const char* out_of_range =
      R"({"error":{"message":"Invalid 'temperature'","type":"invalid_request_error","param":"temperature","code":"decimal_above_max_value"}})";
  std::vector<Case> cases = {
      {false, ScriptedResponse::error(400, other_400), "Configuration error: max_tokens: 9999999 > 64000", 1},
      {true, ScriptedResponse::error(400, out_of_range), std::string("API error: 400 - ") + out_of_range, 1},
      // A refusal at another status is no documented refusal.
      {false, ScriptedResponse::error(500, kAnthropicTemperature),
       "Configuration error: `temperature` is deprecated for this model.", 1},
  };
  for (auto& c : cases) {
    // The server counts across all cases, so each case compares the difference.
    const std::size_t before = server.request_count();
    server.enqueue(c.answer);
    // A new provider for each case, so nothing learnt from one answer can affect the next.
    auto provider = c.openai ? openai_at(server.base_url()) : anthropic_at(server.base_url());
    auto items = exchange(rt, provider, settings(c.openai ? "o3" : "claude-opus-4-7"));
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<LlmError>(items[0])) << describe(items[0]);
    EXPECT_EQ(std::get<LlmError>(items[0]).message(), c.expected);
    EXPECT_EQ(server.request_count() - before, c.requests);
  }

  // A service that refuses the temperature of a request that no longer carries one: the second
  // refusal is reported, after exactly one adaptation.
  server.enqueue(ScriptedResponse::error(400, kAnthropicTemperature));
  // The second refusal answers the repeated request, which has no temperature left to remove. The
  // provider must stop there and report it, and not send the same request in a loop.
  server.enqueue(ScriptedResponse::error(400, kAnthropicTemperature));
  const std::size_t before = server.request_count();
  auto items = describe_all(exchange(rt, anthropic_at(server.base_url()), settings("claude-opus-4-7")));
  EXPECT_EQ(items, std::vector<std::string>{R"(LlmError("Configuration error: `temperature` is deprecated for this model."))"});
  EXPECT_EQ(server.request_count() - before, 2u);
}

TEST(ProviderStream, AReplyPastItsCapEndsTheStreamAndTheTransfer) {
  Runtime rt(2, 2);
  FakeModelServer server;
  ReplyScript long_reply;
  // Forty pieces of 50 bytes make 2000 bytes of text, well past the cap of 500 set below.
  long_reply.blocks = {ScriptBlock::text(std::vector<std::string>(40, std::string(50, 'z')))};
  const std::string error = R"(LlmError("Stream interrupted: reply larger than 500 bytes of text, thinking and tool calls"))";
  // Each service's reply stalls after its body: only the cap can end the stream.
  for (bool openai : {false, true}) {
    auto response = openai ? ScriptedResponse::openai(long_reply, 256) : ScriptedResponse::anthropic(long_reply, 256);
    response.stall_after(response.body.size(), true);
    server.enqueue(response);
    // The first branch is converted to the base pointer explicitly, because shared pointers to two
    // different providers have no common type for the conditional operator.
    std::shared_ptr<LlmProvider> provider =
        openai ? std::shared_ptr<LlmProvider>(std::make_shared<OpenAIProvider>(
                     OpenAIProvider(kKey).with_base_url(server.base_url()).with_max_reply_bytes(500)))
               : std::make_shared<AnthropicProvider>(
                     AnthropicProvider(kKey).with_base_url(server.base_url()).with_max_reply_bytes(500));
    auto items = describe_all(exchange(rt, provider, settings(openai ? "gpt-4o" : "claude-sonnet-4-6")));
    // Ten deltas of 50 bytes reach exactly 500 and are still delivered. The eleventh would make
    // 550, so the error takes its place and ends the stream.
    std::vector<std::string> expected(10, R"(TextDelta(")" + std::string(50, 'z') + R"("))");
    expected.push_back(error);
    EXPECT_EQ(items, expected) << openai;
  }
  EXPECT_TRUE(server.wait_for_client_gone(std::chrono::seconds(10)));
}

// A reply ends at its stop (message_stop, "data: [DONE]" with or without the blank): whatever
// the body brings after it, in the same read or later, is not read, and a body that goes on
// without end is closed.
TEST(ProviderStream, AReplyEndsAtItsStop) {
  Runtime rt(2, 2);
  // A short reply with fixed usage. The text tells the wanted reply, "one", from the trailing one,
  // "two", which would show up as extra items if it were read.
  auto reply = [](std::string text) {
    ReplyScript s;
    s.blocks = {ScriptBlock::text({std::move(text)})};
    s.input_tokens = 3;
    s.output_tokens = 4;
    return s;
  };
  struct Trailer {
    const char* name;
    std::string anthropic;
    std::string openai;
    bool endless = false;  // the server then stays silent and keeps the connection open
  };
  // Each trailer would leave a visible trace if it were read: more items, an error event, or a
  // failure to decode. The large payload is 17 << 20, or 17,825,792 bytes.
  const std::vector<Trailer> trailers = {
      {"a second message", tolvo::test::anthropic_event_stream(reply("two")),
       tolvo::test::openai_event_stream(reply("two"))},
      {"an error event",
       "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"late\"}}\n\n",
       "data: {\"error\":{\"message\":\"late\"}}\n\n"},
      {"garbage", "data: {not json\n\n\xFF\xFE garbage", "data: {not json\n\n\xFF\xFE garbage"},
      {"a payload larger than the event cap", "data: " + std::string(17 << 20, 'x'),
       "data: " + std::string(17 << 20, 'x')},
      {"nothing, and no end", "", "", true},
  };
  for (const Trailer& t : trailers) {
    // Covers the stop and the trailer arriving together as well as split into small pieces.
    for (std::size_t chunk : {std::size_t{0}, std::size_t{7}}) {
      for (const char* service : {"anthropic", "openai", "openai without the blank"}) {
        // Compared through string_view, because == on two char pointers would compare addresses
        // and not text.
        const bool anthropic = service == std::string_view("anthropic");
        FakeModelServer server;  // each its own, so that a client gone is this one
        std::string head = anthropic ? tolvo::test::anthropic_event_stream(reply("one"))
                                     : tolvo::test::openai_event_stream(reply("one"));
        if (service == std::string_view("openai without the blank")) {
          // The text "data: [DONE]" is 12 characters long, and rfind takes its last occurrence.
          // The head becomes one byte shorter, so the stall position below is computed from its
          // size after this change.
          head.replace(head.rfind("data: [DONE]"), 12, "data:[DONE]");
        }
        auto response = ScriptedResponse::event_stream(head + (anthropic ? t.anthropic : t.openai), chunk);
        // The stall comes right after the stop, and the connection stays open. The exchange can
        // end only if the provider takes the stop as the end and does not wait for the body to
        // finish.
        if (t.endless) response.stall_after(head.size(), true);
        server.enqueue(response);
        auto provider = anthropic ? anthropic_at(server.base_url()) : openai_at(server.base_url());
        auto items = describe_all(exchange(rt, provider, settings("m")));
        EXPECT_EQ(items, (std::vector<std::string>{R"(TextDelta("one"))", "Usage(3, 4, none, none)"}))
            << t.name << ", chunk " << chunk << ", " << service;
        if (t.endless) {
          EXPECT_TRUE(server.wait_for_client_gone(std::chrono::seconds(10))) << t.name;
        }
      }
    }
  }
}
