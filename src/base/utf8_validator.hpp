#pragma once
// Strict UTF-8 validation of a byte stream that arrives in pieces: a character may be split
// between them. It accepts exactly what is_valid_utf8 accepts (no overlong forms, surrogates or
// values past U+10FFFF), decides as soon as a byte makes the stream invalid, and copies nothing.

#include <cstdint>
#include <string_view>

namespace tolvo::base {

class Utf8Validator {
 public:
  // False once anything invalid was seen (and from then on).
  bool feed(std::string_view bytes) noexcept;
  // True when everything fed was valid and no character is left incomplete.
  bool finish() const noexcept { return ok_ && need_ == 0; }
  void reset() noexcept { *this = Utf8Validator{}; }

 private:
  bool ok_ = true;
  std::uint8_t need_ = 0;  // continuation bytes the current character still needs
  std::uint8_t lo_ = 0x80;  // range of the next one (narrower after E0, ED, F0 and F4)
  std::uint8_t hi_ = 0xBF;
};

}  // namespace tolvo::base
