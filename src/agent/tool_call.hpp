#pragma once
// A tool call collected from a reply, and its result as the loop keeps it.

#include "base/json.hpp"
#include "llm/conversation.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tolvo::agent {

struct ToolCall {
  std::string id;
  std::string name;
  base::Json input;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct PathConfirmation {
  std::string path;
  std::string reason;

  friend bool operator==(const PathConfirmation&, const PathConfirmation&) = default;
};

struct ToolResult {
  std::string tool_use_id;
  std::string content;
  // Set only when the tool refused a path the user may still allow.
  std::optional<PathConfirmation> path_confirmation;
  bool is_error = false;

  static ToolResult error(std::string id, std::string content) {
    return ToolResult{std::move(id), std::move(content), std::nullopt, true};
  }
  // The block that answers the call in the conversation; the path request stays behind.
  llm::ContentBlock to_block() const { return llm::ContentBlock::ToolResult{tool_use_id, content, is_error}; }

  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

}  // namespace tolvo::agent
