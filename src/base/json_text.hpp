#pragma once
// Pieces of JSON text shared by the pull reader and the hand-written document writers: the plain
// runs of a string, string escaping, float printing, and the quoted form of a string inside an
// error message.

#include "base/text_simd.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvo::base {

// A stretch of a JSON string's text that stands as is: it ends at the first '"', '\\' or control
// character (or at the end of the input). `non_ascii` tells whether it holds a byte >= 0x80, so
// UTF-8 checks are only paid for where such bytes occur.
struct JsonRun {
  const char* end;
  bool non_ascii;
};

inline bool json_plain_byte(unsigned char c) noexcept { return c != '"' && c != '\\' && c >= 0x20; }

#if defined(__SSE2__)
// Bit i set for each byte i of the sixteen that ends a plain run of a JSON string.
inline unsigned json_stop_mask(__m128i v) noexcept {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#endif

template <detail::Simd S = detail::kBuiltSimd>
inline JsonRun scan_json_run(const char* p, const char* end) noexcept {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::uint64_t seen = 0;
#if defined(__SSE2__)
  while (S != detail::Simd::Scalar && end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned stops = json_stop_mask(v);
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops != 0) {
      const auto before = static_cast<unsigned>(std::countr_zero(stops));
      return {p + before, seen != 0 || (high & ((1u << before) - 1)) != 0};
    }
    if (high != 0) seen = 0x80;
    p += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t q = w ^ (kOnes * '"');
      const std::uint64_t b = w ^ (kOnes * '\\');
      // Each term flags its first matching byte exactly; flags above the first may be spurious.
      const std::uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHighs;
      if (hit) {
        const int before = std::countr_zero(hit) >> 3;  // bytes ahead of the stop
        if (before > 0) seen |= w & (~std::uint64_t{0} >> (64 - 8 * before));
        return {p + before, (seen & kHighs) != 0};
      }
      seen |= w;
      p += 8;
    }
    seen = (seen & kHighs) ? 0x80 : 0;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (!json_plain_byte(c)) break;
    seen |= c;
    ++p;
  }
  return {p, (seen & 0x80) != 0};
}

// Appends s as a JSON string literal: only '"', '\\' and control characters are escaped
// (\b \f \n \r \t, else \u00xx in lower case); everything else, non-ASCII included, is copied.
// A byte sequence that is not valid UTF-8 is written as U+FFFD, so the output always reads back.
template <detail::Simd S>
void append_json_string_with(std::string& out, std::string_view s);  // one variant (tests run each)
inline void append_json_string(std::string& out, std::string_view s) {
  append_json_string_with<detail::kBuiltSimd>(out, s);
}

// Shortest text of a double that reads back exactly, with ".0" on whole numbers and exponent
// form outside the usual range ("1e20", "1.5e-7"). Non-finite values print as "null".
void append_json_float(std::string& out, double value);

// The string between double quotes with quotes, backslashes and control characters escaped,
// as error messages show a value they could not use: string "a\nb".
std::string quoted_for_message(std::string_view s);

}  // namespace tolvo::base
