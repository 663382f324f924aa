// Token estimate, budget and trimming of a request.

#include "agent/context_budget.hpp"

#include <gtest/gtest.h>

#include <random>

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

  // Only tool turns fit: the task stays, with the newest exchange and the text-only turn before
  // it, although they exceed the budget.
  std::vector<ChatMessage> m3 = {user_of(50), assistant_of(150000), tool_use("d"), tool_result("d", 200000)};
  auto kept3 = trim_to_fit(m3, 200000);
  EXPECT_EQ(kept3, m3);
}

TEST(TrimToFit, OneRequestKeepsTheTaskAndTheNewestWholeExchanges) {
  // Estimates: tool_use 6, tool_result(_, 4k) k + 6.
  const ChatMessage task = user_of(1000);
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::vector<std::size_t> kept;  // indices into messages
  };
  const Case cases[] = {
      {"the oldest exchanges leave first",
       {task, tool_use("a"), tool_result("a", 200000), tool_use("b"), tool_result("b", 200000), tool_use("c"),
        tool_result("c", 200000), tool_use("d"), tool_result("d", 200000), tool_use("e"), tool_result("e", 200000)},
       {0, 5, 6, 7, 8, 9, 10}},
      {"the newest exchange stays even over budget",
       {task, tool_use("a"), tool_result("a", 40), tool_use("b"), tool_result("b", 1000000)},
       {0, 3, 4}},
      {"an exchange with the task over budget is all there is", {task, tool_use("a"), tool_result("a", 1000000)},
       {0, 1, 2}},
      // A text-only assistant turn goes with the exchange after it: both leave together, or
      // both stay even over budget when that exchange is the newest.
      {"a text-only assistant turn leaves with the exchange after it",
       {task, tool_use("a"), tool_result("a", 4000), assistant_of(100000), tool_use("b"), tool_result("b", 4000),
        tool_use("c"), tool_result("c", 400000)},
       {0, 6, 7}},
      {"a text-only assistant turn stays with the newest exchange",
       {task, tool_use("a"), tool_result("a", 40), assistant_of(100000), tool_use("b"), tool_result("b", 400000)},
       {0, 3, 4, 5}},
      // Earlier history is dropped: the request the tool turns work on is the newest plain one.
      {"with history the run's own request stays",
       {user_of(50), assistant_of(50), task, tool_use("a"), tool_result("a", 400000), tool_use("b"),
        tool_result("b", 400000)},
       {2, 5, 6}},
  };
  for (const auto& c : cases) {
    std::vector<ChatMessage> expected;
    for (std::size_t i : c.kept) expected.push_back(c.messages[i]);
    EXPECT_EQ(trim_to_fit(c.messages, 200000), expected) << c.name;
  }
}

TEST(TrimToFit, TrimRequestCountsTheKeptTokens) {
  std::vector<ChatMessage> m = {user_of(1000), tool_use("a"), tool_result("a", 400000), tool_use("b"),
                                tool_result("b", 400000)};
  std::vector<std::uint64_t> estimates;
  for (const auto& x : m) estimates.push_back(estimate_message_tokens(x));
  auto trimmed = trim_request(m, estimates, 200000);
  EXPECT_EQ(trimmed.messages, (std::vector<ChatMessage>{m[0], m[3], m[4]}));
  EXPECT_EQ(trimmed.tokens, 1000u + 6u + 100006u);
  // Nothing dropped: every estimate counts.
  auto whole = trim_request(m, estimates, 400000);
  EXPECT_EQ(whole.messages, m);
  EXPECT_EQ(whole.tokens, 1000u + 6u + 100006u + 6u + 100006u);
}

TEST(TrimToFit, EveryShapeOfRunGivesARequestTheServicesTake) {
  // Earlier exchanges of text, the run's request, then its tool turns, with sizes drawn from a
  // fixed seed: whatever is dropped, the request opens with a plain user message, alternates,
  // answers every call it holds, keeps the current turn and stays in budget unless only the
  // newest exchange is left beside its request.
  std::mt19937 random(7);
  auto tokens = [&](std::size_t most) { return std::uniform_int_distribution<std::size_t>(7, most)(random); };
  auto is_plain_user = [](const ChatMessage& m) {
    return m.role == ChatRole::User && std::holds_alternative<std::string>(m.content);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<ChatMessage> m;
    for (std::size_t i = tokens(9) - 7; i > 0; --i) {
      m.push_back(user_of(tokens(6000)));
      m.push_back(assistant_of(tokens(6000)));
    }
    m.push_back(user_of(tokens(round % 2 ? 100 : 15000)));
    const std::size_t turns = tokens(40) - 7;
    for (std::size_t t = 0; t < turns; ++t) {
      const std::string id = std::to_string(t);
      m.push_back(tool_use(id));
      m.push_back(tool_result(id, tokens(round % 3 ? 1280 : 20000) * 4));
    }
    const std::uint64_t limit = round % 5 ? 28096 : 9000;
    const auto kept = trim_to_fit(m, limit);
    const std::string name = "round " + std::to_string(round);

    ASSERT_FALSE(kept.empty()) << name;
    EXPECT_EQ(kept.back(), m.back()) << name;
    EXPECT_TRUE(is_plain_user(kept.front())) << name;
    std::uint64_t sum = estimate_message_tokens(kept.front());
    for (std::size_t i = 1; i < kept.size(); ++i) {
      sum += estimate_message_tokens(kept[i]);
      EXPECT_NE(kept[i].role, kept[i - 1].role) << name << " at " << i;
      const auto* blocks = std::get_if<std::vector<ContentBlock>>(&kept[i].content);
      if (!blocks || kept[i].role != ChatRole::User) continue;
      const auto& result = std::get<ContentBlock::ToolResult>(blocks->front().value);
      const auto* calls = std::get_if<std::vector<ContentBlock>>(&kept[i - 1].content);
      ASSERT_NE(calls, nullptr) << name << " at " << i;
      EXPECT_EQ(std::get<ContentBlock::ToolUse>(calls->front().value).id, result.tool_use_id) << name << " at " << i;
    }
    std::uint64_t whole = 0;
    for (const auto& x : m) whole += estimate_message_tokens(x);
    if (whole <= available_tokens(limit)) {
      EXPECT_EQ(kept, m) << name;
    } else if (kept.size() > 3) {  // more than the newest exchange beside its request
      EXPECT_LE(sum, available_tokens(limit)) << name;
    }
  }
}
