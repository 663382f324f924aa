#pragma once
// One item of a provider's reply stream: an event, or an error reported in the stream.

#include "base/json.hpp"
#include "llm/llm_error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tolvo::llm {

// A text that many events of a reply carry alike (a tool call's id rides on each of its argument
// fragments): shared rather than copied, never changed, compared by its contents.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const noexcept { return text_ ? *text_ : empty(); }
  operator const std::string&() const noexcept { return str(); }
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }

 private:
  static const std::string& empty() noexcept;
  std::shared_ptr<const std::string> text_;
};

struct LlmEvent {
  // The next piece of the answer text.
  struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  struct ThinkingStart {
    friend bool operator==(const ThinkingStart&, const ThinkingStart&) = default;
  };
  struct ThinkingDelta {
    std::string text;
    friend bool operator==(const ThinkingDelta&, const ThinkingDelta&) = default;
  };
  struct ThinkingEnd {
    friend bool operator==(const ThinkingEnd&, const ThinkingEnd&) = default;
  };
  struct ToolUseStart {
    std::string id;
    std::string name;
    friend bool operator==(const ToolUseStart&, const ToolUseStart&) = default;
  };
  // The next fragment of the call's argument JSON text, not parsed.
  struct ToolUseDelta {
    SharedText id;
    std::string partial_json;
    friend bool operator==(const ToolUseDelta&, const ToolUseDelta&) = default;
  };
  // The complete call with its parsed arguments.
  struct ToolUseEnd {
    std::string id;
    std::string name;
    base::Json input;
    friend bool operator==(const ToolUseEnd&, const ToolUseEnd&) = default;
  };
  struct Usage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<std::uint64_t> cache_read_tokens;
    std::optional<std::uint64_t> cache_creation_tokens;
    friend bool operator==(const Usage&, const Usage&) = default;
  };
  // A problem reported inside the stream; the stream itself goes on.
  struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
  };

  using Value = std::variant<TextDelta, ThinkingStart, ThinkingDelta, ThinkingEnd, ToolUseStart,
                             ToolUseDelta, ToolUseEnd, Usage, Error>;
  Value value;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  LlmEvent(T&& v) : value(std::forward<T>(v)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const LlmEvent&, const LlmEvent&) = default;
};

// What a reply stream yields per item.
using LlmStreamItem = std::variant<LlmEvent, LlmError>;

// A one-line rendering for logs and test failure messages.
std::string describe(const LlmEvent& event);
std::string describe(const LlmStreamItem& item);

}  // namespace tolvo::llm
