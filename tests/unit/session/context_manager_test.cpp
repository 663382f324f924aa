/*
 * Checks how a conversation is cut down to a token budget. Each message has an estimated cost, the
 * sum decides whether compression is due, and compress() then keeps messages up to a target by one
 * of three strategies. The helpers build messages of a known cost, so that cases land exactly on a
 * bound. Every test that compresses uses a maximum of 8192, which gives a target of 48.
 */
#include "session/context_manager.hpp"
#include "session_test_support.hpp"

#include <gtest/gtest.h>

using namespace session_test;

namespace {

// ASCII text whose user or assistant message costs exactly `cost` estimated tokens (cost >= 6).
std::string costing(std::uint64_t cost, char fill = 'x') { return std::string((cost - 6) * 4, fill); }

// The second offsets a fixed start time, which lets a test give its messages distinct timestamps.
Message user(std::string text, int second = 0) {
  return message(MessageRole::User, MessageContent(std::move(text)),
                 at("2025-01-01T00:00:00Z") + std::chrono::seconds(second));
}
Message assistant(std::string text, int second = 0) {
  return message(MessageRole::Assistant, MessageContent(std::move(text)),
                 at("2025-01-01T00:00:00Z") + std::chrono::seconds(second));
}

std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(m.text());
  return out;
}

}  // namespace

TEST(ContextManager, EstimatesCountAsciiAsAQuarterAndOtherCharactersAsAHalf) {
  EXPECT_EQ(ContextManager::estimate_tokens("abcd"), 2u);
  EXPECT_EQ(ContextManager::estimate_tokens(""), 1u);
  // Four characters in eleven bytes: they count as characters, so the result is 4/2 + 1 = 3.
  // Counting bytes would give more.
  EXPECT_EQ(ContextManager::estimate_tokens("\xC3\xA9\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(ContextManager::estimate_tokens("abc"), 1u);

  Message system = message(MessageRole::System, MessageContent("abcd"), at("2025-01-01T00:00:00Z"));
  Message blocks = message(MessageRole::Assistant,
                           MessageContent(MessageContent::Blocks{text_block("ab"), tool_use("u", "read", {{"path", "x"}}),
                                                                 text_block("cd")}),
                           at("2025-01-01T00:00:00Z"));
  // The text costs 2 and a system message adds 10, where the assistant message below adds 5.
  EXPECT_EQ(ContextManager::message_cost(system), 12u);
  EXPECT_EQ(ContextManager::message_cost(blocks), 7u);  // "abcd": tool blocks add nothing
  EXPECT_EQ(ContextManager::estimate_total_tokens({system, blocks}), 19u);
  EXPECT_EQ(ContextManager::estimate_total_tokens({}), 0u);
}

TEST(ContextManager, BudgetFromMaxTokens) {
  struct Case {
    std::uint64_t max_tokens, available, threshold, target;
  };
  // 8096 tokens are held back from the maximum: 8192 leaves 96, the threshold is 80% of that
  // rounded down (76.8 to 76), and the target is half. A maximum at or below the reserve gives 0
  // and must not wrap around.
  for (const Case& c : {Case{8192, 96, 76, 48}, Case{8096, 0, 0, 0}, Case{100, 0, 0, 0}, Case{16384, 8288, 6630, 4144}}) {
    ContextManager cm(c.max_tokens);
    EXPECT_EQ(cm.available(), c.available) << c.max_tokens;
    EXPECT_EQ(cm.threshold(), c.threshold) << c.max_tokens;
    EXPECT_EQ(cm.target(), c.target) << c.max_tokens;
  }
}

TEST(ContextManager, NeedsCompressionAtTheThreshold) {
  ContextManager cm(8192);
  EXPECT_FALSE(cm.needs_compression({user(costing(75))}));
  EXPECT_TRUE(cm.needs_compression({user(costing(76))}));
  // With nothing available the threshold is 0, and an empty history of 0 tokens already reaches
  // it.
  EXPECT_TRUE(ContextManager(8096).needs_compression({}));
}

TEST(ContextManager, SlidingWindowKeepsTheNewestThatFit) {
  ContextManager cm(8192, CompressionStrategy::SlidingWindow);  // target 48
  std::vector<Message> history = {user(costing(20, 'a')), assistant(costing(20, 'b')), user(costing(20, 'c')),
                                   assistant(costing(20, 'd'))};
  CompressionResult r = cm.compress(history);
  // Counted from the newest back, two messages cost 40 and a third would make 60, past the target
  // of 48.
  EXPECT_EQ(texts(r.messages), (std::vector<std::string>{costing(20, 'c'), costing(20, 'd')}));
  EXPECT_EQ(r.summary, std::nullopt);
  EXPECT_EQ(r.messages_before, 4u);
  EXPECT_EQ(r.messages_after, 2u);
  EXPECT_EQ(r.tokens_before, 80u);
  EXPECT_EQ(r.tokens_after, 40u);

  CompressionResult big = cm.compress({user("small"), user(costing(100))});
  // The newest message is kept even though its 100 tokens exceed the target, so the window does
  // not come out empty.
  EXPECT_EQ(texts(big.messages), std::vector<std::string>{costing(100)});
}

TEST(ContextManager, SummarizeReplacesTheOldPartWithASystemNote) {
  ContextManager cm(8192);  // Summarize, target 48
  // The first two characters are replaced, not added, so this message still costs 20 and the split
  // falls in the middle.
  std::vector<Message> history = {user("u0" + costing(20).substr(2), 1), assistant(costing(20, 'b'), 2),
                                  user(costing(20, 'c'), 3), assistant(costing(20, 'd'), 4)};
  CompressionResult r = cm.compress(history);
  const std::string summary = "Previous conversation contained 1 user messages and 1 assistant responses.\n"
                              "Key user requests: " + history[0].text();
  EXPECT_EQ(r.summary, summary);
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0].role, MessageRole::System);
  // The target limits the messages that are kept, not the note. Here the kept pair costs 40 and
  // the note 53 on top.
  EXPECT_EQ(r.messages[0].text(), "[Context Summary]\n" + summary);
  // The note takes the time of the first message it replaces, which keeps the result in time
  // order.
  EXPECT_EQ(r.messages[0].timestamp, history[0].timestamp);
  EXPECT_EQ(r.messages[1], history[2]);
  EXPECT_EQ(r.messages[2], history[3]);
  EXPECT_EQ(r.messages_after, 3u);
  EXPECT_EQ(r.tokens_after, ContextManager::estimate_total_tokens(r.messages));
  EXPECT_EQ(history.size(), 4u);  // the input is left alone
}

TEST(ContextManager, SummarizeEdgeCases) {
  ContextManager cm(8192);
  // Everything fits: unchanged, no summary.
  std::vector<Message> small = {user("a"), assistant("b")};
  CompressionResult fits = cm.compress(small);
  EXPECT_EQ(fits.messages, small);
  EXPECT_EQ(fits.summary, std::nullopt);

  // The newest alone is too big: the note is all that is left.
  CompressionResult alone = cm.compress({user("hello"), assistant(costing(60))});
  // Unlike the sliding window, this strategy moves even the newest message into the summarized
  // part when it does not fit, so the assistant message is counted in the note.
  ASSERT_EQ(alone.messages.size(), 1u);
  EXPECT_EQ(alone.summary, "Previous conversation contained 1 user messages and 1 assistant responses.\n"
                           "Key user requests: hello");

  // No user message in the old part: one line only.
  CompressionResult no_user = cm.compress({assistant(costing(30)), assistant(costing(30))});
  // The newer message fits with 30 and the older would make 60, so just one is summarized. Without
  // user messages the line of key requests is left out.
  EXPECT_EQ(no_user.summary, "Previous conversation contained 0 user messages and 1 assistant responses.");

  // Key requests: the first five only, cut at 100 bytes on a character boundary; empty ones count.
  const std::string exactly100(100, 'k');
  // A cut at byte 100 would split the é, so it moves back to 99 bytes before the dots are added.
  const std::string multibyte = std::string(99, 'm') + "\xC3\xA9";  // 101 bytes, é straddles byte 100
  // Its only block is a tool result, so its text is empty. It still takes one of the five places,
  // which shows as "; ;" in the summary.
  Message empty_user = message(MessageRole::User, MessageContent(MessageContent::Blocks{tool_result("t", "out", false)}),
                               at("2025-01-01T00:00:00Z"));
  // The last message is too big for the target, so all seven are summarized. "six" is counted
  // among the user messages but is the sixth request and is not quoted.
  std::vector<Message> many = {user(exactly100), user(exactly100 + "!"), user(multibyte), empty_user, user("five"),
                               user("six"), assistant(costing(60))};
  CompressionResult r = cm.compress(many);
  EXPECT_EQ(r.summary, "Previous conversation contained 6 user messages and 1 assistant responses.\n"
                       "Key user requests: " + exactly100 + "; " + exactly100 + "...; " + std::string(99, 'm') +
                           "...; ; five");
}

TEST(ContextManager, ImportanceBasedKeepsTheHighestScoresInTheirOrder) {
  ContextManager cm(8192, CompressionStrategy::ImportanceBased);  // target 48
  // Scores: 30+0, 20+25+15 ("error"), 30+50, 20+75 -> order 3, 2, 1, 0; costs 20 each.
  std::vector<Message> history = {user(costing(20, 'a')), assistant("error " + costing(20, 'b').substr(6)),
                                   user(costing(20, 'c')), assistant(costing(20, 'd'))};
  EXPECT_EQ(ContextManager::score_importance(history[1], 1, 4), 60u);
  CompressionResult r = cm.compress(history);
  // Message 3 is picked before message 2, but the result is in the order of the history, not of
  // the scores.
  EXPECT_EQ(texts(r.messages), (std::vector<std::string>{costing(20, 'c'), costing(20, 'd')}));

  // Equal scores: the older one is considered first, and only one of the two fits.
  Message older = message(MessageRole::System, MessageContent("``` error " + costing(40, 'o').substr(10)),
                          at("2025-01-01T00:00:00Z"));                    // 50 + 0 + 20 + 15
  Message newer = assistant("error " + costing(40, 'n').substr(6));      // 20 + 50 + 15
  ASSERT_EQ(ContextManager::score_importance(older, 0, 2), 85u);
  ASSERT_EQ(ContextManager::score_importance(newer, 1, 2), 85u);
  EXPECT_EQ(texts(cm.compress({older, newer}).messages), std::vector<std::string>{older.text()});

  CompressionResult big = cm.compress({user("x"), user(costing(100))});
  // The best-scored message (30 + 50) stays although it costs 100 on its own, and the cheap one is
  // dropped.
  EXPECT_EQ(texts(big.messages), std::vector<std::string>{costing(100)});
}

TEST(ContextManager, ScoreTerms) {
  const UtcTime t = at("2025-01-01T00:00:00Z");
  struct Case {
    MessageRole role;
    std::string text;
    std::size_t index, length;
    std::uint64_t score;
  };
  // The position term is index * 100 / length rounded down, so 1 of 3 gives 33, and a length of 0
  // gives 0 instead of a division by zero. The length bonus starts at 501 characters. The bonuses
  // for code and for keywords are given once however many matches there are, and keywords must
  // match in case.
  const Case cases[] = {
      {MessageRole::User, "plain", 0, 0, 30},
      {MessageRole::Assistant, "plain", 9, 10, 20 + 90},
      {MessageRole::System, std::string(501, 'x'), 1, 3, 50 + 33 + 10},
      {MessageRole::User, std::string(500, 'x'), 0, 1, 30},
      {MessageRole::User, "fn main() and def f and ```", 0, 1, 30 + 20},
      {MessageRole::User, "Error: please fix, important", 0, 1, 30 + 15},
      {MessageRole::User, "ERROR FIX", 0, 1, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContextManager::score_importance(message(c.role, MessageContent(c.text), t), c.index, c.length), c.score)
        << c.text.substr(0, 30);
  }
}

TEST(ContextManager, EmptyHistoryGivesEmptyResultForEveryStrategy) {
  for (auto strategy : {CompressionStrategy::SlidingWindow, CompressionStrategy::Summarize,
                        CompressionStrategy::ImportanceBased}) {
    CompressionResult r = ContextManager(8192, strategy).compress({});
    EXPECT_TRUE(r.messages.empty());
    EXPECT_EQ(r.summary, std::nullopt);
    // The four counts are unsigned and cannot cancel out, so one sum checks them all.
    EXPECT_EQ(r.messages_before + r.messages_after + r.tokens_before + r.tokens_after, 0u);
  }
}
