#include "core/event.hpp"

namespace tolvo::core {
namespace {

std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

std::optional<std::uint32_t> low32(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return low32(*v);
}

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string_view event_type_name(const AgentEvent& event) noexcept {
  static constexpr std::string_view kNames[] = {
      "ThinkingStart", "Thinking",     "TextDelta",      "ToolCallStart",     "ToolExecuting",
      "ToolResult",    "TokenUsage",   "Recovery",       "ConfirmationRequired", "ContextWarning",
      "ContextCompressed", "Done",     "Cancelled",      "Error"};
  static_assert(std::size(kNames) == std::variant_size_v<AgentEvent>);
  return kNames[event.index()];
}

bool is_final(const AgentEvent& event) noexcept {
  return std::holds_alternative<event::Done>(event) || std::holds_alternative<event::Error>(event) ||
         std::holds_alternative<event::Cancelled>(event);
}

std::string compact_json(const base::Json& value) {
  try {
    return base::dump_compact(value);
  } catch (...) {
    return {};
  }
}

JsAgentEventRecord to_record(AgentEvent event) {
  JsAgentEventRecord r;
  r.event_type = std::string(event_type_name(event));
  std::visit(Overloaded{
                 [](event::ThinkingStart&) {},
                 [&](event::Thinking& e) { r.content = std::move(e.content); },
                 [&](event::TextDelta& e) { r.delta = std::move(e.delta); },
                 [&](event::ToolCallStart& e) {
                   r.id = std::move(e.id);
                   r.name = std::move(e.name);
                   r.input = compact_json(e.input);
                 },
                 [&](event::ToolExecuting& e) {
                   r.id = std::move(e.id);
                   r.name = std::move(e.name);
                 },
                 [&](event::ToolResult& e) {
                   r.id = std::move(e.id);
                   r.output = std::move(e.output);
                   r.is_error = e.is_error;
                 },
                 [&](event::TokenUsage& e) {
                   r.input_tokens = low32(e.input_tokens);
                   r.output_tokens = low32(e.output_tokens);
                   r.cache_read_tokens = low32(e.cache_read_tokens);
                   r.cache_creation_tokens = low32(e.cache_creation_tokens);
                 },
                 [&](event::Recovery& e) {
                   r.action = std::move(e.action);
                   r.suggestion = std::move(e.suggestion);
                 },
                 [&](event::ConfirmationRequired& e) {
                   r.id = std::move(e.id);
                   r.tool = std::move(e.tool);
                   r.params = compact_json(e.params);
                   r.level = std::string(confirmation_level_name(e.level));
                 },
                 [&](event::ContextWarning& e) {
                   r.current_tokens = low32(e.current_tokens);
                   r.limit = low32(e.limit);
                 },
                 [&](event::ContextCompressed& e) {
                   r.messages_before = low32(e.messages_before);
                   r.messages_after = low32(e.messages_after);
                   r.tokens_saved = low32(e.tokens_saved);
                 },
                 [&](event::Done& e) { r.summary = std::move(e.summary); },
                 [](event::Cancelled&) {},
                 [&](event::Error& e) { r.message = std::move(e.message); },
             },
             event);
  return r;
}

}  // namespace tolvo::core
