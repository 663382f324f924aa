/*
 * Gathers a tool call's argument text in one buffer and parses it only in finish, so a passed cap
 * and malformed JSON both surface there as a parse error.
 */
#include "llm/tool_call_parser.hpp"

#include <algorithm>

namespace tolvo::llm {

void ToolCallParser::append(std::string_view fragment) {
  if (too_large_) return;
  if (buffer_.size() + fragment.size() > kMaxInputBytes) {
    too_large_ = true;
    // clear alone would keep the capacity; shrink_to_fit asks for the memory back, as the flag now
    // drops every later fragment.
    buffer_.clear();
    buffer_.shrink_to_fit();
    return;
  }
  // Room for a typical call's arguments at once, rather than a doubling per few fragments.
  if (buffer_.empty()) buffer_.reserve(std::max<std::size_t>(kFirstRoom, fragment.size()));
  buffer_.append(fragment);
}

std::variant<ParsedToolCall, LlmError> ToolCallParser::finish(base::TextUtf8 utf8) && {
  if (too_large_) {
    return LlmError::parse("Invalid tool input JSON: arguments larger than " +
                           std::to_string(kMaxInputBytes) + " bytes");
  }
  // Zero bytes are no JSON value, so a call without arguments is answered before the parser runs.
  if (buffer_.empty()) return ParsedToolCall{id_.str(), std::move(name_), base::Json::object()};
  try {
    base::Json input = parse_tool_input(buffer_, utf8);
    return ParsedToolCall{id_.str(), std::move(name_), std::move(input)};
  } catch (const base::JsonError& e) {
    return LlmError::parse(std::string("Invalid tool input JSON: ") + e.what());
  }
}

base::Json parse_tool_input(std::string_view text, base::TextUtf8 utf8) { return base::pull_json(text, utf8); }

}  // namespace tolvo::llm
