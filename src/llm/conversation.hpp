#pragma once
// What the agent hands to a provider: the messages of the conversation, the tools on offer and
// the settings of one request. The system prompt never travels as a message.

#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tolvo::llm {

enum class ChatRole { User, Assistant };

// "user" or "assistant", as both services spell it.
const char* role_name(ChatRole role);

// One block of a message's content.
struct ContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  // A tool call the assistant made: the service's call id, the tool and its arguments.
  struct ToolUse {
    std::string id;
    std::string name;
    base::Json input;
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  // The result of one tool call, answering the ToolUse with the same id.
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };

  std::variant<Text, ToolUse, ToolResult> value;

  template <class T>
    requires std::is_constructible_v<std::variant<Text, ToolUse, ToolResult>, T&&>
  ContentBlock(T&& v) : value(std::forward<T>(v)) {}

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// One text, or a list of blocks.
using ChatContent = std::variant<std::string, std::vector<ContentBlock>>;

struct ChatMessage {
  ChatRole role = ChatRole::User;
  ChatContent content;

  static ChatMessage user(std::string text) { return {ChatRole::User, std::move(text)}; }
  static ChatMessage assistant(std::string text) { return {ChatRole::Assistant, std::move(text)}; }
  static ChatMessage blocks(ChatRole role, std::vector<ContentBlock> blocks) {
    return {role, std::move(blocks)};
  }
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// A tool as offered to a model; `parameters` is the JSON schema of its arguments.
struct ToolDef {
  std::string name;
  std::string description;
  base::Json parameters;
  friend bool operator==(const ToolDef&, const ToolDef&) = default;
};

// A piece of a system prompt given as separate blocks; `cache` marks a caching breakpoint.
struct SystemBlock {
  std::string text;
  bool cache = false;
  friend bool operator==(const SystemBlock&, const SystemBlock&) = default;
};

// The settings of one model request.
struct LlmConfig {
  std::string model;
  std::uint64_t max_tokens = 0;
  double temperature = 0.0;
  std::optional<std::string> system_prompt;
  // When present and not empty, takes precedence over system_prompt (Anthropic only).
  std::optional<std::vector<SystemBlock>> system_blocks;
  // When present, extended thinking with this budget (Anthropic only).
  std::optional<std::uint64_t> thinking_budget;
  bool cache_enabled = false;
};

}  // namespace tolvo::llm
