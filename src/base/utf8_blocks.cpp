#include "base/utf8_blocks.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <cstring>

namespace tolvo::base::detail {

namespace {

// What a byte and the one before it can break, one bit each.
constexpr unsigned char kTooShort = 1 << 0;    // a lead or ASCII where a continuation is due
constexpr unsigned char kTooLong = 1 << 1;     // a continuation after ASCII
constexpr unsigned char kOverlong3 = 1 << 2;   // E0 then 80..9F
constexpr unsigned char kTooLarge = 1 << 3;    // F4 then 90..BF, or past F4
constexpr unsigned char kSurrogate = 1 << 4;   // ED then A0..BF
constexpr unsigned char kOverlong2 = 1 << 5;   // C0 or C1
constexpr unsigned char kTooLarge1000 = 1 << 6;  // past F4 then 80..8F
constexpr unsigned char kOverlong4 = 1 << 6;     // F0 then 80..8F
constexpr unsigned char kTwoConts = 1 << 7;    // a continuation after a continuation
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i table(const unsigned char (&t)[16]) {
  const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  return _mm256_broadcastsi128_si256(half);
}

__attribute__((target("avx2"))) inline __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The block's bytes moved on by n, the last n bytes of the block before in front.
template <int N>
__attribute__((target("avx2"))) inline __m256i previous(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

struct Checker {
  __m256i error;
  __m256i prev_input;
  __m256i prev_incomplete;
  __m256i byte_1_high;
  __m256i byte_1_low;
  __m256i byte_2_high;
  __m256i max_tail;

  __attribute__((target("avx2"))) Checker() {
    static constexpr unsigned char k1High[16] = {
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,
        kTooShort | kOverlong2,
        kTooShort,
        kTooShort | kOverlong3 | kSurrogate,
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
    static constexpr unsigned char k1Low[16] = {
        kCarry | kOverlong3 | kOverlong2 | kOverlong4,
        kCarry | kOverlong2,
        kCarry,
        kCarry,
        kCarry | kTooLarge,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
        kCarry | kTooLarge | kTooLarge1000,
        kCarry | kTooLarge | kTooLarge1000};
    static constexpr unsigned char k2High[16] = {
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort, kTooShort, kTooShort, kTooShort};
    error = _mm256_setzero_si256();
    prev_input = _mm256_setzero_si256();
    prev_incomplete = _mm256_setzero_si256();
    byte_1_high = table(k1High);
    byte_1_low = table(k1Low);
    byte_2_high = table(k2High);
    // Past these, a byte in the block's last three places starts a character the block cuts.
    max_tail = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                                static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  }

  __attribute__((target("avx2"))) void block(__m256i input) {
    if (_mm256_movemask_epi8(input) == 0) {
      // ASCII: only a character the block before left open can be wrong.
      error = _mm256_or_si256(error, prev_incomplete);
      prev_incomplete = _mm256_setzero_si256();
      prev_input = input;
      return;
    }
    const __m256i prev1 = previous<1>(input, prev_input);
    const __m256i low_mask = _mm256_set1_epi8(0x0F);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(byte_1_high, high_nibbles(prev1)),
                         _mm256_shuffle_epi8(byte_1_low, _mm256_and_si256(prev1, low_mask))),
        _mm256_shuffle_epi8(byte_2_high, high_nibbles(input)));
    // The third and fourth bytes of a character must be continuations, and only they may follow
    // a continuation.
    const __m256i prev2 = previous<2>(input, prev_input);
    const __m256i prev3 = previous<3>(input, prev_input);
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(must, special));
    prev_incomplete = _mm256_subs_epu8(input, max_tail);
    prev_input = input;
  }
};

__attribute__((target("avx2"))) bool valid_avx2(const unsigned char* p, std::size_t n) noexcept {
  Checker c;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    c.block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    // Stops at the first bad block: a caller that decodes with replacements asks again after
    // each bad sequence, so reading on to the end would make text full of them cost quadratic time.
    if (_mm256_testz_si256(c.error, c.error) == 0) return false;
  }
  if (i < n) {
    unsigned char tail[32] = {};  // ASCII after the text
    std::memcpy(tail, p + i, n - i);
    c.block(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)));
  }
  const __m256i error = _mm256_or_si256(c.error, c.prev_incomplete);
  return _mm256_testz_si256(error, error) != 0;
}

}  // namespace

bool utf8_blocks_available() noexcept {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

bool utf8_blocks_valid(const unsigned char* p, std::size_t n) noexcept { return valid_avx2(p, n); }

}  // namespace tolvo::base::detail

#else

namespace tolvo::base::detail {

bool utf8_blocks_available() noexcept { return false; }
bool utf8_blocks_valid(const unsigned char*, std::size_t) noexcept { return false; }

}  // namespace tolvo::base::detail

#endif
