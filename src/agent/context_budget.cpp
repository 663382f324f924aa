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

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The messages a request keeps: the one at `task` when set, then every one from `from` on.
struct Kept {
  std::size_t task = kNone;
  std::size_t from = 0;
  std::uint64_t tokens = 0;
};

std::uint64_t sum_from(const std::vector<std::uint64_t>& estimates, std::size_t from) {
  std::uint64_t sum = 0;
  for (std::size_t i = from; i < estimates.size(); ++i) sum += estimates[i];
  return sum;
}

// A few walks over the conversation, none repeated per message: choosing stays linear however
// long a run has grown.
Kept choose(const std::vector<llm::ChatMessage>& messages, const std::vector<std::uint64_t>& estimates,
            std::uint64_t budget) {
  const std::size_t n = messages.size();
  std::size_t start = n;
  std::uint64_t sum = 0;
  while (start > 0) {
    if (sum + estimates[start - 1] > budget && start != n) break;
    sum += estimates[start - 1];
    --start;
  }
  if (start == 0) return {kNone, 0, sum};
  // A plain user message among the messages that fit: the request begins at the oldest one.
  for (std::size_t i = start; i < n; ++i) {
    if (is_plain_user(messages[i])) {
      if (i == start) return {kNone, start, sum};
      return {kNone, i, sum_from(estimates, i)};
    }
  }
  // Only tool turns fit: keep the request they work on and the newest exchanges beside it.
  std::size_t task = start;
  while (task > 0 && !is_plain_user(messages[task - 1])) --task;
  if (task == 0) return {kNone, 0, sum_from(estimates, 0)};  // nothing a request could open with
  --task;
  const std::uint64_t room = budget > estimates[task] ? budget - estimates[task] : 0;
  // The kept part may begin where an assistant turn follows a user message: a text-only turn
  // goes with the exchange after it, so the two stay or leave together and the roles still
  // alternate at the cut.
  std::size_t cut = kNone;
  std::uint64_t cut_tokens = 0;
  sum = 0;
  for (std::size_t i = n; i-- > task + 1;) {
    sum += estimates[i];
    if (sum > room && cut != kNone) break;
    if (messages[i].role == llm::ChatRole::Assistant && messages[i - 1].role == llm::ChatRole::User) {
      cut = i;
      cut_tokens = sum;
    }
  }
  if (cut == kNone) return {kNone, task, sum_from(estimates, task)};  // no assistant turn to begin at
  if (cut == task + 1) return {kNone, task, estimates[task] + cut_tokens};
  return {task, cut, estimates[task] + cut_tokens};
}

}  // namespace

TrimmedRequest trim_request(const std::vector<llm::ChatMessage>& messages, const std::vector<std::uint64_t>& estimates,
                            std::uint64_t context_limit) {
  const Kept kept = choose(messages, estimates, available_tokens(context_limit));
  TrimmedRequest out;
  out.tokens = kept.tokens;
  out.messages.reserve(messages.size() - kept.from + (kept.task != kNone ? 1 : 0));
  if (kept.task != kNone) out.messages.push_back(messages[kept.task]);
  out.messages.insert(out.messages.end(), messages.begin() + static_cast<std::ptrdiff_t>(kept.from), messages.end());
  if (out.messages.size() < messages.size()) {
    base::log_info("tolvo_agent::agent::context",
                   "Context trimming: dropping older messages, keeping " + std::to_string(out.messages.size()) +
                       " of " + std::to_string(messages.size()) + " messages");
  }
  return out;
}

std::vector<llm::ChatMessage> trim_to_fit(const std::vector<llm::ChatMessage>& messages,
                                          std::uint64_t context_limit) {
  std::vector<std::uint64_t> estimates;
  estimates.reserve(messages.size());
  for (const auto& m : messages) estimates.push_back(estimate_message_tokens(m));
  return trim_request(messages, estimates, context_limit).messages;
}

}  // namespace tolvo::agent
