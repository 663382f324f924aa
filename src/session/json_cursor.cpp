/*
 * Walks JSON text once from front to back, with p_ as the only reading position, and checks the
 * syntax as it goes. A container follows a fixed order of calls: enter(), eat the opener,
 * next_element() or next_key() until it returns false, then end_array() or end_object(), then
 * leave(). Inside an object each key is read or skipped and expect_colon() called before the
 * value. Strings start on a fast path and move to a slower one when plain copying is not enough.
 * Problems leave as exceptions built in fail_at(), so the code after a check can rely on it. The
 * text is viewed, not copied, and must outlive the cursor.
 */
#include "session/json_cursor.hpp"

#include "base/utf8.hpp"
#include "session/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace tolvo::session::detail {

namespace {

// A one in each byte: multiplying it by a byte value repeats that value in all eight bytes, so one
// subtraction or XOR works on eight characters at once.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether one of eight bytes ends the plain run of a string: '"', '\\', control or non-ASCII.
inline bool string_stop(std::uint64_t w) noexcept {
  // XOR turns a matching byte into zero, and (x - 1) & ~x sets the top bit for zero. A quote gives
  // 0x00, then 0xFF; an 'A' gives 0x41 ^ 0x22 = 0x63, then 0x62 & 0x9C = 0, so it passes. A borrow
  // can mark a neighbour wrongly, but it has to start at a real match, so the yes or no answer
  // stays right.
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return ((((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w) | w) & kHighs) != 0;
}

// Returns the length of the well-formed sequence at p, or 0 when it is malformed or cut off by
// end. Needs p < end. ASCII also gives 0, so callers test for bytes from 0x80 up first.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char b = *p;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    // The narrowed ranges apply to the second byte: after E0 and F0 they reject overlong forms,
    // after ED the surrogates U+D800 to U+DFFF, and after F4 values above U+10FFFF.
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
    // From the third byte on, the full continuation range applies again.
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

// Takes an int so that the -1 peek() gives at the end of input simply counts as no digit.
inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::string describe_number(const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case JsonNumber::Kind::Negative: return "integer `" + std::to_string(n.i) + "`";
    case JsonNumber::Kind::Float: break;
  }
  std::string out = "floating point `";
  append_json_float(out, n.f);
  out.push_back('`');
  return out;
}

void JsonCursor::fail_at(std::string reason, std::size_t offset) const {
  const std::size_t size = static_cast<std::size_t>(end_ - begin_);
  // fail_next() at the end of input asks for one byte past the text; the clamp brings it back to
  // the size and keeps memchr inside the buffer.
  offset = std::min(offset, size);
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (const char* q = begin_; q < begin_ + offset;) {
    const void* nl = std::memchr(q, '\n', static_cast<std::size_t>(begin_ + offset - q));
    if (!nl) break;
    ++line;
    q = static_cast<const char*>(nl) + 1;
    line_start = static_cast<std::size_t>(q - begin_);
  }
  throw base::JsonError(std::move(reason), offset, line, offset - line_start);
}

void JsonCursor::fail_next(std::string reason) const { fail_at(std::move(reason), offset() + 1); }

void JsonCursor::enter() {
  // The counter starts at 128 and failure comes on reaching 0, so 127 nested containers pass and
  // the 128th fails. This also bounds the recursion of skip_value() and read_value(). An exception
  // skips the matching leave(), so a caller that catches one and reads on has to restore the
  // budget, which rewind() can do.
  if (--depth_left_ == 0) fail_next("recursion limit exceeded");
}

// Fast path: a string of printable ASCII without escapes is found first and copied in one assign.
// Anything else goes to read_string_slow() with the start of the plain part, so those bytes are
// not scanned again. out is replaced, not appended to, which lets callers reuse one buffer.
void JsonCursor::read_string(std::string& out) {
  eat();  // the opening quote
  const char* start = p_;
  while (end_ - p_ >= 8) {
    std::uint64_t w;
    // memcpy allows an unaligned read; the loop condition guarantees eight bytes are left.
    std::memcpy(&w, p_, 8);
    if (string_stop(w)) break;
    p_ += 8;
  }
  // Finds the exact stop within the last block, or handles a tail shorter than eight bytes.
  while (p_ < end_) {
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.assign(start, p_);
      ++p_;
      return;
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p_;
  }
  read_string_slow(out, start);
}

// Expects [start, p_) to be plain bytes already checked. From there on, run marks the first byte
// not yet copied: valid text, multi-byte characters included, just stays in the run, and is copied
// when an escape or the closing quote ends it.
void JsonCursor::read_string_slow(std::string& out, const char* start) {
  out.assign(start, p_);
  const auto* uend = reinterpret_cast<const unsigned char*>(end_);
  const char* run = p_;
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      if (string_stop(w)) break;
      p_ += 8;
    }
    if (p_ >= end_) fail_at("EOF while parsing a string", offset());
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      out.append(run, p_);
      ++p_;
      return;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(p_), uend);
      if (len == 0) fail_next("invalid UTF-8");
      p_ += len;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c != '\\') {
      ++p_;
      continue;
    }
    // Copies the text before the backslash; the backslash itself is left out, and run is set again
    // after the escape.
    out.append(run, p_);
    ++p_;
    if (p_ >= end_) fail_here("EOF while parsing a string");
    const char e = *p_++;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = read_hex4();
        // A low half cannot come first; it is valid only as the second escape of a pair, which is
        // read below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ >= end_ || *p_ != '\\') {
            // Steps over the unexpected byte so that the reported position includes it; at the end
            // of input there is nothing to step over.
            if (p_ < end_) ++p_;
            fail_here("unexpected end of hex escape");
          }
          ++p_;
          if (p_ >= end_ || *p_ != 'u') {
            if (p_ < end_) ++p_;
            fail_here("unexpected end of hex escape");
          }
          ++p_;
          const char32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        base::append_utf8(out, cp);
        break;
      }
      default: fail_here("invalid escape");
    }
    // Plain text resumes after the whole escape, which for a surrogate pair is twelve bytes of
    // input.
    run = p_;
  }
}

// Starts just after the 'u' and consumes four digits of either case, so the result is at most
// 0xFFFF. Surrogates are returned as they are for the caller to pair.
char32_t JsonCursor::read_hex4() {
  if (end_ - p_ < 4) {
    // With fewer than four bytes left the error is placed at the end of the input, whatever those
    // bytes are.
    p_ = end_;
    fail_here("EOF while parsing a string");
  }
  char32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    const char h = *p_++;
    int d;
    if (h >= '0' && h <= '9') d = h - '0';
    else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
    else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
    else fail_here("invalid escape");
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

void JsonCursor::skip_string() {
  // Same checks as reading, minus the copy; escapes are rare enough to take the full path.
  eat();
  const auto* uend = reinterpret_cast<const unsigned char*>(end_);
  for (;;) {
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      if (string_stop(w)) break;
      p_ += 8;
    }
    if (p_ >= end_) fail_here("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      std::string scratch;
      // Passing p_ as start means the text already skipped is not copied. The slow reader then
      // checks the rest and consumes the closing quote, so nothing is left to do here.
      read_string_slow(scratch, p_);
      return;
    }
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(p_), uend);
      if (len == 0) fail_next("invalid UTF-8");
      p_ += len;
      continue;
    }
    if (c < 0x20) {
      ++p_;
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    ++p_;
  }
}

// The caller has already matched the first byte, so it is eaten unchecked. A wrong byte is
// consumed before the failure and counts in the position: "nulx" fails at column 4.
void JsonCursor::expect_ident(std::string_view rest) {
  eat();
  for (char expected : rest) {
    if (p_ >= end_) fail_here("EOF while parsing a value");
    if (*p_++ != expected) fail_here("expected ident");
  }
}

// Scans the grammar itself and collects the integer part on the way. A fraction, an exponent or an
// integer part above 64 bits makes the result a float; a plain integer is returned without going
// through double, so its digits stay exact.
JsonNumber JsonCursor::read_number() {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ >= end_) fail_here("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the 1.
    if (is_digit(peek())) fail_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, so nothing wraps. With 1844674407370955161 collected, a next
      // digit 5 gives exactly UINT64_MAX and passes, while a 6 sets overflow. Scanning goes on
      // after that, so the whole number is consumed.
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++p_;
    }
  } else {
    fail_here("invalid number");
  }
  bool is_float = overflow;
  bool negative_exponent = false;
  if (peek() == '.') {
    is_float = true;
    ++p_;
    if (!is_digit(peek())) fail_next(p_ < end_ ? "invalid number" : "EOF while parsing a value");
    while (is_digit(peek())) ++p_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++p_;
    if (peek() == '+' || peek() == '-') {
      negative_exponent = *p_ == '-';
      ++p_;
    }
    if (p_ >= end_) fail_here("EOF while parsing a value");
    if (!is_digit(*p_++)) fail_here("invalid number");
    while (is_digit(peek())) ++p_;
  }
  JsonNumber n;
  if (!is_float) {
    if (!negative) {
      n.kind = JsonNumber::Kind::Unsigned;
      n.u = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      n.kind = JsonNumber::Kind::Float;
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = JsonNumber::Kind::Negative;
      // Negates in unsigned arithmetic, so a magnitude of 2^63 gives INT64_MIN without signed
      // overflow.
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
  }
  n.kind = JsonNumber::Kind::Float;
  double value = 0;
  // Converts from the original text, sign included, since significand lacks the fraction and
  // exponent and stops growing on overflow. When the result is out of range, from_chars leaves
  // value untouched.
  auto res = std::from_chars(start, p_, value);
  if (res.ec == std::errc::result_out_of_range) {
    const bool tiny = negative_exponent || (first == '0' && !overflow);
    if (!tiny) fail_here("number out of range");
    value = negative ? -0.0 : 0.0;
  }
  n.f = value;
  return n;
}

// first must start as true and be kept by the caller for the whole list. It is cleared at the
// first entry, after which a comma is required. In "[1,]" the comma is eaten and the bracket
// behind it reported as a trailing comma; in "[,1]" the comma is taken for the start of an entry,
// and reading that value fails.
bool JsonCursor::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_next("expected `,` or `]`");
    first = false;
  } else {
    fail_next("EOF while parsing a list");
  }
  if (c == ']') fail_next("trailing comma");
  if (c < 0) fail_next("EOF while parsing a value");
  return true;
}

// Works like next_element(), but an entry must start with a quote, so a leading comma fails here
// as a key that is not a string.
bool JsonCursor::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_next("expected `,` or `}`");
    first = false;
  } else {
    fail_next("EOF while parsing an object");
  }
  if (c == '"') return true;
  if (c == '}') fail_next("trailing comma");
  if (c < 0) fail_next("EOF while parsing a value");
  fail_next("key must be a string");
}

void JsonCursor::expect_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return;
  }
  fail_next(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// Once next_element() has returned false, the bracket is next and is simply eaten. The other
// branches serve a caller that stops before that, for example after a fixed number of entries.
void JsonCursor::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    fail_next(peek_ws() == ']' ? "trailing comma" : "trailing characters");
  }
  fail_next(c < 0 ? "EOF while parsing a list" : "trailing characters");
}

void JsonCursor::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') fail_next("trailing comma");
  fail_next(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

// Consumes a closing brace if one is next and otherwise only white space. It raises nothing
// itself, so the pending error stays the one reported; the nesting budget is left alone.
void JsonCursor::settle_after_error_in_object() noexcept {
  if (peek_ws() == '}') eat();
}

void JsonCursor::settle_after_error_in_array() noexcept {
  const int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    // Past a comma the position moves on to the next entry or the end, beyond any white space.
    eat();
    peek_ws();
  }
}

void JsonCursor::skip_value() {
  const int c = peek_ws();
  switch (c) {
    case 'n': expect_ident("ull"); return;
    case 't': expect_ident("rue"); return;
    case 'f': expect_ident("alse"); return;
    case '"': skip_string(); return;
    case '[': {
      enter();
      eat();
      bool first = true;
      while (next_element(first)) skip_value();
      end_array();
      leave();
      return;
    }
    case '{': {
      enter();
      eat();
      bool first = true;
      while (next_key(first)) {
        // next_key() returned true, so a quote is next, as skip_string() requires.
        skip_string();
        expect_colon();
        skip_value();
      }
      end_object();
      leave();
      return;
    }
    default:
      if (c == '-' || is_digit(c)) {
        (void)read_number();
        return;
      }
      fail_next(c < 0 ? "EOF while parsing a value" : "expected value");
  }
}

base::Json JsonCursor::read_value() {
  const int c = peek_ws();
  switch (c) {
    case 'n': expect_ident("ull"); return nullptr;
    case 't': expect_ident("rue"); return true;
    case 'f': expect_ident("alse"); return false;
    case '"': {
      std::string s;
      read_string(s);
      return base::Json(std::move(s));
    }
    case '[': {
      enter();
      eat();
      base::Json arr = base::Json::array();
      bool first = true;
      while (next_element(first)) arr.push_back(read_value());
      end_array();
      leave();
      return arr;
    }
    case '{': {
      enter();
      eat();
      base::Json obj = base::Json::object();
      bool first = true;
      std::string key;
      while (next_key(first)) {
        read_string(key);
        expect_colon();
        // Assigning through the key makes a later duplicate replace the earlier value.
        obj[key] = read_value();
      }
      end_object();
      leave();
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) {
        const JsonNumber n = read_number();
        switch (n.kind) {
          case JsonNumber::Kind::Unsigned: return n.u;
          case JsonNumber::Kind::Negative: return n.i;
          case JsonNumber::Kind::Float: return n.f;
        }
      }
      fail_next(c < 0 ? "EOF while parsing a value" : "expected value");
  }
}

// A malformed scalar fails with its own syntax error before the type message is built. For an
// array or object the opener is only looked at, so the position is just before the bracket.
void JsonCursor::fail_invalid_type(std::string_view expected) {
  const int c = peek_ws();
  std::string found;
  switch (c) {
    case 'n': expect_ident("ull"); found = "null"; break;
    case 't': expect_ident("rue"); found = "boolean `true`"; break;
    case 'f': expect_ident("alse"); found = "boolean `false`"; break;
    case '"': {
      std::string s;
      read_string(s);
      found = "string " + quoted_for_message(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(read_number());
        break;
      }
      fail_next(c < 0 ? "EOF while parsing a value" : "expected value");
  }
  fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

}  // namespace tolvo::session::detail
