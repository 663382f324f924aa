#pragma once
// Strict UTF-8 validation for file contents (grep tests every file it reads, so the ASCII
// stretch is checked eight bytes at a time).

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolvo::tools {

inline bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    std::uint32_t min;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

// The same check over a stream that arrives in pieces (a character may be split between them).
class Utf8Validator {
 public:
  // False once anything invalid was seen (and from then on).
  bool feed(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (ok_ && p < end) {
      if (need_ == 0) {
        if (end - p >= 8) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          if ((word & 0x8080808080808080ULL) == 0) {
            p += 8;
            continue;
          }
        }
        unsigned char c = *p++;
        if (c < 0x80) continue;
        if ((c & 0xE0) == 0xC0) {
          need_ = 1, min_ = 0x80, cp_ = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
          need_ = 2, min_ = 0x800, cp_ = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
          need_ = 3, min_ = 0x10000, cp_ = c & 0x07;
        } else {
          ok_ = false;
        }
        continue;
      }
      unsigned char c = *p++;
      if ((c & 0xC0) != 0x80) {
        ok_ = false;
        break;
      }
      cp_ = (cp_ << 6) | (c & 0x3F);
      if (--need_ == 0 && (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF))) ok_ = false;
    }
    return ok_;
  }
  // True when everything fed was valid and no character is left incomplete.
  bool finish() const { return ok_ && need_ == 0; }
  void reset() { *this = Utf8Validator{}; }

 private:
  bool ok_ = true;
  int need_ = 0;
  std::uint32_t cp_ = 0;
  std::uint32_t min_ = 0;
};

}  // namespace tolvo::tools
