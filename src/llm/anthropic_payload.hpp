#pragma once
// The JSON objects carried by the Anthropic reply stream, one per server-sent event, and their
// reader. The records are inputs only; the reader is strict about the members it knows
// (required, not repeated, of the right kind) and skips every member it does not know.

#include "base/json_pull.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvo::llm::anthropic {

struct UsageInfo {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  friend bool operator==(const UsageInfo&, const UsageInfo&) = default;
};

struct MessageInfo {
  std::string id;
  std::string model;
  std::optional<UsageInfo> usage;
  friend bool operator==(const MessageInfo&, const MessageInfo&) = default;
};

struct ContentBlockInfo {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct Thinking {
    std::string thinking;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  std::variant<Text, ToolUse, Thinking> value;
  friend bool operator==(const ContentBlockInfo&, const ContentBlockInfo&) = default;
};

struct DeltaInfo {
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct InputJsonDelta {
    std::string partial_json;
    friend bool operator==(const InputJsonDelta&, const InputJsonDelta&) = default;
  };
  struct ThinkingDelta {
    std::string thinking;
    friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
  };
  std::variant<TextDelta, InputJsonDelta, ThinkingDelta> value;
  friend bool operator==(const DeltaInfo&, const DeltaInfo&) = default;
};

struct MessageDeltaInfo {
  std::optional<std::string> stop_reason;
  friend bool operator==(const MessageDeltaInfo&, const MessageDeltaInfo&) = default;
};

struct ErrorInfo {
  std::string type;
  std::string message;
  friend bool operator==(const ErrorInfo&, const ErrorInfo&) = default;
};

struct AnthropicEvent {
  struct MessageStart {
    MessageInfo message;
    friend bool operator==(const MessageStart&, const MessageStart&) = default;
  };
  struct ContentBlockStart {
    std::uint64_t index = 0;
    ContentBlockInfo content_block;
    friend bool operator==(const ContentBlockStart&, const ContentBlockStart&) = default;
  };
  struct ContentBlockDelta {
    std::uint64_t index = 0;
    DeltaInfo delta;
    friend bool operator==(const ContentBlockDelta&, const ContentBlockDelta&) = default;
  };
  struct ContentBlockStop {
    std::uint64_t index = 0;
    friend bool operator==(const ContentBlockStop&, const ContentBlockStop&) = default;
  };
  struct MessageDelta {
    MessageDeltaInfo delta;
    std::optional<UsageInfo> usage;
    friend bool operator==(const MessageDelta&, const MessageDelta&) = default;
  };
  struct MessageStop {
    friend bool operator==(const MessageStop&, const MessageStop&) = default;
  };
  struct Ping {
    friend bool operator==(const Ping&, const Ping&) = default;
  };
  struct Error {
    ErrorInfo error;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop, MessageDelta,
               MessageStop, Ping, Error>
      value;
  friend bool operator==(const AnthropicEvent&, const AnthropicEvent&) = default;
};

// Reads one payload. Throws base::JsonError whose text is the reason followed by
// " at line L column C". The event's "type" is judged as soon as it is read; every other
// problem inside the event object is reported at the end of that object.
// `utf8`: whether the payload is known to be valid UTF-8 (a decoder's is).
AnthropicEvent read_anthropic_event(std::string_view payload, base::TextUtf8 utf8 = base::TextUtf8::Unchecked);

// The piece of text of the payload that makes up almost every event of a reply: a
// content_block_delta with a text_delta or an input_json_delta, each "type" first in its object.
struct CommonDelta {
  enum class Kind { Text, InputJson };
  Kind kind = Kind::Text;
  std::string text;
  friend bool operator==(const CommonDelta&, const CommonDelta&) = default;
};

// Reads such a payload without the general reader's bookkeeping. Whenever it yields a delta,
// read_anthropic_event reads the payload without complaint as that delta, the same text
// included. Anything else (another event or delta, a member out of that order or repeated, any
// problem at all) yields nullopt and is left to read_anthropic_event. Never throws JsonError.
std::optional<CommonDelta> read_common_delta(std::string_view payload,
                                             base::TextUtf8 utf8 = base::TextUtf8::Unchecked);

}  // namespace tolvo::llm::anthropic
