#include "base/utf8_validator.hpp"

#include <cstring>

namespace tolvo::base {

bool Utf8Validator::feed(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (ok_ && p < end) {
    if (need_ > 0) {
      const unsigned char c = *p++;
      if (c < lo_ || c > hi_) {
        ok_ = false;
        break;
      }
      lo_ = 0x80;
      hi_ = 0xBF;
      --need_;
      continue;
    }
    // Between characters: ASCII runs go eight bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p++;
    if (c < 0x80) continue;
    // The lead bytes of the well-formed sequences (Unicode, table 3-7).
    if (c >= 0xC2 && c <= 0xDF) {
      need_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need_ = 2;
      if (c == 0xE0) lo_ = 0xA0;
      if (c == 0xED) hi_ = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need_ = 3;
      if (c == 0xF0) lo_ = 0x90;
      if (c == 0xF4) hi_ = 0x8F;
    } else {
      ok_ = false;
    }
  }
  return ok_;
}

}  // namespace tolvo::base
