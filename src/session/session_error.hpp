#pragma once
// The session store's one error type. Callers outside the store only use its text.

#include "session/session_id.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tolvo::session {

class SessionError : public std::runtime_error {
 public:
  enum class Kind { NotFound, AlreadyExists, Persistence, ContextOverflow };

  // "Session not found: <id>"
  static SessionError not_found(const SessionId& id);
  // "Session already exists: <id>"
  static SessionError already_exists(const SessionId& id);
  // "Persistence error: <detail>"; the store's detail is a step prefix and the cause.
  static SessionError persistence(std::string detail);
  // "Context overflow: <tokens> tokens exceeds limit of <limit>"
  static SessionError context_overflow(std::uint64_t tokens, std::uint64_t limit);

  Kind kind() const noexcept { return kind_; }
  const std::optional<SessionId>& id() const noexcept { return id_; }
  const std::string& detail() const noexcept { return detail_; }
  std::uint64_t tokens() const noexcept { return tokens_; }
  std::uint64_t limit() const noexcept { return limit_; }

 private:
  SessionError(Kind kind, std::string text) : std::runtime_error(std::move(text)), kind_(kind) {}

  Kind kind_;
  std::optional<SessionId> id_;
  std::string detail_;
  std::uint64_t tokens_ = 0;
  std::uint64_t limit_ = 0;
};

}  // namespace tolvo::session
