/*
 * Collects what the framer reports for a piece of text into one list, events and errors in the
 * order they occur.
 */
#include "llm/sse_framer.hpp"

namespace tolvo::llm {

std::vector<SseItem> SseProcessor::process_chunk(std::string_view text) {
  std::vector<SseItem> out;
  feed(
      text,
      [&](std::string_view data, std::optional<std::string_view> event) {
        // The views are copied into strings, so the items own their text; a missing event name
        // stays nullopt.
        out.emplace_back(SseEvent{std::string(data), event ? std::optional<std::string>(*event) : std::nullopt});
      },
      [&](LlmError error) { out.emplace_back(std::move(error)); });
  return out;
}

LlmError SseProcessor::overflow_error() const {
  return LlmError::parse("Server-sent event larger than " + std::to_string(max_event_bytes_) + " bytes");
}

}  // namespace tolvo::llm
