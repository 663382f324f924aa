/*
 * Builds conversations, appends messages to them and derives their short listing form. create()
 * and add_message() maintain the times and the turn count in the metadata, and from_session()
 * copies these instead of working them out from the messages. Code that changes messages directly
 * must therefore update the metadata itself.
 */
#include "session/session.hpp"

#include "base/utf8.hpp"

namespace tolvo::session {

namespace {

constexpr std::size_t kPreviewBytes = 100;

// Concatenates the texts of the text blocks, with `separator` between consecutive ones.
std::string join_text_blocks(const MessageContent::Blocks& blocks, std::string_view separator) {
  std::string out;
  // A flag rather than a test for empty output, so an empty first text still gets its separator:
  // "" and "a" joined by a line feed give "\na".
  bool first = true;
  for (const ContentBlock& block : blocks) {
    if (const auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
      if (!first) out += separator;
      out += t->text;
      first = false;
    }
  }
  return out;
}

}  // namespace

std::string_view role_name(MessageRole role) noexcept {
  switch (role) {
    case MessageRole::User: return "user";
    case MessageRole::Assistant: return "assistant";
    case MessageRole::System: return "system";
  }
  // Reached only by a value outside the enumerators.
  return "user";
}

std::string MessageContent::text() const {
  if (const auto* t = as_text()) return *t;
  return join_text_blocks(std::get<Blocks>(value), "\n");
}

Message Message::user(std::string text) {
  Message m;
  m.role = MessageRole::User;
  m.content = MessageContent(std::move(text));
  m.timestamp = base::utc_now();
  return m;
}

// Unlike MessageContent::text(), blocks "a" and "b" give "ab" here, not "a\nb".
std::string Message::text() const {
  if (const auto* t = content.as_text()) return *t;
  return join_text_blocks(std::get<MessageContent::Blocks>(content.value), "");
}

Session Session::create(SessionId id, SessionConfig config) {
  Session s;
  s.id = id;
  s.config = std::move(config);
  const UtcTime now = base::utc_now();
  s.metadata.created_at = now;
  s.metadata.updated_at = now;
  return s;
}

void Session::add_message(Message message) {
  const bool is_user = message.role == MessageRole::User;
  // The metadata changes only after this succeeds, so a failed append leaves the time and count as
  // they were.
  messages.push_back(std::move(message));
  metadata.updated_at = base::utc_now();
  if (is_user) ++metadata.turn_count;
}

SessionSummary Session::summary() const { return SessionSummary::from_session(*this); }

std::string shorten_with_ellipsis(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The limit does not include the dots, so the result can be max_bytes + 3 long. A character that
  // straddles the limit is dropped whole.
  std::string out(base::truncate_at_char_boundary(text, max_bytes));
  out += "...";
  return out;
}

SessionSummary SessionSummary::from_session(const Session& session) {
  SessionSummary s;
  s.id = session.id;
  s.title = session.metadata.title;
  s.tags = session.metadata.tags;
  s.working_dir = session.config.working_dir;
  for (const Message& m : session.messages) {
    if (m.role == MessageRole::User) {
      s.preview = shorten_with_ellipsis(m.text(), kPreviewBytes);
      // Stops at the first user message even if it has no text; the preview is then an empty
      // string, not none.
      break;
    }
  }
  // Counts messages of every role, unlike turn_count.
  s.message_count = session.messages.size();
  s.turn_count = session.metadata.turn_count;
  s.created_at = session.metadata.created_at;
  s.updated_at = session.metadata.updated_at;
  return s;
}

}  // namespace tolvo::session
