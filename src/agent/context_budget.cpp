#include "agent/context_budget.hpp"

#include "base/json.hpp"
#include "base/log.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace tolvo::agent {

namespace {

struct CharCounts {
  std::uint64_t ascii = 0;
  std::uint64_t other = 0;
  // Characters, not bytes: continuation bytes belong to the character their lead byte opened.
  void add(std::string_view text) {
    for (unsigned char c : text) {
      if (c < 0x80) {
        ++ascii;
      } else if (c >= 0xC0) {
        ++other;
      }
    }
  }
};

bool is_plain_user(const llm::ChatMessage& m) {
  if (m.role != llm::ChatRole::User) return false;
  const auto* blocks = std::get_if<std::vector<llm::ContentBlock>>(&m.content);
  if (!blocks) return true;
  for (const auto& b : *blocks) {
    if (std::holds_alternative<llm::ContentBlock::ToolResult>(b.value)) return false;
  }
  return true;
}

}  // namespace

std::uint64_t estimate_message_tokens(const llm::ChatMessage& message) {
  CharCounts counts;
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    counts.add(*text);
  } else {
    for (const auto& block : std::get<std::vector<llm::ContentBlock>>(message.content)) {
      if (const auto* t = std::get_if<llm::ContentBlock::Text>(&block.value)) {
        counts.add(t->text);
      } else if (const auto* u = std::get_if<llm::ContentBlock::ToolUse>(&block.value)) {
        counts.add(base::dump_compact(u->input));
      } else if (const auto* r = std::get_if<llm::ContentBlock::ToolResult>(&block.value)) {
        counts.add(r->content);
      }
    }
  }
  return counts.ascii / 4 + counts.other / 2 + 6;
}

std::uint64_t available_tokens(std::uint64_t context_limit) {
  return context_limit >= kContextReserveTokens ? context_limit - kContextReserveTokens : 0;
}

std::size_t trim_start(const std::vector<llm::ChatMessage>& messages, const std::vector<std::uint64_t>& estimates,
                       std::uint64_t context_limit) {
  const std::uint64_t budget = available_tokens(context_limit);
  const std::size_t n = messages.size();
  std::size_t start = n;
  std::uint64_t sum = 0;
  while (start > 0) {
    sum += estimates[start - 1];
    if (sum > budget && start != n) break;
    --start;
  }
  if (start > 0 && start < n && !is_plain_user(messages[start])) {
    // A request may not open with an assistant turn or with tool results whose calls were left
    // out: the services refuse it. Cut at the nearest plain user message instead, a newer one
    // when the kept part holds one, else the older one before it.
    std::size_t cut = start;
    while (cut < n && !is_plain_user(messages[cut])) ++cut;
    if (cut == n) {
      cut = start;
      while (cut > 0 && !is_plain_user(messages[cut])) --cut;
    }
    start = cut;
  }
  if (start > 0) {
    base::log_info("tolvo_agent::agent::context",
                   "Context trimming: dropping older messages, keeping " + std::to_string(n - start) + " of " +
                       std::to_string(n) + " messages");
  }
  return start;
}

std::vector<llm::ChatMessage> trim_to_fit(const std::vector<llm::ChatMessage>& messages,
                                          std::uint64_t context_limit) {
  std::vector<std::uint64_t> estimates;
  estimates.reserve(messages.size());
  for (const auto& m : messages) estimates.push_back(estimate_message_tokens(m));
  const std::size_t start = trim_start(messages, estimates, context_limit);
  return std::vector<llm::ChatMessage>(messages.begin() + static_cast<std::ptrdiff_t>(start), messages.end());
}

}  // namespace tolvo::agent
