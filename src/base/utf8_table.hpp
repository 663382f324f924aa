#pragma once
// The lead bytes of well-formed UTF-8 (Unicode, table 3-7), shared by the whole-text and the
// streaming checks so both accept exactly the same bytes.

#include <cstdint>

namespace tolvo::base::detail {

struct Utf8Lead {
  std::uint8_t len;  // bytes of the whole sequence; 0: not a lead byte
  std::uint8_t lo;   // range of the first continuation byte (narrower after E0, ED, F0 and F4)
  std::uint8_t hi;
};

constexpr Utf8Lead utf8_lead(unsigned char b) noexcept {
  if (b < 0x80) return {1, 0x80, 0xBF};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b >= 0xE0 && b <= 0xEF) return {3, static_cast<std::uint8_t>(b == 0xE0 ? 0xA0 : 0x80),
                                      static_cast<std::uint8_t>(b == 0xED ? 0x9F : 0xBF)};
  if (b >= 0xF0 && b <= 0xF4) return {4, static_cast<std::uint8_t>(b == 0xF0 ? 0x90 : 0x80),
                                      static_cast<std::uint8_t>(b == 0xF4 ? 0x8F : 0xBF)};
  return {0, 0, 0};
}

}  // namespace tolvo::base::detail
