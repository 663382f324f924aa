#pragma once
// Measures a conversation in estimated tokens and shrinks it when it grows past its budget.
// Immutable after construction: shared between threads without a lock.

#include "session/session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::session {

enum class CompressionStrategy : std::uint8_t { SlidingWindow = 0, Summarize = 1, ImportanceBased = 2 };

struct CompressionResult {
  std::vector<Message> messages;
  std::optional<std::string> summary;  // only when Summarize summarised something
  std::uint64_t messages_before = 0;
  std::uint64_t messages_after = 0;
  std::uint64_t tokens_before = 0;
  std::uint64_t tokens_after = 0;
};

class ContextManager {
 public:
  explicit ContextManager(std::uint64_t max_tokens, CompressionStrategy strategy = CompressionStrategy::Summarize);

  // Characters below U+0080 count a quarter token, the others half a token, plus 1.
  static std::uint64_t estimate_tokens(std::string_view text);
  // Sum over the messages of their plain text's estimate plus 5 (user, assistant) or 10 (system).
  static std::uint64_t estimate_total_tokens(const std::vector<Message>& messages);
  static std::uint64_t message_cost(const Message& message);

  bool needs_compression(const std::vector<Message>& messages) const;
  // The input is left as it is; the result holds copies.
  CompressionResult compress(const std::vector<Message>& messages) const;

  static std::uint64_t score_importance(const Message& message, std::size_t index, std::size_t length);

  std::uint64_t max_tokens() const noexcept { return max_tokens_; }
  CompressionStrategy strategy() const noexcept { return strategy_; }
  // max_tokens less both reserves, stopping at 0.
  std::uint64_t available() const noexcept;
  // compression_threshold and target_ratio of the available budget, truncated.
  std::uint64_t threshold() const noexcept;
  std::uint64_t target() const noexcept;

 private:
  std::vector<Message> sliding_window(const std::vector<Message>& messages, std::uint64_t target) const;
  std::vector<Message> summarize(const std::vector<Message>& messages, std::uint64_t target,
                                 std::optional<std::string>& summary) const;
  std::vector<Message> by_importance(const std::vector<Message>& messages, std::uint64_t target) const;

  std::uint64_t max_tokens_;
  std::uint64_t first_reserve_ = 4000;
  std::uint64_t second_reserve_ = 4096;
  float compression_threshold_ = 0.8f;
  float target_ratio_ = 0.5f;
  CompressionStrategy strategy_;
};

}  // namespace tolvo::session
