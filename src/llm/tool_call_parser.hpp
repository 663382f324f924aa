#pragma once
// Collects the argument fragments of the tool call being streamed and parses them once the call
// ends. The gathered text is capped: a call whose arguments pass the cap fails at its end with a
// parse error instead of growing without bound.

#include "base/json.hpp"
#include "base/json_pull.hpp"
#include "llm/llm_error.hpp"
#include "llm/llm_event.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tolvo::llm {

// A complete tool call: id, tool name and the parsed arguments.
struct ParsedToolCall {
  std::string id;
  std::string name;
  base::Json input;
  friend bool operator==(const ParsedToolCall&, const ParsedToolCall&) = default;
};

class ToolCallParser {
 public:
  static constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;
  static constexpr std::size_t kFirstRoom = 4096;

  ToolCallParser(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

  void append(std::string_view fragment);

  // An empty buffer gives an empty object; otherwise the whole buffer must be one JSON value
  // (white space around it allowed). Failure: LlmError::Parse "Invalid tool input JSON: ...".
  // `utf8`: whether the fragments are known to be valid UTF-8 (a decoder's are).
  std::variant<ParsedToolCall, LlmError> finish(base::TextUtf8 utf8 = base::TextUtf8::Unchecked) &&;

  // Shared with each fragment's event rather than copied into it.
  const SharedText& id() const { return id_; }
  const std::string& name() const { return name_; }
  const std::string& buffer() const { return buffer_; }

 private:
  SharedText id_;
  std::string name_;
  std::string buffer_;
  bool too_large_ = false;
};

// The arguments text of a tool call as a JSON value (shared with the OpenAI-style decoder).
// Throws base::JsonError.
base::Json parse_tool_input(std::string_view text, base::TextUtf8 utf8 = base::TextUtf8::Unchecked);

}  // namespace tolvo::llm
