#pragma once
// 128-bit UUIDs: random version-4 generation, reading of the usual text forms, and the hyphenated
// lower-case text form.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvo::base {

// A text that is not a UUID. what() says why, e.g. "invalid group count: expected 5, found 3".
class UuidError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  Uuid() = default;  // the nil UUID
  explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // Random version-4 UUID from the operating system's secure random source.
  static Uuid new_v4();

  // Accepts, hexadecimal digits in either case: 32 digits; 8-4-4-4-12 with hyphens; that form in
  // braces; that form after "urn:uuid:". Throws UuidError.
  static Uuid parse(std::string_view text);
  static std::optional<Uuid> try_parse(std::string_view text) noexcept;

  std::string to_string() const;  // "67e55044-10b1-426f-9247-bb680e5fe0c8"

  const Bytes& bytes() const noexcept { return bytes_; }
  bool is_nil() const noexcept;
  unsigned version() const noexcept { return bytes_[6] >> 4; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace tolvo::base

template <>
struct std::hash<tolvo::base::Uuid> {
  std::size_t operator()(const tolvo::base::Uuid& id) const noexcept;
};
