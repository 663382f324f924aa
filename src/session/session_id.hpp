#pragma once
// The identity of a stored conversation: a UUID. It is the only form in which an id reaches a
// file name, so a caller's text is always parsed before it can name a file.

#include "base/uuid.hpp"

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tolvo::session {

class SessionId {
 public:
  SessionId() = default;  // the nil id
  explicit SessionId(base::Uuid uuid) : uuid_(uuid) {}

  static SessionId new_v4() { return SessionId(base::Uuid::new_v4()); }
  // 32 digits, hyphenated, braced or "urn:uuid:" form, digits in either case.
  // Throws base::UuidError whose what() says what is wrong with the text.
  static SessionId parse(std::string_view text) { return SessionId(base::Uuid::parse(text)); }

  // Hyphenated lower-case form, 36 characters.
  std::string to_string() const { return uuid_.to_string(); }
  const base::Uuid& uuid() const noexcept { return uuid_; }

  friend auto operator<=>(const SessionId&, const SessionId&) = default;
  friend bool operator==(const SessionId&, const SessionId&) = default;

 private:
  base::Uuid uuid_;
};

}  // namespace tolvo::session

template <>
struct std::hash<tolvo::session::SessionId> {
  std::size_t operator()(const tolvo::session::SessionId& id) const noexcept {
    return std::hash<tolvo::base::Uuid>{}(id.uuid());
  }
};
