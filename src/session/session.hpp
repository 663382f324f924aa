#pragma once
// A stored conversation and the values it is made of. Everything here is a plain value: a copy
// is a deep copy, and whoever shares a session between tasks guards it with its own lock.

#include "base/json.hpp"
#include "base/time.hpp"
#include "session/session_id.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvo::session {

using UtcTime = base::UtcTime;

enum class MessageRole : std::uint8_t { User, Assistant, System };

// "user", "assistant", "system": the names used in session files.
std::string_view role_name(MessageRole role) noexcept;

// A block of stored message content. This is the store's own type; the model layer's block of
// the same shape is a different type and nothing converts between them.
struct ContentBlock {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;  // a tool name
    base::Json input;  // the call's arguments; objects keep their keys sorted
    friend bool operator==(const ToolUse&, const ToolUse&) = default;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };

  std::variant<Text, ToolUse, ToolResult> value;

  friend bool operator==(const ContentBlock&, const ContentBlock&) = default;
};

// Either plain text or a list of blocks.
struct MessageContent {
  using Text = std::string;
  using Blocks = std::vector<ContentBlock>;

  std::variant<Text, Blocks> value;

  MessageContent() = default;
  MessageContent(std::string text) : value(std::move(text)) {}  // NOLINT: text is the usual case
  MessageContent(Blocks blocks) : value(std::move(blocks)) {}    // NOLINT

  const Text* as_text() const noexcept { return std::get_if<Text>(&value); }
  const Blocks* as_blocks() const noexcept { return std::get_if<Blocks>(&value); }

  // The plain text; consecutive text blocks are joined by "\n", other blocks add nothing.
  std::string text() const;

  friend bool operator==(const MessageContent&, const MessageContent&) = default;
};

struct Message {
  MessageRole role = MessageRole::User;
  MessageContent content;
  UtcTime timestamp{};

  // A user text message stamped with the current time.
  static Message user(std::string text);

  // The plain text; the texts of text blocks run together with nothing between them.
  std::string text() const;

  friend bool operator==(const Message&, const Message&) = default;
};

struct SessionConfig {
  std::uint64_t max_context_tokens = 0;
  std::string model;
  std::optional<std::string> system_prompt;
  std::filesystem::path working_dir;

  friend bool operator==(const SessionConfig&, const SessionConfig&) = default;
};

struct SessionMetadata {
  UtcTime created_at{};
  UtcTime updated_at{};
  std::uint64_t total_tokens = 0;
  std::uint64_t turn_count = 0;  // a running count of appended user messages, never recomputed
  std::optional<std::string> title;
  std::vector<std::string> tags;

  friend bool operator==(const SessionMetadata&, const SessionMetadata&) = default;
};

struct SessionSummary;

struct Session {
  SessionId id;
  SessionConfig config;
  std::vector<Message> messages;  // oldest first, in the order they were added
  SessionMetadata metadata;

  // A new conversation: no messages, both times from one reading of the clock.
  static Session create(SessionId id, SessionConfig config);

  // Appends, then stamps updated_at with the current time; a user message also counts a turn.
  void add_message(Message message);

  SessionSummary summary() const;

  friend bool operator==(const Session&, const Session&) = default;
};

// The store's listing record of one session; never written to a file.
struct SessionSummary {
  SessionId id;
  std::optional<std::string> title;
  std::vector<std::string> tags;
  std::filesystem::path working_dir;
  // The start of the first user message (at most 100 bytes, cut on a character boundary and then
  // followed by "..."); none when the session has no user message.
  std::optional<std::string> preview;
  std::uint64_t message_count = 0;
  std::uint64_t turn_count = 0;
  UtcTime created_at{};
  UtcTime updated_at{};

  static SessionSummary from_session(const Session& session);

  friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

// Texts longer than max_bytes are cut to the longest prefix of whole characters that fits, and
// "..." is appended; shorter texts come back unchanged. Used for previews and summaries.
std::string shorten_with_ellipsis(std::string_view text, std::size_t max_bytes);

}  // namespace tolvo::session
