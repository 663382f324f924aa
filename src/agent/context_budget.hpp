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

// What a request sends: the messages kept, in conversation order, and the sum of their estimates.
struct TrimmedRequest {
  std::vector<llm::ChatMessage> messages;
  std::uint64_t tokens = 0;
};

// The messages a request sends, in conversation order, chosen by estimates made earlier (one per
// message; the loop keeps them as the conversation grows instead of estimating every message
// every turn). A request never opens with an assistant turn and never holds a tool result whose
// call was left out:
// - when the newest messages that fit the budget hold a plain user message (one that answers no
//   tool call), the request is those from the oldest such message on;
// - else it keeps the newest plain user message before them (the request the tool turns work
//   on), then the newest whole exchanges that fit beside it, each an assistant turn with the user
//   message that answers its calls; the newest exchange stays even over budget.
// Logs the trimming line when it drops something.
TrimmedRequest trim_request(const std::vector<llm::ChatMessage>& messages, const std::vector<std::uint64_t>& estimates,
                            std::uint64_t context_limit);

// trim_request's messages, estimating every message.
std::vector<llm::ChatMessage> trim_to_fit(const std::vector<llm::ChatMessage>& messages,
                                          std::uint64_t context_limit);

}  // namespace tolvo::agent
