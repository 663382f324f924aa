#pragma once
// UTF-8 validation of whole blocks of 32 bytes with AVX2, for processors that have it (checked
// once, at run time): the lookup method of Keiser and Lemire ("Validating UTF-8 in less than one
// instruction per byte", 2021), which classifies each byte by its high nibble and its
// predecessors' nibbles through three table look-ups. It answers only "valid or not"; the
// byte-wise validator finds where the text goes wrong.

#include <cstddef>

namespace tolvo::base::detail {

// Whether the block validator can run here.
bool utf8_blocks_available() noexcept;

// Whether p[0, n) is valid UTF-8, ending on a character boundary. Only when available.
bool utf8_blocks_valid(const unsigned char* p, std::size_t n) noexcept;

}  // namespace tolvo::base::detail
