#include "core/event.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvo::core;

namespace {

TEST(HostEvent, FieldsByEventType) {
  const std::uint64_t big = (std::uint64_t{1} << 32) + 1;

  JsAgentEventRecord usage = to_record(event::TokenUsage{big, 7, std::nullopt, std::nullopt});
  EXPECT_EQ(usage.event_type, "TokenUsage");
  EXPECT_EQ(usage.input_tokens, 1u) << "counts keep their low 32 bits";
  EXPECT_EQ(usage.output_tokens, 7u);
  EXPECT_FALSE(usage.cache_read_tokens);
  EXPECT_FALSE(usage.cache_creation_tokens);
  EXPECT_EQ(to_record(event::TokenUsage{1, 2, 3, big}).cache_creation_tokens, 1u);

  JsAgentEventRecord done = to_record(event::Done{});
  EXPECT_EQ(done.event_type, "Done");
  EXPECT_FALSE(done.summary);
  EXPECT_EQ(to_record(event::Done{"all good"}).summary, "all good");

  JsAgentEventRecord recovery = to_record(event::Recovery{"Continuing despite error", std::nullopt});
  EXPECT_EQ(recovery.action, "Continuing despite error");
  EXPECT_FALSE(recovery.suggestion);

  tolvo::base::Json params = tolvo::base::Json::object();
  params["reason"] = "outside";
  params["path"] = "/x y";
  JsAgentEventRecord ask = to_record(event::ConfirmationRequired{"c1", "write", params, ConfirmationLevel::Dangerous});
  EXPECT_EQ(ask.level, "Dangerous");
  EXPECT_EQ(ask.params, R"({"path":"/x y","reason":"outside"})");
  EXPECT_EQ(ask.tool, "write");

  EXPECT_EQ(to_record(event::ToolCallStart{"t", "read", nullptr}).input, "null");
  JsAgentEventRecord result = to_record(event::ToolResult{"t", "out", true});
  EXPECT_EQ(result.is_error, true);
  EXPECT_FALSE(result.name);

  JsAgentEventRecord warning = to_record(event::ContextWarning{big + 1, 160000});
  EXPECT_EQ(warning.current_tokens, 2u);
  EXPECT_EQ(warning.limit, 160000u);
  JsAgentEventRecord compressed = to_record(event::ContextCompressed{10, 4, 900});
  EXPECT_EQ(compressed.messages_before, 10u);
  EXPECT_EQ(compressed.messages_after, 4u);
  EXPECT_EQ(compressed.tokens_saved, 900u);

  JsAgentEventRecord error = to_record(event::Error{"Agent aborted"});
  EXPECT_EQ(error.event_type, "Error");
  EXPECT_EQ(error.message, "Agent aborted");
}

TEST(HostEvent, NamesAndTheEndOfDelivery) {
  const struct {
    AgentEvent event;
    const char* name;
    bool final;
  } cases[] = {
      {event::ThinkingStart{}, "ThinkingStart", false},
      {event::Thinking{"hm"}, "Thinking", false},
      {event::TextDelta{"a"}, "TextDelta", false},
      {event::ToolExecuting{"i", "n"}, "ToolExecuting", false},
      {event::Cancelled{}, "Cancelled", true},
      {event::Done{}, "Done", true},
      {event::Error{"x"}, "Error", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_type_name(c.event), c.name);
    EXPECT_EQ(is_final(c.event), c.final) << c.name;
  }
}

}  // namespace
