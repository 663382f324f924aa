#include "llm/anthropic_decoder.hpp"

#include "decode_helpers.hpp"
#include "support/fake_model_server.hpp"

#include <gtest/gtest.h>

using namespace tolvo::llm;
using namespace tolvo::llm::anthropic;
using namespace tolvo::llm::test;
using tolvo::base::Json;
using tolvo::test::ReplyScript;
using tolvo::test::ScriptBlock;

namespace {

auto make_decoder = [] { return std::make_unique<AnthropicStreamDecoder>(); };

std::string sse(const std::string& data) { return "data: " + data + "\n\n"; }

std::string start_tool(const std::string& id, const std::string& name) {
  return sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":")" + id +
             R"(","name":")" + name + R"(","input":{}}})");
}
std::string json_delta(const std::string& fragment) {
  return sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
             tolvo::base::dump_compact(Json(fragment)) + "}}");
}
std::string text_delta(const std::string& text) {
  return sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
             tolvo::base::dump_compact(Json(text)) + "}}");
}
const std::string kStop = sse(R"({"type":"content_block_stop","index":0})");
const std::string kThinkingStart =
    sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})");

std::vector<std::string> decode(const std::string& body) { return describe_all(decode_whole(make_decoder, body)); }

// Thinks, answers in several pieces (with multi-byte characters), calls two tools.
ReplyScript typical_script() {
  ReplyScript s;
  s.blocks = {ScriptBlock::thinking({"Let me ", "look."}),
              ScriptBlock::text({"Gr\xC3\xBC\xC3\x9F" "e ", "\xE2\x82\xAC \xF0\x9F\x98\x80", " ok\n"}),
              ScriptBlock::tool_use("toolu_1", "read", {"{\"pa", "th\": \"a.txt\"", "}"}),
              ScriptBlock::tool_use("toolu_2", "bash", {})};
  s.input_tokens = 12;
  s.output_tokens = 57;
  s.cache_read_tokens = 0;
  return s;
}

}  // namespace

TEST(AnthropicDecoder, TypicalReplyGivesItsEventsInOrder) {
  const std::string body = tolvo::test::anthropic_event_stream(typical_script());
  EXPECT_EQ(decode(body), (std::vector<std::string>{
                              "ThinkingStart",
                              R"(ThinkingDelta("Let me "))",
                              R"(ThinkingDelta("look."))",
                              "ThinkingEnd",
                              "TextDelta(\"Gr\xC3\xBC\xC3\x9F" "e \")",
                              "TextDelta(\"\xE2\x82\xAC \xF0\x9F\x98\x80\")",
                              R"(TextDelta(" ok\n"))",
                              R"(ToolUseStart("toolu_1", "read"))",
                              R"(ToolUseDelta("toolu_1", "{\"pa"))",
                              R"(ToolUseDelta("toolu_1", "th\": \"a.txt\""))",
                              R"(ToolUseDelta("toolu_1", "}"))",
                              R"(ToolUseEnd("toolu_1", "read", {"path":"a.txt"}))",
                              R"(ToolUseStart("toolu_2", "bash"))",
                              R"(ToolUseEnd("toolu_2", "bash", {}))",
                              "Usage(12, 57, 0, none)",
                          }));
}

TEST(AnthropicDecoder, EveryCutOfTheBodyGivesTheSameItems) {
  // Includes a payload that fails to read and an error event, so error items are cut too.
  std::string body = tolvo::test::anthropic_event_stream(typical_script());
  body.insert(body.find("event: message_delta"),
              "data: {\"type\":\"bogus\"}\r\n\r\ndata: {\"type\":\"error\",\"error\":{\"type\":\"t\",\"message\":\"m\"}}\r\n\r\n");
  const auto whole = describe_all(decode_whole(make_decoder, body));
  ASSERT_EQ(whole.size(), 17u);
  EXPECT_EQ(describe_all(decode_bytewise(make_decoder, body)), whole);
  for (std::size_t at = 0; at <= body.size(); ++at) {
    ASSERT_EQ(describe_all(decode_split(make_decoder, body, at)), whole) << "cut at " << at;
  }
}

// A byte-order mark at the very start of the body is no part of its first line, wherever the
// reads cut it.
TEST(AnthropicDecoder, AByteOrderMarkFirstIsDropped) {
  const std::string mark = "\xEF\xBB\xBF";
  struct Case {
    std::string body;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {mark + text_delta("a"), {R"(TextDelta("a"))"}},
      {mark + "event: content_block_delta\r\n" + text_delta("a"), {R"(TextDelta("a"))"}},
      {mark + mark + text_delta("a") + text_delta("b"), {R"(TextDelta("b"))"}},
      {text_delta("a") + mark + text_delta("b"), {R"(TextDelta("a"))"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.body), c.expected) << c.body;
    for (std::size_t at = 0; at <= c.body.size(); ++at) {
      ASSERT_EQ(describe_all(decode_split(make_decoder, c.body, at)), c.expected) << c.body << ", cut at " << at;
    }
  }
}

TEST(AnthropicDecoder, ToolCallAssembly) {
  // No fragments, or only empty ones: an empty object.
  EXPECT_EQ(decode(start_tool("a", "bash") + kStop),
            (std::vector<std::string>{R"(ToolUseStart("a", "bash"))", R"(ToolUseEnd("a", "bash", {}))"}));
  EXPECT_EQ(decode(start_tool("a", "bash") + json_delta("") + kStop),
            (std::vector<std::string>{R"(ToolUseStart("a", "bash"))", R"(ToolUseDelta("a", ""))",
                                      R"(ToolUseEnd("a", "bash", {}))"}));
  // An unfinished object, or blanks only: the call ends with an error event.
  for (std::string fragment : {std::string("{\"path\": \"a"), std::string("  ")}) {
    auto items = decode(start_tool("a", "read") + json_delta(fragment) + kStop);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[2].starts_with("Error(\"Parse error: Invalid tool input JSON: ")) << items[2];
  }
  // A second start replaces the open call, which never ends.
  EXPECT_EQ(decode(start_tool("a", "read") + json_delta("{\"x\":") + start_tool("b", "bash") + json_delta("{}") + kStop),
            (std::vector<std::string>{R"(ToolUseStart("a", "read"))", R"(ToolUseDelta("a", "{\"x\":"))",
                                      R"(ToolUseStart("b", "bash"))", R"(ToolUseDelta("b", "{}"))",
                                      R"(ToolUseEnd("b", "bash", {}))"}));
  // A fragment with no open call is dropped.
  EXPECT_EQ(decode(json_delta("{}") + kStop), std::vector<std::string>{});
  // A stop while thinking closes the thinking block; the next stop closes the call.
  EXPECT_EQ(decode(start_tool("a", "read") + kThinkingStart + kStop + kStop),
            (std::vector<std::string>{R"(ToolUseStart("a", "read"))", "ThinkingStart", "ThinkingEnd",
                                      R"(ToolUseEnd("a", "read", {}))"}));
  // A body that ends before the call's stop gives no end.
  EXPECT_EQ(decode(start_tool("a", "read") + json_delta("{}")),
            (std::vector<std::string>{R"(ToolUseStart("a", "read"))", R"(ToolUseDelta("a", "{}"))"}));
}

TEST(AnthropicDecoder, PayloadMapping) {
  struct Case {
    std::string body;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {sse("   ") + "data: \t[DONE] \n\n", {}},
      {sse(R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
       {R"(Error("overloaded_error: Overloaded"))"}},
      {sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":42}})"),
       {"Usage(0, 42, none, none)"}},
      {sse(R"({"type":"message_delta","delta":{},"usage":{"input_tokens":1,"output_tokens":2,"cache_read_input_tokens":0,"cache_creation_input_tokens":7}})"),
       {"Usage(1, 2, 0, 7)"}},
      {sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"), {}},
      // The service sends the input count in message_start only.
      {sse(R"({"type":"message_start","message":{"id":"m","model":"c","usage":{"input_tokens":25,"output_tokens":1}}})") +
           sse(R"({"type":"message_delta","delta":{},"usage":{"output_tokens":42}})"),
       {"Usage(25, 42, none, none)"}},
      {sse(R"({"type":"message_start","message":{"id":"m","model":"c","usage":{"input_tokens":25}}})") +
           sse(R"({"type":"message_delta","delta":{},"usage":{"input_tokens":3,"output_tokens":4}})"),
       {"Usage(3, 4, none, none)"}},
      // A number out of range is a parse error for its payload only.
      {text_delta("a") + sse(R"({"type":"message_delta","delta":{},"usage":{"output_tokens":1e999}})") + text_delta("b"),
       {R"(TextDelta("a"))", R"(LlmError("Parse error: number out of range at line 1 column 65"))", R"(TextDelta("b"))"}},
      {sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"t"}})"),
       {R"(ThinkingDelta("t"))"}},
      {sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"ignored"}})") + kStop, {}},
      // The event name plays no part.
      {"event: ping\n" + text_delta("x"), {R"(TextDelta("x"))"}},
      // A failing payload between two good ones.
      {text_delta("a") + sse("{\"type\":") + text_delta("b"),
       {R"(TextDelta("a"))", R"(LlmError("Parse error: EOF while parsing a value at line 1 column 8"))",
        R"(TextDelta("b"))"}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.body), c.expected) << c.body;
}

TEST(AnthropicDecoder, InvalidUtf8BecomesReplacementCharacters) {
  // A lone continuation byte and a truncated sequence inside a delta's text.
  auto items = decode("data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\x80" "b\xE2\x82" "c\"}}\n\n");
  EXPECT_EQ(items, std::vector<std::string>{"TextDelta(\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\")"});
}

TEST(AnthropicDecoder, AnEndlessEventIsAParseErrorNotUnboundedMemory) {
  AnthropicStreamDecoder decoder(1024);
  std::vector<LlmStreamItem> items;
  decoder.feed("data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"", items);
  const std::string filler(4096, 'x');
  for (int i = 0; i < 64; ++i) decoder.feed(filler, items);
  decoder.feed("\"}}\n\n" + text_delta("after"), items);
  EXPECT_EQ(describe_all(items), (std::vector<std::string>{R"(LlmError("Parse error: Server-sent event larger than 1024 bytes"))",
                                                           R"(TextDelta("after"))"}));
}
