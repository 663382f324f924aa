#pragma once
// The variants of the text routines as a test's parameter: each runs where the machine has it,
// whatever the routine would pick here, and is reported skipped, with the reason, where not.

#include "base/text_simd.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tolvo::test {

inline std::string simd_name(base::detail::Simd s) {
  switch (s) {
    case base::detail::Simd::Scalar: return "Scalar";
    case base::detail::Simd::Sse2: return "Sse2";
    case base::detail::Simd::Avx2: return "Avx2";
  }
  return "Unknown";
}

}  // namespace tolvo::test

namespace tolvo::base::detail {

inline void PrintTo(Simd s, std::ostream* os) { *os << test::simd_name(s); }

}  // namespace tolvo::base::detail

namespace tolvo::test {

inline std::string simd_param_name(const testing::TestParamInfo<base::detail::Simd>& info) {
  return simd_name(info.param);
}

class SimdVariant : public testing::TestWithParam<base::detail::Simd> {
 protected:
  void SetUp() override {
    if (base::detail::simd_available(GetParam())) return;
    GTEST_SKIP() << simd_name(GetParam()) << " is not available here: "
                 << (GetParam() == base::detail::Simd::Avx2 ? "this build or processor has no AVX2" : "this build has no SSE2");
  }
};

}  // namespace tolvo::test
