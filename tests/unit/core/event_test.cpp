/*
 * Checks how agent events become the flat record that the host receives, and which events end
 * delivery. One record type serves all events, so a field that an event does not carry has to stay
 * unset instead of holding a default. The first test looks at the fields of selected events,
 * including counts too large for the record. The second walks through one example of each type and
 * holds the event's own name, the name looked up from the record and the final flag against one
 * table.
 */
#include "core/event.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tolvo::core;
using E = AgentEvent;

namespace {

std::string_view type_of(const JsAgentEventRecord& r) { return event_type_name(r.type); }

TEST(HostEvent, FieldsByEventType) {
  // This is 4294967297, whose low 32 bits are 1. Clamping to the largest 32-bit value would give
  // 4294967295 instead, so the checks tell the two apart.
  const std::uint64_t big = (std::uint64_t{1} << 32) + 1;

  JsAgentEventRecord usage = to_record(E::TokenUsage{big, 7, std::nullopt, std::nullopt});
  EXPECT_EQ(type_of(usage), "TokenUsage");
  EXPECT_EQ(usage.input_tokens, 1u) << "counts keep their low 32 bits";
  EXPECT_EQ(usage.output_tokens, 7u);
  EXPECT_FALSE(usage.cache_read_tokens);
  EXPECT_FALSE(usage.cache_creation_tokens);
  EXPECT_EQ(to_record(E::TokenUsage{1, 2, 3, big}).cache_creation_tokens, 1u);

  JsAgentEventRecord done = to_record(E::Done{});
  EXPECT_EQ(type_of(done), "Done");
  // A missing summary stays unset, so the host can tell it from an empty one.
  EXPECT_FALSE(done.summary);
  EXPECT_EQ(to_record(E::Done{"all good"}).summary, "all good");

  JsAgentEventRecord recovery = to_record(E::Recovery{"Continuing despite error", std::nullopt});
  EXPECT_EQ(recovery.action, "Continuing despite error");
  EXPECT_FALSE(recovery.suggestion);

  // The keys go in as reason, then path, but the text expected below has path first: the output is
  // ordered by key and has no added spaces.
  tolvo::base::Json params = tolvo::base::Json::object();
  params["reason"] = "outside";
  params["path"] = "/x y";
  JsAgentEventRecord ask = to_record(E::ConfirmationRequired{"c1", "write", params, ConfirmationLevel::Dangerous});
  EXPECT_EQ(type_of(ask), "ConfirmationRequired");
  EXPECT_EQ(ask.level, "Dangerous");
  EXPECT_EQ(ask.params, R"({"path":"/x y","reason":"outside"})");
  EXPECT_EQ(ask.tool, "write");

  // A null input still arrives as JSON text, the four letters null, and not as an unset field.
  EXPECT_EQ(to_record(E::ToolCallStart{"t", "read", nullptr}).input, "null");
  JsAgentEventRecord result = to_record(E::ToolResult{"t", "out", true});
  EXPECT_EQ(result.is_error, true);
  EXPECT_FALSE(result.name);

  JsAgentEventRecord warning = to_record(E::ContextWarning{big + 1, 160000});
  // The input is 4294967298, which leaves 2 after the cut to 32 bits.
  EXPECT_EQ(warning.current_tokens, 2u);
  EXPECT_EQ(warning.limit, 160000u);
  JsAgentEventRecord compressed = to_record(E::ContextCompressed{10, 4, 900});
  EXPECT_EQ(type_of(compressed), "ContextCompressed");
  EXPECT_EQ(compressed.messages_before, 10u);
  EXPECT_EQ(compressed.messages_after, 4u);
  EXPECT_EQ(compressed.tokens_saved, 900u);

  JsAgentEventRecord error = to_record(E::Error{"Agent aborted"});
  EXPECT_EQ(type_of(error), "Error");
  EXPECT_EQ(error.message, "Agent aborted");
}

// The record's type number names the event through the one table the binding caches.
TEST(HostEvent, NamesAndTheEndOfDelivery) {
  // Each row pairs a sample event with its expected name and whether delivery stops after it. The
  // payloads are placeholders, as only the type matters here.
  const struct {
    AgentEvent event;
    const char* name;
    bool final;
  } cases[] = {
      {E::ThinkingStart{}, "ThinkingStart", false},
      {E::Thinking{"hm"}, "Thinking", false},
      {E::TextDelta{"a"}, "TextDelta", false},
      {E::ToolCallStart{"i", "n", nullptr}, "ToolCallStart", false},
      {E::ToolExecuting{"i", "n"}, "ToolExecuting", false},
      {E::ToolResult{"i", "o", false}, "ToolResult", false},
      {E::ConfirmationRequired{"i", "t", nullptr, ConfirmationLevel::Once}, "ConfirmationRequired", false},
      {E::TodoAdded{"t"}, "TodoAdded", false},
      {E::TodoCompleted{"t"}, "TodoCompleted", false},
      {E::TodoUpdate{{}}, "TodoUpdate", false},
      {E::Recovery{"a", "s"}, "Recovery", false},
      {E::ContextWarning{1, 2}, "ContextWarning", false},
      {E::ContextCompressed{3, 2, 1}, "ContextCompressed", false},
      {E::TokenUsage{1, 2, std::nullopt, std::nullopt}, "TokenUsage", false},
      {E::Cancelled{}, "Cancelled", true},
      {E::Done{}, "Done", true},
      {E::Error{"x"}, "Error", true},
  };
  // A new event type stops the build until a row is added. Only the number of rows is compared, so
  // a type listed twice could hide a missing one.
  static_assert(std::size(cases) == kEventTypeCount, "every event type has its case");
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.type_name(), c.name);
    EXPECT_EQ(type_of(to_record(c.event)), c.name);
    // Readers that loop until a final event rely on this flag: one wrongly marked final would cut
    // a run's events short, and a missing mark would leave them waiting for more.
    EXPECT_EQ(is_final(c.event), c.final) << c.name;
  }
  // The count is one past the last valid type number, and the lookup must answer it with an empty
  // name.
  EXPECT_EQ(event_type_name(kEventTypeCount), "");
}

}  // namespace
