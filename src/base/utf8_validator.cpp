/*
 * Walks the stream as a small state machine: need_, lo_ and hi_ carry an unfinished character from
 * one feed to the next, and ok_, once false, stays so until reset.
 */
#include "base/utf8_validator.hpp"

#include "base/utf8_table.hpp"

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
      // Only the first continuation byte has a narrowed range: after E0 it must be A0..BF, the one
      // after it 80..BF again.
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
    const detail::Utf8Lead lead = detail::utf8_lead(c);
    if (lead.len == 0) {
      ok_ = false;
      break;
    }
    need_ = static_cast<std::uint8_t>(lead.len - 1);
    lo_ = lead.lo;
    hi_ = lead.hi;
  }
  return ok_;
}

}  // namespace tolvo::base
