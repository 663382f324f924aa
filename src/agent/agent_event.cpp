/*
 * Names events and renders them as one line of text. Rendering starts from the type name, and a
 * visitor then adds the payload in brackets. A stream item goes to the event overload or, for an
 * error, shows its display message.
 */
#include "agent/agent_event.hpp"

#include <initializer_list>
#include <string_view>
#include <type_traits>

namespace tolvo::agent {

namespace {

// The views are used only during the call, so callers may pass temporaries such as std::to_string
// results, which live until the full expression ends.
void append(std::string& out, std::initializer_list<std::string_view> parts) {
  for (auto p : parts) out.append(p);
}

}  // namespace

std::string_view AgentEvent::type_name(std::size_t type) noexcept {
  // The order must follow the alternatives of AgentEvent::Value. The assertion below checks only
  // the count, so two swapped names would still compile.
  static constexpr std::string_view kNames[] = {
      "ThinkingStart", "Thinking",  "TextDelta", "ToolCallStart", "ToolExecuting",  "ToolResult",
      "ConfirmationRequired", "TodoAdded", "TodoCompleted", "TodoUpdate", "Done", "Cancelled",
      "Error", "Recovery", "ContextWarning", "ContextCompressed", "TokenUsage"};
  static_assert(std::size(kNames) == kTypeCount);
  // An index past the table, variant_npos included, gives an empty name.
  return type < kTypeCount ? kNames[type] : std::string_view{};
}

std::string describe(const AgentEvent& event) {
  std::string out(event.type_name());
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The branches must be if constexpr, since each names fields that only its own type has.
        // Types without a branch, such as Cancelled and the to-do events, print their name alone.
        if constexpr (std::is_same_v<T, AgentEvent::Thinking>) {
          append(out, {"(", e.content, ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::TextDelta>) {
          append(out, {"(", e.delta, ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::ToolCallStart> ||
                             std::is_same_v<T, AgentEvent::ToolExecuting>) {
          append(out, {"(", e.id, ", ", e.name, ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::ToolResult>) {
          // A failed call "c1" with output "no such file" reads "ToolResult(c1, error, no such
          // file)".
          append(out, {"(", e.id, ", ", e.is_error ? "error, " : "", e.output, ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::ConfirmationRequired>) {
          std::string params = e.params.dump();
          append(out, {"(", e.id, ", ", e.tool, ", ", params, ", ", tools::confirmation_level_name(e.level), ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::Done>) {
          if (e.summary) append(out, {"(", *e.summary, ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::Error>) {
          append(out, {"(", e.message, ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::Recovery>) {
          // Closed separately because the suggestion is optional.
          append(out, {"(", e.action});
          if (e.suggestion) append(out, {", ", *e.suggestion});
          out += ')';
        } else if constexpr (std::is_same_v<T, AgentEvent::ContextWarning>) {
          append(out, {"(", std::to_string(e.current_tokens), "/", std::to_string(e.limit), ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::ContextCompressed>) {
          // Going from 40 messages to 12 and saving 9000 tokens reads "ContextCompressed(40->12,
          // 9000)".
          append(out, {"(", std::to_string(e.messages_before), "->", std::to_string(e.messages_after), ", ",
                       std::to_string(e.tokens_saved), ")"});
        } else if constexpr (std::is_same_v<T, AgentEvent::TokenUsage>) {
          // The optional cache counts are left out.
          append(out, {"(", std::to_string(e.input_tokens), ", ", std::to_string(e.output_tokens), ")"});
        }
      },
      event.value);
  return out;
}

std::string describe(const AgentStreamItem& item) {
  if (const auto* e = std::get_if<AgentEvent>(&item)) return describe(*e);
  return "error item: " + std::get<AgentError>(item).message();
}

}  // namespace tolvo::agent
