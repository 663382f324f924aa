// Token estimate, budget and trimming of a request.

#include "agent/context_budget.hpp"

#include <gtest/gtest.h>

using namespace tolvo::agent;
using tolvo::base::Json;
using tolvo::llm::ChatMessage;
using tolvo::llm::ChatRole;
using tolvo::llm::ContentBlock;

namespace {

ChatMessage tool_use(std::string id) {
  return ChatMessage::blocks(ChatRole::Assistant, {ContentBlock::ToolUse{std::move(id), "read", Json::object()}});
}
ChatMessage tool_result(std::string id, std::size_t size) {
  return ChatMessage::blocks(ChatRole::User, {ContentBlock::ToolResult{std::move(id), std::string(size, 'x'), false}});
}
// A text of `tokens` estimated tokens (ASCII).
ChatMessage user_of(std::size_t tokens) { return ChatMessage::user(std::string((tokens - 6) * 4, 'u')); }
ChatMessage assistant_of(std::size_t tokens) { return ChatMessage::assistant(std::string((tokens - 6) * 4, 'a')); }

}  // namespace

TEST(EstimateMessageTokens, Counts) {
  const std::pair<ChatMessage, std::uint64_t> cases[] = {
      {ChatMessage::user("abc"), 6},
      {ChatMessage::user("abcd"), 7},
      {ChatMessage::user(""), 6},
      {ChatMessage::user("abcdefg\xC3\xA9\xC3\xA9\xE2\x82\xAC"), 8},  // 7 ASCII, 3 others
      {tool_result("t", 4000), 1006},
      {tool_use("t"), 6},  // "{}" is two characters
      {ChatMessage::blocks(ChatRole::Assistant, {ContentBlock::Text{"abcd"}, ContentBlock::Text{"efgh"}}), 8},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(estimate_message_tokens(message), expected);
}

TEST(AvailableTokens, Reserve) {
  EXPECT_EQ(available_tokens(200000), 191904u);
  EXPECT_EQ(available_tokens(8096), 0u);
  EXPECT_EQ(available_tokens(8000), 0u);
}

TEST(TrimToFit, KeepsTheNewestThatFit) {
  EXPECT_TRUE(trim_to_fit({}, 200000).empty());

  std::vector<ChatMessage> small = {user_of(10), assistant_of(10), user_of(10)};
  EXPECT_EQ(trim_to_fit(small, 200000), small);

  // Budget 0: only the newest message stays.
  EXPECT_EQ(trim_to_fit(small, 8000), std::vector<ChatMessage>{small.back()});

  // 7, 100000, 95000: the newest two exceed 191904, and the walk stops there.
  std::vector<ChatMessage> walk = {user_of(7), user_of(100000), user_of(95000)};
  EXPECT_EQ(trim_to_fit(walk, 200000), std::vector<ChatMessage>{walk.back()});
}

TEST(TrimToFit, NeverOpensWithAnAssistantTurnOrAnOrphanToolResult) {
  // user(task) assistant(call a) user(result a) assistant(120000) user(question 10) assistant(call b) user(result b)
  std::vector<ChatMessage> m = {user_of(100),      tool_use("a"),  tool_result("a", 40), assistant_of(120000),
                                user_of(100000),   tool_use("b"),  tool_result("b", 40)};
  // The 120000-token turn does not fit after the 100000 user message: the cut is on a plain user
  // message already and stays there.
  auto kept = trim_to_fit(m, 200000);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), m[4]);
  EXPECT_EQ(kept.size(), 3u);

  // By budget the kept part would open with an assistant turn: the cut moves forward to the
  // plain user message.
  std::vector<ChatMessage> m2 = {user_of(170000), assistant_of(30000), tool_use("c"), tool_result("c", 40),
                                 user_of(20), assistant_of(20)};
  auto kept2 = trim_to_fit(m2, 200000);
  EXPECT_EQ(kept2.front(), m2[4]);
  EXPECT_EQ(kept2.size(), 2u);

  // No plain user message among the kept ones: the cut moves back to the one before them.
  std::vector<ChatMessage> m3 = {user_of(50), assistant_of(150000), tool_use("d"), tool_result("d", 200000)};
  auto kept3 = trim_to_fit(m3, 200000);
  EXPECT_EQ(kept3, m3);
}
