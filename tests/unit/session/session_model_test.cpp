/*
 * Checks the session model in memory, with no runtime and no disk. Summary tests build a message
 * list directly and compare the derived preview and counts, while the add_message test goes
 * through the session's own bookkeeping. The rest pins exact strings: the two ways of reading a
 * message's text, the printed form of an id and the wording of errors.
 */
#include "session/session.hpp"
#include "session/session_error.hpp"
#include "session_test_support.hpp"

#include <gtest/gtest.h>

using namespace session_test;

namespace {

// Replaces the list directly instead of calling add_message, so the turn count and update time
// stay as creation left them.
Session with_messages(std::vector<Message> messages) {
  Session s = plain_session();
  s.messages = std::move(messages);
  return s;
}

}  // namespace

TEST(SessionSummary, PreviewCutsOnACharacterBoundary) {
  const UtcTime t = at("2025-01-01T00:00:00Z");
  struct Case {
    std::string text;
    // Optional because an absent preview and an empty one are different results: the empty text
    // below must give "", not nullopt.
    std::optional<std::string> preview;
  };
  const std::string hundred(100, 'a');
  // Keeping 100 bytes would leave a lone 0xC3, so the cut moves back to 99 bytes before "..." is
  // added.
  const std::string two_byte_at_100 = std::string(99, 'a') + "\xC3\xA9" + "tail";  // é spans bytes 100 and 101
  const Case cases[] = {
      {hundred, hundred},
      {hundred + "b", hundred + "..."},
      {two_byte_at_100, std::string(99, 'a') + "..."},
      {"", ""},
  };
  for (const Case& c : cases) {
    Session s = with_messages({message(MessageRole::User, MessageContent(c.text), t)});
    EXPECT_EQ(s.summary().preview, c.preview) << c.text.size();
  }
}

TEST(SessionSummary, PreviewComesFromTheFirstUserMessage) {
  const UtcTime t = at("2025-01-01T00:00:00Z");
  Session assistant_only = with_messages({message(MessageRole::Assistant, MessageContent("hi"), t),
                                          message(MessageRole::System, MessageContent("sys"), t)});
  EXPECT_EQ(assistant_only.summary().preview, std::nullopt);

  // A user message holding only a tool result still yields a preview, but an empty one; the
  // result's "out" is not used.
  Session tools_only = with_messages({message(MessageRole::User,
                                              MessageContent(MessageContent::Blocks{tool_result("t1", "out", false)}), t)});
  EXPECT_EQ(tools_only.summary().preview, std::optional<std::string>(""));

  Session mixed = with_messages({message(MessageRole::Assistant, MessageContent("welcome"), t),
                                 message(MessageRole::User, MessageContent("first"), t),
                                 message(MessageRole::User, MessageContent("second"), t)});
  SessionSummary summary = mixed.summary();
  EXPECT_EQ(summary.preview, std::optional<std::string>("first"));
  EXPECT_EQ(summary.message_count, 3u);
  EXPECT_EQ(summary.id, mixed.id);
  EXPECT_EQ(summary.working_dir, mixed.config.working_dir);
}

TEST(Message, TheTwoTextReadingsDifferOnlyInTheSeparator) {
  const UtcTime t = at("2025-01-01T00:00:00Z");
  // The tool call between the two texts adds nothing to either reading, not even a second newline.
  Message blocks = message(MessageRole::Assistant,
                           MessageContent(MessageContent::Blocks{text_block("a"), tool_use("u1", "read", {{"p", 1}}),
                                                                 text_block("b")}),
                           t);
  EXPECT_EQ(blocks.text(), "ab");
  EXPECT_EQ(blocks.content.text(), "a\nb");

  Message no_text = message(MessageRole::User, MessageContent(MessageContent::Blocks{tool_result("u1", "x", true)}), t);
  EXPECT_EQ(no_text.text(), "");
  EXPECT_EQ(no_text.content.text(), "");

  // A plain string has no blocks to join, so its own newline survives in both readings.
  Message plain = message(MessageRole::User, MessageContent("a\nb"), t);
  EXPECT_EQ(plain.text(), "a\nb");
  EXPECT_EQ(plain.content.text(), "a\nb");
}

TEST(Session, AddMessageCountsUserTurnsAndMovesTheUpdateTime) {
  Session s = plain_session();
  const UtcTime created = s.metadata.created_at;
  EXPECT_EQ(s.metadata.updated_at, created);

  Message reply = message(MessageRole::Assistant, MessageContent("ok"), created);
  s.add_message(reply);
  EXPECT_EQ(s.metadata.turn_count, 0u);
  const UtcTime after_reply = s.metadata.updated_at;
  // Not strictly greater, since two clock readings may fall on the same instant.
  EXPECT_GE(after_reply, created);

  s.add_message(Message::user("next"));
  EXPECT_EQ(s.metadata.turn_count, 1u);
  EXPECT_GE(s.metadata.updated_at, after_reply);
  EXPECT_EQ(s.metadata.total_tokens, 0u);
  // Fatal on a mismatch, so the indexing below cannot run past the end.
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[1].role, MessageRole::User);
  EXPECT_EQ(s.messages[1].text(), "next");
}

TEST(SessionId, ReadsEveryUsualFormAndPrintsLowerCaseHyphenated) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* form : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                           "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    EXPECT_EQ(SessionId::parse(form).to_string(), canonical) << form;
  }
  // FAIL records a failure and returns rather than throwing, so the handler cannot hide a parse
  // that wrongly succeeds.
  try {
    SessionId::parse("");
    FAIL();
  } catch (const tolvo::base::UuidError& e) {
    EXPECT_STREQ(e.what(), "invalid length: expected length 32 for simple format, found 0");
  }
}

TEST(SessionError, Texts) {
  // Given in upper case to show that the messages print the id's canonical form, not the text it
  // was parsed from.
  const SessionId id = SessionId::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  EXPECT_STREQ(SessionError::not_found(id).what(), "Session not found: 67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_STREQ(SessionError::already_exists(id).what(),
               "Session already exists: 67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_STREQ(SessionError::persistence("Failed to write: disk full").what(),
               "Persistence error: Failed to write: disk full");
  // The token count comes first and the limit second; swapping them would still compile.
  EXPECT_STREQ(SessionError::context_overflow(9000, 8192).what(),
               "Context overflow: 9000 tokens exceeds limit of 8192");
}
