#pragma once
// The JSON chunks of an OpenAI-style chat-completions stream, one per data line, and their
// reader. Unknown keys are skipped; a known key with a value of the wrong kind makes the whole
// chunk unreadable.

#include "base/json_pull.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::llm::openai {

struct UsageInfo {
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  friend bool operator==(const UsageInfo&, const UsageInfo&) = default;
};

struct FunctionDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  friend bool operator==(const FunctionDelta&, const FunctionDelta&) = default;
};

struct ToolCallDelta {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<FunctionDelta> function;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};

struct DeltaContent {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCallDelta>> tool_calls;
  friend bool operator==(const DeltaContent&, const DeltaContent&) = default;
};

struct StreamChoice {
  DeltaContent delta;
  std::optional<std::string> finish_reason;
  friend bool operator==(const StreamChoice&, const StreamChoice&) = default;
};

struct StreamChunk {
  std::optional<std::string> id;
  std::vector<StreamChoice> choices;
  std::optional<UsageInfo> usage;
  friend bool operator==(const StreamChunk&, const StreamChunk&) = default;
};

// Reads one chunk. Throws base::JsonError ("<reason> at line L column C").
// `utf8`: whether the data is known to be valid UTF-8 (a decoder's is).
StreamChunk read_stream_chunk(std::string_view data, base::TextUtf8 utf8 = base::TextUtf8::Unchecked);

// The text of the chunk that makes up almost every event of a reply: one choice whose delta
// holds its "content" as a string and no tool calls, with no finish reason and no usage (both
// may be null). Whenever it yields a text, read_stream_chunk reads the chunk without complaint
// as exactly that (the same text, no other content). Anything else (another shape, a repeated
// member, any problem at all) yields nullopt and is left to read_stream_chunk. Never throws
// JsonError.
std::optional<std::string> read_content_chunk(std::string_view data, base::TextUtf8 utf8 = base::TextUtf8::Unchecked);

// The fragments as a debug listing with their field names, for the decoder's log record.
std::string debug_listing(const std::vector<ToolCallDelta>& fragments);

}  // namespace tolvo::llm::openai
