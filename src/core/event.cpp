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

bool is_final(const AgentEvent& event) noexcept {
  return event.is<AgentEvent::Done>() || event.is<AgentEvent::Error>() || event.is<AgentEvent::Cancelled>();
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
  static_assert(kEventTypeCount <= 256, "the type's number fits the record");
  r.type = static_cast<std::uint8_t>(event.value.index());
  std::visit(Overloaded{
                 [](AgentEvent::ThinkingStart&) {},
                 // Never sent by the engine, and the facade keeps them from the host.
                 [](AgentEvent::TodoAdded&) {},
                 [](AgentEvent::TodoCompleted&) {},
                 [](AgentEvent::TodoUpdate&) {},
                 [&](AgentEvent::Thinking& e) { r.content = std::move(e.content); },
                 [&](AgentEvent::TextDelta& e) { r.delta = std::move(e.delta); },
                 [&](AgentEvent::ToolCallStart& e) {
                   r.id = std::move(e.id);
                   r.name = std::move(e.name);
                   r.input = compact_json(e.input);
                 },
                 [&](AgentEvent::ToolExecuting& e) {
                   r.id = std::move(e.id);
                   r.name = std::move(e.name);
                 },
                 [&](AgentEvent::ToolResult& e) {
                   r.id = std::move(e.id);
                   r.output = std::move(e.output);
                   r.is_error = e.is_error;
                 },
                 [&](AgentEvent::TokenUsage& e) {
                   r.input_tokens = low32(e.input_tokens);
                   r.output_tokens = low32(e.output_tokens);
                   r.cache_read_tokens = low32(e.cache_read_tokens);
                   r.cache_creation_tokens = low32(e.cache_creation_tokens);
                 },
                 [&](AgentEvent::Recovery& e) {
                   r.action = std::move(e.action);
                   r.suggestion = std::move(e.suggestion);
                 },
                 [&](AgentEvent::ConfirmationRequired& e) {
                   r.id = std::move(e.id);
                   r.tool = std::move(e.tool);
                   r.params = compact_json(e.params);
                   r.level = std::string(confirmation_level_name(e.level));
                 },
                 [&](AgentEvent::ContextWarning& e) {
                   r.current_tokens = low32(e.current_tokens);
                   r.limit = low32(e.limit);
                 },
                 [&](AgentEvent::ContextCompressed& e) {
                   r.messages_before = low32(e.messages_before);
                   r.messages_after = low32(e.messages_after);
                   r.tokens_saved = low32(e.tokens_saved);
                 },
                 [&](AgentEvent::Done& e) { r.summary = std::move(e.summary); },
                 [](AgentEvent::Cancelled&) {},
                 [&](AgentEvent::Error& e) { r.message = std::move(e.message); },
             },
             event.value);
  return r;
}

}  // namespace tolvo::core
