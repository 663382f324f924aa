#pragma once
// The instruction sets the text routines have variants for: the UTF-8 check (byte-wise, SSE2,
// and AVX2 blocks ahead of SSE2) and the JSON string routines (byte-wise, SSE2). Each routine
// runs the best one its build and the processor allow; the others stay reachable here, so that
// tests run every variant the machine has on the same inputs, whatever the choice would be.

#include "base/utf8_blocks.hpp"

#include <cstddef>
#include <string_view>

namespace tolvo::base::detail {

enum class Simd { Scalar, Sse2, Avx2 };

#if defined(__SSE2__)
inline constexpr Simd kBuiltSimd = Simd::Sse2;  // the compiler may use it anywhere in this build
#else
inline constexpr Simd kBuiltSimd = Simd::Scalar;
#endif

// Whether a variant can run here: the byte-wise one always, SSE2 where the build has it, AVX2
// where the processor has it too.
inline bool simd_available(Simd s) noexcept {
  switch (s) {
    case Simd::Scalar: return true;
    case Simd::Sse2: return kBuiltSimd == Simd::Sse2;
    case Simd::Avx2: return utf8_blocks_available();
  }
  return false;
}

// utf8_valid_prefix through one variant, which must be available. The AVX2 one checks the blocks
// first whatever the text's length (utf8_valid_prefix does so only for long texts).
std::size_t utf8_valid_prefix_with(Simd s, std::string_view bytes) noexcept;

}  // namespace tolvo::base::detail
