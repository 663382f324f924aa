#pragma once
// The facade's agent events: what a run reports, restated for the host. The binding turns each
// into a plain JavaScript object.

#include "base/json.hpp"
#include "tools/tool.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvo::core {

// The tools' own level: the facade reports it as it stands.
using tools::ConfirmationLevel;
using tools::confirmation_level_name;

namespace event {

struct ThinkingStart {};
struct Thinking {
  std::string content;
};
struct TextDelta {
  std::string delta;
};
struct ToolCallStart {
  std::string id;
  std::string name;
  base::Json input;
};
struct ToolExecuting {
  std::string id;
  std::string name;
};
struct ToolResult {
  std::string id;
  std::string output;
  bool is_error = false;
};
struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
};
struct Recovery {
  std::string action;
  std::optional<std::string> suggestion;
};
struct ConfirmationRequired {
  std::string id;
  std::string tool;
  base::Json params;
  ConfirmationLevel level = ConfirmationLevel::None;
};
struct ContextWarning {
  std::uint64_t current_tokens = 0;
  std::uint64_t limit = 0;
};
struct ContextCompressed {
  std::uint64_t messages_before = 0;
  std::uint64_t messages_after = 0;
  std::uint64_t tokens_saved = 0;
};
struct Done {
  std::optional<std::string> summary;
};
struct Cancelled {};
struct Error {
  std::string message;
};

}  // namespace event

// Alternatives in declaration order; the index names the event type.
using AgentEvent = std::variant<event::ThinkingStart, event::Thinking, event::TextDelta, event::ToolCallStart,
                                event::ToolExecuting, event::ToolResult, event::TokenUsage, event::Recovery,
                                event::ConfirmationRequired, event::ContextWarning, event::ContextCompressed,
                                event::Done, event::Cancelled, event::Error>;

// "ThinkingStart", "TextDelta", ...: the alternative's name.
std::string_view event_type_name(const AgentEvent& event) noexcept;

// Done, Error and Cancelled end a run's delivery.
bool is_final(const AgentEvent& event) noexcept;

// The host's flat form of one event: every field that the event carries, the others absent.
// Counts keep their low 32 bits.
struct JsAgentEventRecord {
  std::string event_type;
  std::optional<std::string> content, delta, id, name, input, output;
  std::optional<bool> is_error;
  std::optional<std::uint32_t> input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens;
  std::optional<std::string> action, suggestion, tool, params, level, summary, message;
  std::optional<std::uint32_t> current_tokens, limit, messages_before, messages_after, tokens_saved;
};

JsAgentEventRecord to_record(AgentEvent event);

// Compact JSON text of a value; the empty text when it cannot be written.
std::string compact_json(const base::Json& value);

}  // namespace tolvo::core
