#pragma once
// Keeps a model request inside the context window: a cheap per-message token estimate, the
// budget left after a fixed reserve, and the newest messages that fit it.

#include "llm/conversation.hpp"

#include <cstdint>
#include <vector>

namespace tolvo::agent {

inline constexpr std::uint64_t kContextReserveTokens = 8096;

// ASCII characters / 4 + other characters / 2 + 6.
std::uint64_t estimate_message_tokens(const llm::ChatMessage& message);

// limit - 8096, or 0 below that.
std::uint64_t available_tokens(std::uint64_t context_limit);

// The newest messages whose estimates fit the budget (at least the newest one), in conversation
// order. The kept part always begins with a plain user message (one that answers no tool call)
// when the conversation holds one, so a request never opens with an assistant turn or a tool
// result whose call was left out.
std::vector<llm::ChatMessage> trim_to_fit(const std::vector<llm::ChatMessage>& messages,
                                          std::uint64_t context_limit);

// The index of the first kept message, from estimates made earlier (one per message; the loop
// keeps them as the conversation grows instead of estimating every message every turn). Logs
// the trimming line when it drops something.
std::size_t trim_start(const std::vector<llm::ChatMessage>& messages, const std::vector<std::uint64_t>& estimates,
                       std::uint64_t context_limit);

}  // namespace tolvo::agent
