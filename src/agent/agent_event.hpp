#pragma once
// One event of a run, and what a run's stream yields per item (an event, or the error that ends
// the run, always last).

#include "agent/agent_error.hpp"
#include "base/json.hpp"
#include "tools/tool.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tolvo::agent {

namespace planner {

enum class TodoStatus { Pending, InProgress, Completed };

struct TodoItem {
  std::string id;
  std::string task;
  std::string detail;
  TodoStatus status = TodoStatus::Pending;
  friend bool operator==(const TodoItem&, const TodoItem&) = default;
};

}  // namespace planner

struct AgentEvent {
  struct ThinkingStart {
    friend bool operator==(const ThinkingStart&, const ThinkingStart&) = default;
  };
  struct Thinking {
    std::string content;
    friend bool operator==(const Thinking&, const Thinking&) = default;
  };
  struct TextDelta {
    std::string delta;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
  };
  // `input` is always null: the arguments are not known yet when the call starts.
  struct ToolCallStart {
    std::string id;
    std::string name;
    base::Json input;
    friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
  };
  struct ToolExecuting {
    std::string id;
    std::string name;
    friend bool operator==(const ToolExecuting&, const ToolExecuting&) = default;
  };
  struct ToolResult {
    std::string id;
    std::string output;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  struct ConfirmationRequired {
    std::string id;
    std::string tool;
    base::Json params;
    tools::ConfirmationLevel level = tools::ConfirmationLevel::None;
    friend bool operator==(const ConfirmationRequired&, const ConfirmationRequired&) = default;
  };
  // The three to-do events are never sent by the engine, and the facade keeps them from the host.
  struct TodoAdded {
    std::string task;
    friend bool operator==(const TodoAdded&, const TodoAdded&) = default;
  };
  struct TodoCompleted {
    std::string task;
    friend bool operator==(const TodoCompleted&, const TodoCompleted&) = default;
  };
  struct TodoUpdate {
    std::vector<planner::TodoItem> todos;
    friend bool operator==(const TodoUpdate&, const TodoUpdate&) = default;
  };
  struct Done {
    std::optional<std::string> summary;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct Recovery {
    std::string action;
    std::optional<std::string> suggestion;
    friend bool operator==(const Recovery&, const Recovery&) = default;
  };
  struct ContextWarning {
    std::uint64_t current_tokens = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const ContextWarning&, const ContextWarning&) = default;
  };
  struct ContextCompressed {
    std::uint64_t messages_before = 0;
    std::uint64_t messages_after = 0;
    std::uint64_t tokens_saved = 0;
    friend bool operator==(const ContextCompressed&, const ContextCompressed&) = default;
  };
  struct TokenUsage {
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::optional<std::uint64_t> cache_read_tokens;
    std::optional<std::uint64_t> cache_creation_tokens;
    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
  };

  using Value = std::variant<ThinkingStart, Thinking, TextDelta, ToolCallStart, ToolExecuting, ToolResult,
                             ConfirmationRequired, TodoAdded, TodoCompleted, TodoUpdate, Done, Cancelled,
                             Error, Recovery, ContextWarning, ContextCompressed, TokenUsage>;
  Value value;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  AgentEvent(T&& v) : value(std::forward<T>(v)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  // The variant's name as the host sees it ("ThinkingStart", "TextDelta", ...): the one table of
  // event type names, indexed by the alternative's index.
  static constexpr std::size_t kTypeCount = std::variant_size_v<Value>;
  static std::string_view type_name(std::size_t type) noexcept;
  std::string_view type_name() const noexcept { return type_name(value.index()); }

  friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

// What a run's stream yields per item; an AgentError item is always the last one.
using AgentStreamItem = std::variant<AgentEvent, AgentError>;

// One-line renderings for logs and test failure messages.
std::string describe(const AgentEvent& event);
std::string describe(const AgentStreamItem& item);

}  // namespace tolvo::agent
