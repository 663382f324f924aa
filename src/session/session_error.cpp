/*
 * Builds the session store's errors: each factory composes its message first, hands it to the
 * private constructor, then fills only the fields that belong to its kind, leaving the others at
 * their defaults.
 */
#include "session/session_error.hpp"

namespace tolvo::session {

SessionError SessionError::not_found(const SessionId& id) {
  SessionError e(Kind::NotFound, "Session not found: " + id.to_string());
  e.id_ = id;
  return e;
}

SessionError SessionError::already_exists(const SessionId& id) {
  SessionError e(Kind::AlreadyExists, "Session already exists: " + id.to_string());
  e.id_ = id;
  return e;
}

SessionError SessionError::persistence(std::string detail) {
  SessionError e(Kind::Persistence, "Persistence error: " + detail);
  // Moved only now, because the message above still had to copy the text.
  e.detail_ = std::move(detail);
  return e;
}

SessionError SessionError::context_overflow(std::uint64_t tokens, std::uint64_t limit) {
  SessionError e(Kind::ContextOverflow, "Context overflow: " + std::to_string(tokens) +
                                            " tokens exceeds limit of " + std::to_string(limit));
  e.tokens_ = tokens;
  e.limit_ = limit;
  return e;
}

}  // namespace tolvo::session
