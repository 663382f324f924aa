#include "session/context_manager.hpp"

#include "base/utf8.hpp"

#include <algorithm>
#include <numeric>

namespace tolvo::session {

namespace {

constexpr std::size_t kKeyRequests = 5;
constexpr std::size_t kKeyRequestBytes = 100;

std::uint64_t scaled(std::uint64_t available, float factor) {
  return static_cast<std::uint64_t>(static_cast<float>(available) * factor);
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

ContextManager::ContextManager(std::uint64_t max_tokens, CompressionStrategy strategy)
    : max_tokens_(max_tokens), strategy_(strategy) {}

std::uint64_t ContextManager::available() const noexcept {
  std::uint64_t a = max_tokens_ > first_reserve_ ? max_tokens_ - first_reserve_ : 0;
  return a > second_reserve_ ? a - second_reserve_ : 0;
}

std::uint64_t ContextManager::threshold() const noexcept { return scaled(available(), compression_threshold_); }
std::uint64_t ContextManager::target() const noexcept { return scaled(available(), target_ratio_); }

std::uint64_t ContextManager::estimate_tokens(std::string_view text) {
  std::uint64_t ascii = 0;
  for (unsigned char c : text) ascii += c < 0x80;
  const std::uint64_t other = base::count_chars(text) - ascii;
  return ascii / 4 + other / 2 + 1;
}

std::uint64_t ContextManager::message_cost(const Message& message) {
  return estimate_tokens(message.text()) + (message.role == MessageRole::System ? 10 : 5);
}

std::uint64_t ContextManager::estimate_total_tokens(const std::vector<Message>& messages) {
  std::uint64_t total = 0;
  for (const Message& m : messages) total += message_cost(m);
  return total;
}

bool ContextManager::needs_compression(const std::vector<Message>& messages) const {
  return estimate_total_tokens(messages) >= threshold();
}

std::uint64_t ContextManager::score_importance(const Message& message, std::size_t index, std::size_t length) {
  std::uint64_t score = 0;
  switch (message.role) {
    case MessageRole::User: score += 30; break;
    case MessageRole::Assistant: score += 20; break;
    case MessageRole::System: score += 50; break;
  }
  score += static_cast<std::uint64_t>(index) * 100 / std::max<std::size_t>(length, 1);
  const std::string text = message.text();
  if (text.size() > 500) score += 10;
  if (contains(text, "```") || contains(text, "fn ") || contains(text, "def ")) score += 20;
  if (contains(text, "error") || contains(text, "Error") || contains(text, "fix") || contains(text, "important")) {
    score += 15;
  }
  return score;
}

CompressionResult ContextManager::compress(const std::vector<Message>& messages) const {
  CompressionResult result;
  result.tokens_before = estimate_total_tokens(messages);
  const std::uint64_t goal = target();
  if (!messages.empty()) {
    switch (strategy_) {
      case CompressionStrategy::SlidingWindow: result.messages = sliding_window(messages, goal); break;
      case CompressionStrategy::Summarize: result.messages = summarize(messages, goal, result.summary); break;
      case CompressionStrategy::ImportanceBased: result.messages = by_importance(messages, goal); break;
    }
  }
  result.messages_before = messages.size();
  result.messages_after = result.messages.size();
  result.tokens_after = estimate_total_tokens(result.messages);
  return result;
}

std::vector<Message> ContextManager::sliding_window(const std::vector<Message>& messages, std::uint64_t goal) const {
  std::uint64_t total = 0;
  std::size_t first_kept = messages.size();
  while (first_kept > 0) {
    total += message_cost(messages[first_kept - 1]);
    if (total > goal && first_kept != messages.size()) break;  // the newest is always kept
    --first_kept;
  }
  return {messages.begin() + static_cast<std::ptrdiff_t>(first_kept), messages.end()};
}

std::vector<Message> ContextManager::summarize(const std::vector<Message>& messages, std::uint64_t goal,
                                               std::optional<std::string>& summary) const {
  // Walk back from the newest until the budget is exceeded: what was walked before that stays.
  std::uint64_t total = 0;
  std::size_t split = 0;
  bool exceeded = false;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    total += message_cost(messages[messages.size() - 1 - k]);
    if (total > goal) {
      split = messages.size() - k;
      exceeded = true;
      break;
    }
  }
  if (!exceeded) return messages;

  std::uint64_t users = 0;
  std::uint64_t assistants = 0;
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < split; ++i) {
    const Message& m = messages[i];
    if (m.role == MessageRole::User) {
      ++users;
      if (requests.size() < kKeyRequests) requests.push_back(shorten_with_ellipsis(m.text(), kKeyRequestBytes));
    } else if (m.role == MessageRole::Assistant) {
      ++assistants;
    }
  }
  std::string text = "Previous conversation contained " + std::to_string(users) + " user messages and " +
                     std::to_string(assistants) + " assistant responses.";
  if (!requests.empty()) {
    text += "\nKey user requests: ";
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (i) text += "; ";
      text += requests[i];
    }
  }

  std::vector<Message> out;
  out.reserve(messages.size() - split + 1);
  Message note;
  note.role = MessageRole::System;
  note.content = MessageContent("[Context Summary]\n" + text);
  note.timestamp = messages.front().timestamp;
  out.push_back(std::move(note));
  out.insert(out.end(), messages.begin() + static_cast<std::ptrdiff_t>(split), messages.end());
  summary = std::move(text);
  return out;
}

std::vector<Message> ContextManager::by_importance(const std::vector<Message>& messages, std::uint64_t goal) const {
  const std::size_t n = messages.size();
  std::vector<std::uint64_t> scores(n);
  for (std::size_t i = 0; i < n; ++i) scores[i] = score_importance(messages[i], i, n);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });

  std::vector<std::size_t> taken;
  std::uint64_t total = 0;
  for (std::size_t i : order) {
    total += message_cost(messages[i]);
    if (total > goal && !taken.empty()) break;
    taken.push_back(i);
  }
  std::sort(taken.begin(), taken.end());
  std::vector<Message> out;
  out.reserve(taken.size());
  for (std::size_t i : taken) out.push_back(messages[i]);
  return out;
}

}  // namespace tolvo::session
