#pragma once
// Turns the body of a successful streamed Messages API response into stream items: UTF-8
// decoding across reads, server-sent-event framing, one payload per event, the open tool call
// and the thinking flag carried between events.

#include "base/utf8.hpp"
#include "llm/anthropic_payload.hpp"
#include "llm/reply_budget.hpp"
#include "llm/sse_framer.hpp"
#include "llm/stream_decoder.hpp"
#include "llm/tool_call_parser.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace tolvo::llm::anthropic {

// No event, one event, or an error item.
using SseParseResult = std::variant<std::monostate, LlmEvent, LlmError>;

// The data of one server-sent event. A blank payload or "[DONE]" gives no event; a payload that
// cannot be read gives LlmError::Parse. The event's name plays no part: the payload's type decides.
// `start_input_tokens`, when given, keeps the input count of message_start: the service sends
// it there, and a message_delta usage without one takes it from there. `stopped`, when given, is
// set by message_stop. `utf8`: whether the data is known to be valid UTF-8 (a decoder's is).
SseParseResult parse_sse_event(std::string_view data, std::optional<ToolCallParser>& tool_parser,
                               bool& in_thinking, std::optional<std::uint64_t>* start_input_tokens = nullptr,
                               bool* stopped = nullptr, base::TextUtf8 utf8 = base::TextUtf8::Unchecked);

class AnthropicStreamDecoder final : public StreamDecoder {
 public:
  explicit AnthropicStreamDecoder(std::size_t max_event_bytes = SseProcessor::kDefaultMaxEventBytes,
                                  std::size_t max_reply_bytes = ReplyBudget::kDefaultMaxBytes)
      : budget_(max_reply_bytes), sse_(max_event_bytes) {}

  void feed(std::string_view bytes, std::vector<LlmStreamItem>& out) override;
  // A reply ends at its message_stop: whatever the body holds after it is not read.
  bool finished() const override { return budget_.spent() || stopped_; }

 private:
  ReplyBudget budget_;
  base::Utf8StreamDecoder utf8_;
  std::string text_scratch_;  // decoded text that could not stay where the body had it
  SseProcessor sse_;
  std::optional<ToolCallParser> tool_parser_;
  bool in_thinking_ = false;
  bool stopped_ = false;
  std::optional<std::uint64_t> start_input_tokens_;
};

}  // namespace tolvo::llm::anthropic
