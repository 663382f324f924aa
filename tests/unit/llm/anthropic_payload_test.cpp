#include "llm/anthropic_payload.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvo::llm::anthropic;

namespace {

std::string read_error(const std::string& payload) {
  try {
    read_anthropic_event(payload);
  } catch (const tolvo::base::JsonError& e) {
    return e.what();
  }
  return "(read)";
}

std::string at_end(const std::string& payload) {
  return " at line 1 column " + std::to_string(payload.size());
}

}  // namespace

TEST(AnthropicPayload, ReadsEveryVariant) {
  struct Case {
    std::string payload;
    AnthropicEvent expected;
  };
  const std::vector<Case> cases = {
      {R"({"type":"message_start","message":{"id":"m1","model":"c","stop_reason":null,"usage":{"input_tokens":5}}})",
       {AnthropicEvent::MessageStart{MessageInfo{"m1", "c", UsageInfo{5, std::nullopt, std::nullopt, std::nullopt}}}}},
      {R"({"type":"message_start","message":{"id":"m1","model":"c"}})",
       {AnthropicEvent::MessageStart{MessageInfo{"m1", "c", std::nullopt}}}},
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"hi"}})",
       {AnthropicEvent::ContentBlockStart{0, ContentBlockInfo{ContentBlockInfo::Text{"hi"}}}}},
      // The tool_use block's "input" is skipped, whatever it holds.
      {R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"t","name":"read","input":{"x":[1]}}})",
       {AnthropicEvent::ContentBlockStart{2, ContentBlockInfo{ContentBlockInfo::ToolUse{"t", "read"}}}}},
      {R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":"","signature":"s"}})",
       {AnthropicEvent::ContentBlockStart{1, ContentBlockInfo{ContentBlockInfo::Thinking{""}}}}},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\nb"}})",
       {AnthropicEvent::ContentBlockDelta{0, DeltaInfo{DeltaInfo::TextDelta{"a\nb"}}}}},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"p"}})",
       {AnthropicEvent::ContentBlockDelta{0, DeltaInfo{DeltaInfo::InputJsonDelta{"{\"p"}}}}},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hm"}})",
       {AnthropicEvent::ContentBlockDelta{0, DeltaInfo{DeltaInfo::ThinkingDelta{"hm"}}}}},
      {R"({"type":"content_block_stop","index":0})", {AnthropicEvent::ContentBlockStop{0}}},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":42}})",
       {AnthropicEvent::MessageDelta{MessageDeltaInfo{"end_turn"},
                                     UsageInfo{std::nullopt, 42, std::nullopt, std::nullopt}}}},
      {R"({"type":"message_delta","delta":{"stop_reason":null},"usage":null})",
       {AnthropicEvent::MessageDelta{MessageDeltaInfo{std::nullopt}, std::nullopt}}},
      {R"({"type":"message_delta","delta":{}})", {AnthropicEvent::MessageDelta{MessageDeltaInfo{}, std::nullopt}}},
      {R"({"type":"message_stop","extra":[1,{"a":null}]})", {AnthropicEvent::MessageStop{}}},
      {R"({"type":"ping","n":1})", {AnthropicEvent::Ping{}}},
      {R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})",
       {AnthropicEvent::Error{ErrorInfo{"overloaded_error", "busy"}}}},
      // "type" need not come first; white space around the value is allowed.
      {" \n{\"index\":3,\"delta\":{\"text\":\"x\",\"type\":\"text_delta\"},\"type\":\"content_block_delta\"} \t",
       {AnthropicEvent::ContentBlockDelta{3, DeltaInfo{DeltaInfo::TextDelta{"x"}}}}},
  };
  for (const Case& c : cases) {
    try {
      EXPECT_EQ(read_anthropic_event(c.payload), c.expected) << c.payload;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.payload << ": " << e.what();
    }
  }
}

TEST(AnthropicPayload, FailuresNameTheProblemAndWhereReadingStopped) {
  const std::string kEventTags =
      "`message_start`, `content_block_start`, `content_block_delta`, `content_block_stop`, "
      "`message_delta`, `message_stop`, `ping`, `error`";
  struct Case {
    std::string payload;
    std::string expected;
  };
  const std::string ping_caps = R"({"type":"Ping","x":)";  // judged right after the type value
  const std::vector<Case> cases = {
      {ping_caps + "1}", "unknown variant `Ping`, expected one of " + kEventTags + " at line 1 column 14"},
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})", "missing field `text`"},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",
       "unknown variant `signature_delta`, expected one of `text_delta`, `input_json_delta`, `thinking_delta`"},
      {R"({"type":"content_block_start","index":0,"content_block":{"type":"image"}})",
       "unknown variant `image`, expected one of `text`, `tool_use`, `thinking`"},
      {R"({"type":"content_block_stop","index":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"content_block_stop","index":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"content_block_stop","index":"0"})", "invalid type: string \"0\", expected u64"},
      {R"({"type":"content_block_stop"})", "missing field `index`"},
      {R"({"type":"content_block_stop","index":0,"index":1})", "duplicate field `index`"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {R"({"type":"message_start","message":{"id":"m"}})", "missing field `model`"},
      {R"({"type":"message_start","message":{"id":"m","model":null}})", "invalid type: null, expected a string"},
      {R"({"type":"message_delta","delta":{},"usage":{"output_tokens":true}})",
       "invalid type: boolean `true`, expected u64"},
      {R"({"type":"message_delta","delta":{},"usage":[1]})", "invalid type: sequence, expected struct UsageInfo"},
      {R"({"type":"error","error":{"type":"x"}})", "missing field `message`"},
      {R"({"index":0})", "missing field `type`"},
      {R"({"type":"message_delta","delta":"x"})",
       "invalid type: string \"x\", expected struct MessageDeltaInfo"},
  };
  for (const Case& c : cases) {
    std::string expected = c.expected;
    if (expected.find(" at line ") == std::string::npos) expected += at_end(c.payload);
    EXPECT_EQ(read_error(c.payload), expected) << c.payload;
  }

  // Not an object, not JSON, more than one value.
  EXPECT_EQ(read_error("[1]"), "invalid type: sequence, expected internally tagged enum AnthropicEvent at line 1 column 3");
  EXPECT_EQ(read_error(R"({"type":"ping"} {})"), "trailing characters at line 1 column 17");
  EXPECT_EQ(read_error(R"({"type":"ping")"), "EOF while parsing an object at line 1 column 14");
  EXPECT_EQ(read_error("{\"type\":\n\"ping\",}"), "trailing comma at line 2 column 8");
  // A syntax error after a member of the wrong kind wins: the object is read whole first.
  EXPECT_EQ(read_error(R"({"type":"content_block_stop","index":"x",)"), "EOF while parsing an object at line 1 column 41");
}
