/*
 * Measures the payload of reply events in bytes and words the error that ends an oversized reply.
 */
#include "llm/reply_budget.hpp"

#include <string>
#include <variant>

namespace tolvo::llm {

LlmError ReplyBudget::error() const {
  return LlmError::stream_interrupted("reply larger than " + std::to_string(max_bytes_) +
                                      " bytes of text, thinking and tool calls");
}

// Sizes are bytes, not characters. A tool start with id "c1" and name "ls" counts 4; event kinds
// not tested here count 0.
std::size_t reply_bytes(const LlmEvent& event) {
  if (const auto* t = std::get_if<LlmEvent::TextDelta>(&event.value)) return t->text.size();
  if (const auto* t = std::get_if<LlmEvent::ThinkingDelta>(&event.value)) return t->text.size();
  if (const auto* s = std::get_if<LlmEvent::ToolUseStart>(&event.value)) return s->id.size() + s->name.size();
  if (const auto* d = std::get_if<LlmEvent::ToolUseDelta>(&event.value)) return d->partial_json.size();
  return 0;
}

}  // namespace tolvo::llm
