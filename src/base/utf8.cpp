#include "base/utf8.hpp"

#include "base/text_simd.hpp"
#include "base/utf8_blocks.hpp"
#include "base/utf8_table.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvo::base {

namespace {

enum class Kind { Valid, Invalid, Incomplete };

struct Step {
  Kind kind;
  std::size_t len;  // bytes of the sequence, of the maximal invalid subpart, or of the prefix seen
};

// One step of the well-formed byte sequence table (Unicode, table 3-7) at p[i].
inline Step step_at(const unsigned char* p, std::size_t n, std::size_t i) noexcept {
  const detail::Utf8Lead lead = detail::utf8_lead(p[i]);
  if (lead.len == 0) return {Kind::Invalid, 1};
  const std::size_t len = lead.len;
  unsigned char lo = lead.lo, hi = lead.hi;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= n) return {Kind::Incomplete, k};
    const unsigned char c = p[i + k];
    if (c < lo || c > hi) return {Kind::Invalid, k};
    lo = 0x80;
    hi = 0xBF;
  }
  return {Kind::Valid, len};
}

// Where a character that the text cuts at its end begins (n when none is cut).
std::size_t cut_character(const unsigned char* p, std::size_t n) noexcept {
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    const unsigned char c = p[n - k];
    if ((c & 0xC0) == 0x80) continue;  // a continuation: its lead is further back
    const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > k ? n - k : n;
  }
  return n;
}

// Index of the first byte from i on that does not start a complete, valid sequence (n when all
// is valid), with the steps of one instruction set.
template <detail::Simd S>
inline std::size_t valid_from(const unsigned char* p, std::size_t n, std::size_t i) noexcept {
  while (i < n) {
    // ASCII goes sixteen or eight bytes at a time, and within them straight to the first
    // non-ASCII byte.
#if defined(__SSE2__)
    if (S != detail::Simd::Scalar && i + 16 <= n) {
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
      if (high == 0) {
        i += 16;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(high));
    } else
#endif
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const std::uint64_t high = w & 0x8080808080808080ULL;
      if (high == 0) {
        i += 8;
        continue;
      }
      if constexpr (std::endian::native == std::endian::little) {
        i += static_cast<std::size_t>(std::countr_zero(high) >> 3);
      } else {
        while (p[i] < 0x80) ++i;
      }
    } else if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // The usual two- and three-byte characters are checked in place; the rest by the table.
    const unsigned char c = p[i];
    if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
        (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    Step s = step_at(p, n, i);
    if (s.kind != Kind::Valid) return i;
    i += s.len;
  }
  return n;
}

// The text checked in blocks (where the processor can): where the byte-wise steps take over. When
// the blocks hold up to a character cut at the end, only that end is left to them; otherwise
// they start over and find where it goes wrong.
inline std::size_t past_valid_blocks(const unsigned char* p, std::size_t n) noexcept {
  const std::size_t whole = cut_character(p, n);
  return detail::utf8_blocks_valid(p, whole) ? whole : 0;
}

// Index of the first byte that does not start a complete, valid sequence (n when all is valid).
// One copy, called by all: the variant's steps above are inlined here only. Only a long text is
// checked in blocks first.
[[gnu::noinline]] std::size_t valid_prefix(const unsigned char* p, std::size_t n) noexcept {
  constexpr std::size_t kBlocksFrom = 64;
  const bool blocks = n >= kBlocksFrom && detail::utf8_blocks_available();
  return valid_from<detail::kBuiltSimd>(p, n, blocks ? past_valid_blocks(p, n) : 0);
}

// Decodes p[0, n) into out. With `final` false an incomplete but so far valid sequence at the end
// is left unconsumed. Returns the number of bytes consumed.
std::size_t decode_into(std::string& out, const unsigned char* p, std::size_t n, bool final) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t ok = i + valid_prefix(p + i, n - i);
    out.append(reinterpret_cast<const char*>(p + i), ok - i);
    i = ok;
    if (i >= n) break;
    Step s = step_at(p, n, i);
    if (s.kind == Kind::Incomplete && !final) return i;
    out.append(kReplacementChar);
    i += s.len;
  }
  return n;
}

inline bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// Length of the white-space character starting at text[i], or 0.
std::size_t whitespace_at(std::string_view t, std::size_t i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  const unsigned char b = p[i];
  if (b < 0x80) return (b == ' ' || (b >= 0x09 && b <= 0x0D)) ? 1 : 0;
  Step s = step_at(p, n, i);
  if (s.kind != Kind::Valid) return 0;
  char32_t cp;
  if (s.len == 2) {
    cp = (char32_t(b & 0x1F) << 6) | (p[i + 1] & 0x3F);
  } else if (s.len == 3) {
    cp = (char32_t(b & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
  } else {
    return 0;  // no four-byte character is white space
  }
  return is_unicode_whitespace(cp) ? s.len : 0;
}

}  // namespace

bool is_ascii(std::string_view bytes) noexcept {
  unsigned char any = 0;
  for (unsigned char c : bytes) any |= c;
  return any < 0x80;
}

bool is_valid_utf8(std::string_view bytes) noexcept { return utf8_valid_prefix(bytes) == bytes.size(); }

std::size_t utf8_valid_prefix(std::string_view bytes) noexcept {
  return valid_prefix(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::size_t detail::utf8_valid_prefix_with(Simd s, std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  switch (s) {
    case Simd::Scalar: return valid_from<Simd::Scalar>(p, n, 0);
    case Simd::Sse2: return valid_from<Simd::Sse2>(p, n, 0);
    case Simd::Avx2: return valid_from<kBuiltSimd>(p, n, past_valid_blocks(p, n));
  }
  return 0;
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t ok = valid_prefix(p, bytes.size());
  if (ok == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes.data(), ok);
  decode_into(out, p + ok, bytes.size() - ok, true);
  return out;
}

std::string Utf8StreamDecoder::push(std::string_view chunk) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  std::size_t used = 0;
  if (pending_len_ > 0) {
    // Complete the held character with as many bytes as it can still take.
    unsigned char buf[4];
    std::memcpy(buf, pending_, pending_len_);
    std::size_t take = std::min<std::size_t>(4 - pending_len_, chunk.size());
    std::memcpy(buf + pending_len_, p, take);
    std::size_t total = pending_len_ + take;
    Step s = step_at(buf, total, 0);
    if (s.kind == Kind::Incomplete) {
      // Still not whole: the chunk was too short to finish it.
      std::memcpy(pending_ + pending_len_, p, take);
      pending_len_ = total;
      return out;
    }
    if (s.kind == Kind::Valid) {
      out.append(reinterpret_cast<const char*>(buf), s.len);
    } else {
      out.append(kReplacementChar);
    }
    // Bytes of this chunk that the held sequence used (an invalid subpart may end before them).
    used = s.len > pending_len_ ? s.len - pending_len_ : 0;
    pending_len_ = 0;
  }
  std::size_t rest = chunk.size() - used;
  std::size_t consumed = decode_into(out, p + used, rest, false);
  pending_len_ = rest - consumed;
  std::memcpy(pending_, p + used + consumed, pending_len_);
  return out;
}

std::string_view Utf8StreamDecoder::next_piece(std::string_view& chunk, std::string& scratch) {
  if (pending_len_ > 0) {
    // The held character completed (or found invalid) from the front of the chunk; push decodes
    // or holds every byte it is given, so the next piece starts right after them.
    const std::size_t take = std::min<std::size_t>(4 - pending_len_, chunk.size());
    scratch = push(chunk.substr(0, take));
    chunk.remove_prefix(take);
    return scratch;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  const std::size_t n = chunk.size();
  const std::size_t ok = valid_prefix(p, n);
  if (ok > 0) {
    const std::string_view valid = chunk.substr(0, ok);
    chunk.remove_prefix(ok);
    return valid;
  }
  const Step s = step_at(p, n, 0);
  if (s.kind == Kind::Incomplete) {
    std::memcpy(pending_, p, n);
    pending_len_ = n;
    chunk = {};
    return {};
  }
  // Invalid bytes, and whatever follows them in this chunk, decoded with replacements.
  scratch.clear();
  const std::size_t used = decode_into(scratch, p, n, false);
  pending_len_ = n - used;
  std::memcpy(pending_, p + used, pending_len_);
  chunk = {};
  return scratch;
}

std::string Utf8StreamDecoder::finish() {
  std::string out;
  if (pending_len_ > 0) out.append(kReplacementChar);  // a held prefix is one maximal subpart
  pending_len_ = 0;
  return out;
}

std::size_t encode_utf8(char32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    std::memcpy(out, kReplacementChar.data(), kReplacementChar.size());
    return kReplacementChar.size();
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, encode_utf8(cp, bytes));
}

void append_utf16(std::u16string& out, std::string_view bytes) {
  if (!is_valid_utf8(bytes)) {
    append_utf16(out, utf8_lossy(bytes));
    return;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    char32_t c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c < 0xE0) {
      c = (c & 0x1F) << 6 | (p[1] & 0x3F);
      p += 2;
    } else if (c < 0xF0) {
      c = (c & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
      p += 3;
    } else {
      c = (c & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      p += 4;
    }
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
}

std::size_t count_chars(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
    } else {
      i += step_at(p, n, i).len;
    }
    ++count;
  }
  return count;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (max_bytes >= text.size()) return text.size();
  std::size_t i = max_bytes;
  // A character has at most three continuation bytes; stray ones in invalid text stop the search.
  for (int k = 0; k < 3 && i > 0 && is_continuation(static_cast<unsigned char>(text[i])); ++k) --i;
  return i;
}

std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

bool is_unicode_whitespace(char32_t cp) noexcept {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = whitespace_at(text, i);
    if (len == 0) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Step back to the start of the last character (at most three continuation bytes).
    std::size_t start = end - 1;
    for (int k = 0; k < 3 && start > 0 && is_continuation(static_cast<unsigned char>(text[start])); ++k) --start;
    std::size_t len = whitespace_at(text.substr(0, end), start);
    if (len == 0 || start + len != end) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

}  // namespace tolvo::base
