#pragma once
// The facade reports the agent's own events; the binding turns each into a plain JavaScript
// object through the flat record below.

#include "agent/agent_event.hpp"
#include "base/json.hpp"
#include "tools/tool.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::core {

// The tools' own level: the facade reports it as it stands.
using tools::ConfirmationLevel;
using tools::confirmation_level_name;

using AgentEvent = agent::AgentEvent;

// Event types are numbered by the event's alternative; the host's type text of each.
inline constexpr std::size_t kEventTypeCount = AgentEvent::kTypeCount;
inline std::string_view event_type_name(std::size_t type) noexcept { return AgentEvent::type_name(type); }

// Done, Error and Cancelled end a run's delivery.
bool is_final(const AgentEvent& event) noexcept;

// The host's flat form of one event: its type's number, every field that the event carries,
// the others absent. Counts keep their low 32 bits.
struct JsAgentEventRecord {
  std::uint8_t type = 0;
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
