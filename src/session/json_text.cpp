/*
 * Produces the text forms of strings and doubles, for JSON output and for error messages. Strings
 * are scanned for bytes that need changing, and the stretches between them are copied whole.
 * Floats get their shortest digits from to_chars, and the code here only decides where the point,
 * padding zeros or exponent go. The two append functions add to the caller's buffer and leave what
 * it already holds in place. No state is kept between calls.
 */
#include "session/json_text.hpp"

#include "base/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tolvo::session::detail {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when one of the eight bytes needs a closer look: '"', '\\', a control character or a
// non-ASCII byte. Exact about whether such a byte exists (which byte it is comes after).
inline bool needs_attention(std::uint64_t w) noexcept {
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  const std::uint64_t zero_q = (q - kOnes) & ~q;
  const std::uint64_t zero_b = (b - kOnes) & ~b;
  // A byte under 0x20 wraps when 0x20 is taken from it, which sets its top bit: 0x0A gives 0xEA.
  // Bytes that had the bit already are masked out here and caught by the plain w term below.
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((zero_q | zero_b | below_space | w) & kHighs) != 0;
}

// Length of the valid UTF-8 sequence starting at p (whose first byte is >= 0x80), or 0.
inline std::size_t valid_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char b = *p;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (p[k] < lo || p[k] > hi) return 0;
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

// Valid multi-byte characters and 0x7F stay in the pending run and are copied unchanged. An escape
// or a malformed byte first flushes that run, then writes its replacement and starts a new run
// behind it.
void append_json_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;  // start of the bytes not yet copied
  out.push_back('"');
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (needs_attention(w)) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t len = valid_sequence(p, end)) {
        p += len;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      // Let the shared decoder decide how much of the bad run makes one replacement character.
      const auto* bad_end = p + 1;
      while (bad_end < end && *bad_end >= 0x80 && valid_sequence(bad_end, end) == 0) ++bad_end;
      // The bad stretch ends at the first ASCII byte or at the start of a valid sequence, so good
      // text after it survives. In 'a', 0xFF, 'b' only the 0xFF is passed on.
      out += base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(p),
                                               static_cast<std::size_t>(bad_end - p)));
      // Moving run as well as p keeps the malformed bytes from being copied later.
      p = run = bad_end;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
    run = ++p;
  }
  // Copies what follows the last escape, or the entire string if nothing needed changing.
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out.push_back('"');
}

void append_json_float(std::string& out, double value) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // double, independent of locale. That is at most 24 characters, so buf is large enough.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // sci is "d[.ddd]e[+-]XX": collect the significant digits and the decimal exponent.
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits.push_back(ch);
  }
  int sci_exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // to_chars writes "e+07", but from_chars does not accept a plus sign and would leave sci_exp at
  // 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), sci_exp);
  const int n = static_cast<int>(digits.size());
  // For 1.5e-7 the digits are "15", so n = 2, k = -7 - 2 + 1 = -8 and kk = -6.
  const int k = sci_exp - n + 1;  // value = digits x 10^k
  const int kk = n + k;           // 10^(kk-1) <= value < 10^kk
  // Whole numbers of up to 16 digits: 1200 has digits "12", k = 2 and kk = 4, giving "12", "00"
  // and ".0". 1e16 has kk = 17 and is printed with an exponent.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: "125" with kk = 2 gives 12.5.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Up to four zeros after the point: 0.00012 has kk = -3 and gets three, while 1e-6 has kk = -5
    // and takes the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tolvo::session::detail
