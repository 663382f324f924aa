#pragma once
// Whether the direct readers of the common payloads agree with the general readers: whenever a
// direct reader yields a text, the general reader must read the payload without complaint as
// exactly that. Shared by the unit tests and the fuzz target.

#include "base/json.hpp"
#include "llm/anthropic_payload.hpp"
#include "llm/openai_chunk.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace tolvo::llm::test {

// What the general reader makes of a payload, or why it fails.
template <class Read>
auto general_reading(Read read) -> std::variant<decltype(read()), std::string> {
  try {
    return read();
  } catch (const base::JsonError& e) {
    return std::string("the general reader fails: ") + e.what();
  }
}

// Empty when they agree; otherwise what differs.
inline std::string anthropic_disagreement(std::string_view payload, base::TextUtf8 utf8) {
  using anthropic::CommonDelta;
  using anthropic::DeltaInfo;
  const std::optional<CommonDelta> direct = anthropic::read_common_delta(payload, utf8);
  if (!direct) return {};
  auto general = general_reading([&] { return anthropic::read_anthropic_event(payload, utf8); });
  if (const auto* why = std::get_if<std::string>(&general)) return *why;
  const auto* delta = std::get_if<anthropic::AnthropicEvent::ContentBlockDelta>(&std::get<0>(general).value);
  if (!delta) return "the general reader reads another event";
  const bool text = direct->kind == CommonDelta::Kind::Text;
  if (const auto* t = std::get_if<DeltaInfo::TextDelta>(&delta->delta.value)) {
    if (!text) return "the general reader reads a text delta";
    if (t->text != direct->text) return "the texts differ";
    return {};
  }
  if (const auto* j = std::get_if<DeltaInfo::InputJsonDelta>(&delta->delta.value)) {
    if (text) return "the general reader reads an input_json delta";
    if (j->partial_json != direct->text) return "the fragments differ";
    return {};
  }
  return "the general reader reads a thinking delta";
}

inline std::string openai_disagreement(std::string_view data, base::TextUtf8 utf8) {
  const std::optional<std::string> direct = openai::read_content_chunk(data, utf8);
  if (!direct) return {};
  auto general = general_reading([&] { return openai::read_stream_chunk(data, utf8); });
  if (const auto* why = std::get_if<std::string>(&general)) return *why;
  const openai::StreamChunk& chunk = std::get<0>(general);
  if (chunk.usage) return "the general reader reads a usage";
  if (chunk.choices.size() != 1) return "the general reader reads " + std::to_string(chunk.choices.size()) + " choices";
  const openai::StreamChoice& choice = chunk.choices.front();
  if (choice.finish_reason) return "the general reader reads a finish reason";
  if (choice.delta.tool_calls) return "the general reader reads tool calls";
  if (choice.delta.content != direct) return "the texts differ";
  return {};
}

}  // namespace tolvo::llm::test
