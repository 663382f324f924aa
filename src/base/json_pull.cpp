/*
 * Walks JSON text with a single cursor, which the token readers move forward and error reports
 * turn into a line and column. Strings without escapes are taken straight from the text in one
 * run; the others are decoded through a per-thread buffer. Array and object separators are checked
 * by next_element, next_key and expect_colon, on which skip_value, read_value and describe_next
 * build by recursion within the nesting budget. Failures leave by exception with the cursor, and
 * any budget taken by enter, as they stood, so reading on needs rewind to set both again.
 */
#include "base/json_pull.hpp"

#include "base/json_text.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvo::base {

namespace {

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

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out.append(found).append(", expected ").append(expected);
  return out;
}

void JsonPull::fail_at(std::string reason, std::size_t offset) const {
  const std::size_t size = static_cast<std::size_t>(end_ - begin_);
  // fail_next at the end of the text asks for one byte past it, so the offset is held to the
  // text's size.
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
  throw JsonError(std::move(reason), offset, line, offset - line_start);
}

// Checks one run of plain string bytes. On failure the cursor moves to the first byte that is not
// part of a valid sequence, so the error names that byte and not the end of the run.
void JsonPull::check_utf8(const char* from, const char* to) {
  if (utf8_ == TextUtf8::Valid) return;
  const std::string_view run(from, static_cast<std::size_t>(to - from));
  const std::size_t valid = utf8_valid_prefix(run);
  if (valid == run.size()) return;
  p_ = from + valid;
  fail_next("invalid UTF-8");
}

template <detail::Simd S>
void JsonPull::read_string_with(std::string& out) {
  eat();  // the opening quote
  const JsonRun run = scan_json_run<S>(p_, end_);
  if (run.non_ascii) check_utf8(p_, run.end);
  // A run that ends on the quote is the whole value. A backslash, a control byte or the end of the
  // text is left for read_string_rest, which decodes or reports it.
  if (run.end < end_ && *run.end == '"') {
    out.assign(p_, run.end);
    p_ = run.end + 1;
    return;
  }
  const char* const first = p_;
  p_ = run.end;
  read_string_rest<S>(first, out);
}

template <detail::Simd S>
std::string_view JsonPull::read_string_view_with(std::string& scratch) {
  eat();
  const JsonRun run = scan_json_run<S>(p_, end_);
  if (run.non_ascii) check_utf8(p_, run.end);
  if (run.end < end_ && *run.end == '"') {
    // This view borrows from the text being read, so it is valid as long as that text is. The view
    // returned at the end of this method lasts until scratch is changed or destroyed.
    const std::string_view value(p_, static_cast<std::size_t>(run.end - p_));
    p_ = run.end + 1;
    return value;
  }
  const char* const first = p_;
  p_ = run.end;
  read_string_rest<S>(first, scratch);
  return scratch;
}

namespace {

// Where the rest of a string with escapes is decoded before it is appended to its string: one
// area per thread, kept from string to string (up to a size), so that decoding needs neither a
// check of room per piece nor a growing string of its own.
thread_local std::string t_decode_area;
constexpr std::size_t kKeptArea = std::size_t{256} << 10;
// Spare room beyond the first run, so short strings with escapes rarely need the area to grow
// while they are decoded.
constexpr std::size_t kFirstArea = 4096;

// The value of a one-character escape by the character after the backslash; 0 for the others.
constexpr std::array<char, 256> kSimpleEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

}  // namespace

// The cursor is on the byte that ended the string's first run, which starts at `first`: the
// string with its escapes decoded, through the thread's area, into `out` at once. A string dense
// with escapes, as a tool's arguments inside a payload are, so costs no append per piece and
// one allocation.
template <detail::Simd S>
void JsonPull::read_string_rest(const char* first, std::string& out) {
  std::string& area = t_decode_area;
  const auto first_len = static_cast<std::size_t>(p_ - first);
  // The area's size is its usable room, not the length of a string. It is not cut back to each
  // string's length, since resize fills new bytes with zeros and that would be paid again for
  // every string.
  if (area.size() < first_len + kFirstArea) area.resize(first_len + kFirstArea);
  // An area grown for a huge string is not kept, however the string ends.
  struct Trim {
    std::string& area;
    ~Trim() {
      if (area.size() > kKeptArea) area = std::string();
    }
  } trim{area};
  char* d = area.data();
  // The caller has already checked the first run for UTF-8, so it is copied without another look.
  std::memcpy(d, first, first_len);
  d += first_len;
  char* limit = area.data() + area.size();
  // Room for n more bytes at d; the area doubles as it needs.
  auto room = [&](std::size_t n) {
    if (static_cast<std::size_t>(limit - d) >= n) return;
    const auto used = static_cast<std::size_t>(d - area.data());
    // Growing may move the buffer, so d is kept as a count of bytes and both pointers are set
    // again afterwards. Any other pointer into the area would dangle after a call to room.
    area.resize(std::max(area.size() * 2, used + n));
    d = area.data() + used;
    limit = area.data() + area.size();
  };
  const bool check = utf8_ != TextUtf8::Valid;
  // The cursor lives in a local while decoding (stores through `d` could alias the member):
  // every way out and every call that reads it puts it back first.
  const char* s = p_;
  const char* const end = end_;
  const char* run = s;    // where the plain run being read began
  bool run_high = false;  // whether it holds a byte past ASCII
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a block's stops are found at once, and its runs and one-character
    // escapes are decoded from that mask; anything else goes to the byte-wise steps below.
    while (S != detail::Simd::Scalar && end - s >= 32) {
      // Each store writes sixteen bytes even when fewer count, and d is at most 15 past its start
      // when one happens, so 32 bytes cover the block. The 32 input bytes asked for by the loop
      // cover loads from b + pos in the same way.
      room(32);
      const char* const b = s;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      unsigned stops = json_stop_mask(v);
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const auto backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
      unsigned pos = 0;
      bool other = false;  // a stop the block does not handle
      while (stops != 0) {
        const auto k = static_cast<unsigned>(std::countr_zero(stops));
        // For a block starting ab\ncd" the stops are at 2 and 6. The first pass keeps two bytes,
        // adds a line feed and sets pos to 4; the second keeps c and d, then leaves the quote to
        // the byte-wise steps. The surplus bytes of a store are overwritten by what follows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pos)));
        d += k - pos;
        // The mask keeps bits pos to k - 1, the bytes just copied. With pos 4 and k 6 it is 0x30.
        run_high = run_high || (high & ((1u << k) - 1) & (~0u << pos)) != 0;
        // A run may have begun in an earlier block, so it is checked whole once its end is known.
        // Checking block by block would reject a character that crosses a block boundary.
        if (run_high && check) check_utf8(run, b + k);
        run = b + k;
        run_high = false;
        const char simple = (backslashes >> k) & 1 ? kSimpleEscapes[static_cast<unsigned char>(b[k + 1])] : 0;
        if (simple == 0) {
          other = true;
          break;
        }
        *d++ = simple;
        // With a backslash at 15, pos becomes 17 and the next block starts after the escaped
        // character, which is therefore not taken for a stop.
        pos = k + 2;
        run = b + pos;
        if (pos >= 16) break;
        stops &= ~0u << pos;  // the escaped character itself may be a stop
      }
      if (other) {
        s = run;
        break;
      }
      if (pos < 16) {
        // No stops are left, so the block's tail is copied and its run stays open into the next
        // block. run_high carries over for the same reason.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + pos)));
        d += 16 - pos;
        run_high = run_high || (high >> pos) != 0;
        pos = 16;
      }
      s = b + pos;
    }
#endif
    // The rest of the run, then the byte that ends it.
    const JsonRun rest = scan_json_run<S>(s, end);
    const auto n = static_cast<std::size_t>(rest.end - s);
    room(n);
    std::memcpy(d, s, n);
    d += n;
    s = rest.end;
    // The check starts at run and not at s, because the open run may include bytes already copied
    // by the blocks above.
    if ((run_high || rest.non_ascii) && check) check_utf8(run, s);
    if (s >= end) {
      p_ = s;
      fail_here("EOF while parsing a string");
    }
    const auto c = static_cast<unsigned char>(*s);
    if (c == '"') {
      p_ = s + 1;
      // The one copy into out. It happens at the closing quote, so a string that fails part way
      // leaves out as it was.
      out.assign(area.data(), static_cast<std::size_t>(d - area.data()));
      return;
    }
    if (c != '\\') {
      p_ = s + 1;
      fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    room(4);
    // A backslash as the last byte has nothing after it to look up; it goes to read_escape, which
    // reports the end of the text.
    const char simple = end - s >= 2 ? kSimpleEscapes[static_cast<unsigned char>(s[1])] : 0;
    if (simple != 0) {
      *d++ = simple;
      s += 2;
    } else {
      p_ = s;
      d += read_escape(d);
      s = p_;
    }
    // Each run between escapes is checked by itself, so a multi-byte character split by an escape
    // is refused and not joined up in the output.
    run = s;
    run_high = false;
  }
}

// The template bodies are in this source file, so callers elsewhere can link only to the versions
// instantiated here. A new instruction set needs its own pair of lines.
template void JsonPull::read_string_with<detail::Simd::Scalar>(std::string& out);
template void JsonPull::read_string_with<detail::Simd::Sse2>(std::string& out);
template std::string_view JsonPull::read_string_view_with<detail::Simd::Scalar>(std::string& scratch);
template std::string_view JsonPull::read_string_view_with<detail::Simd::Sse2>(std::string& scratch);

std::size_t JsonPull::read_escape(char* out) {
  ++p_;  // the backslash
  if (p_ >= end_) fail_here("EOF while parsing a string");
  const auto e = static_cast<unsigned char>(*p_++);
  if (const char simple = kSimpleEscapes[e]) {
    *out = simple;
    return 1;
  }
  if (e != 'u') fail_here("invalid escape");
  char32_t cp = read_hex4();
  // A low surrogate has no meaning without a high one before it, and encoding it alone would put
  // invalid UTF-8 into the string.
  if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone trailing surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    for (const char expected : {'\\', 'u'}) {
      if (p_ >= end_ || *p_ != expected) {
        // Steps over the wrong byte so that the reported position includes it; at the end of the
        // text there is none to count.
        if (p_ < end_) ++p_;
        fail_here("unexpected end of hex escape");
      }
      ++p_;
    }
    const char32_t low = read_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail_here("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  return encode_utf8(cp, out);
}

char32_t JsonPull::read_hex4() {
  if (end_ - p_ < 4) {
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
    // Digits come most significant first: 00e9 goes 0, 0, 14, then 14 * 16 + 9 = 233.
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

// Does not look at the byte after the word. In nullx the x is refused by whatever reads the next
// separator, or by expect_end.
void JsonPull::expect_ident(std::string_view rest) {
  eat();
  for (char expected : rest) {
    if (p_ >= end_) fail_here("EOF while parsing a value");
    if (*p_++ != expected) fail_here("expected ident");
  }
}

JsonNumber JsonPull::read_number() {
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
    // A leading zero must stand alone before a point or exponent, so 01 fails at the 1.
    if (is_digit(peek())) fail_next("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, as the product itself could wrap. With 1844674407370955161 so
      // far, a 5 still fits and gives the largest 64-bit value, while a 6 overflows.
      if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + digit;
      ++p_;
    }
  } else {
    fail_here("invalid number");
  }
  // An integer too long for 64 bits is still valid JSON; its digits are all consumed above and it
  // becomes a float.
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
      // An integer cannot hold the sign of -0, and values below -2^63 do not fit a signed 64-bit
      // integer, so both become floats.
      n.kind = JsonNumber::Kind::Float;
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = JsonNumber::Kind::Negative;
      // Unsigned subtraction wraps, and the cast turns the result into the negative value: 5 gives
      // -5. It also works for 2^63, whose positive value a signed integer could not hold before
      // negating.
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
  }
  n.kind = JsonNumber::Kind::Float;
  double value = 0;
  // Converts from the original text, sign included, and not from significand, which lacks the
  // fraction and exponent and stops growing on overflow.
  auto res = std::from_chars(start, p_, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small to hold comes out as zero; too large fails.
    const bool tiny = negative_exponent || (first == '0' && !overflow);
    if (!tiny) fail_here("number out of range");
    value = negative ? -0.0 : 0.0;
  }
  n.f = value;
  return n;
}

// The closing bracket is accepted before a comma is looked for, so both [] and [1] end here. In
// [,1] the comma counts as the start of the first element and is refused by the element's own
// reader.
bool JsonPull::next_element(bool& first) {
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
  // Reached with a bracket only after a comma was eaten, since a bracket seen first has already
  // returned false.
  if (c == ']') fail_next("trailing comma");
  if (c < 0) fail_next("EOF while parsing a value");
  return true;
}

bool JsonPull::next_key(bool& first) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (c >= 0) {
    if (!first) fail_next("expected `,` or `}`");
    first = false;
  }
  // Checked after the separator, so one test covers the first key and later ones. What remains is
  // the end of the text, a brace after a comma, or a key that is not a string.
  if (c == '"') return true;
  if (c < 0) fail_next("EOF while parsing an object");
  fail_next(c == '}' ? "trailing comma" : "key must be a string");
}

void JsonPull::expect_colon() {
  const int c = peek_ws();
  if (c == ':') {
    eat();
    return;
  }
  fail_next(c < 0 ? "EOF while parsing an object" : "expected `:`");
}

// After next_element has returned false the bracket is next and the first branch is taken. The
// others serve a caller that stops earlier, for example after a fixed number of elements.
void JsonPull::end_array() {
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

void JsonPull::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    eat();
    return;
  }
  // The comma is not eaten here, unlike in end_array, so the position names the comma and not what
  // follows it.
  if (c == ',') fail_next("trailing comma");
  fail_next(c < 0 ? "EOF while parsing an object" : "trailing characters");
}

// Never fails, so the problem already being reported is not replaced by a second one. Anything but
// a closing brace stays unread.
void JsonPull::settle_after_error_in_object() noexcept {
  if (peek_ws() == '}') eat();
}

void JsonPull::settle_after_error_in_array() noexcept {
  const int c = peek_ws();
  if (c == ']') {
    eat();
  } else if (c == ',') {
    // Moves past the comma and the white space after it, to where the next element would start: in
    // [1, 2] after the 1, the offset becomes 4.
    eat();
    peek_ws();
  }
}

void JsonPull::skip_value() {
  const int c = peek_ws();
  switch (c) {
    case 'n': expect_ident("ull"); return;
    case 't': expect_ident("rue"); return;
    case 'f': expect_ident("alse"); return;
    case '"': {
      // Filled only when the string has escapes; the string is still checked in full, since the
      // closing quote cannot be found otherwise.
      std::string scratch;
      (void)read_string_view(scratch);
      return;
    }
    case '[': read_elements([this] { skip_value(); }); return;
    // Recursion goes through read_members and read_elements, whose enter call limits the depth of
    // the call stack as well as that of the document.
    case '{': read_members([this](std::string_view) { skip_value(); }); return;
    default:
      if (c == '-' || is_digit(c)) {
        (void)read_number();
        return;
      }
      fail_next(c < 0 ? "EOF while parsing a value" : "expected value");
  }
}

Json JsonPull::read_value() {
  const int c = peek_ws();
  switch (c) {
    case 'n': expect_ident("ull"); return nullptr;
    case 't': expect_ident("rue"); return true;
    case 'f': expect_ident("alse"); return false;
    case '"': {
      std::string s;
      read_string(s);
      return Json(std::move(s));
    }
    case '[': {
      Json arr = Json::array();
      read_elements([&] { arr.push_back(read_value()); });
      return arr;
    }
    case '{': {
      Json obj = Json::object();
      read_members([&](std::string_view key) {
        // The key may point into the scratch of the enclosing read_members call. Nested objects
        // have a scratch of their own, so it is still intact after the value is read.
        Json value = read_value();
        obj[std::string(key)] = std::move(value);
      });
      return obj;
    }
    default:
      if (c == '-' || is_digit(c)) {
        const JsonNumber n = read_number();
        switch (n.kind) {
          // Returning each member by its own type keeps the distinction between unsigned, negative
          // and float in the Json value.
          case JsonNumber::Kind::Unsigned: return n.u;
          case JsonNumber::Kind::Negative: return n.i;
          case JsonNumber::Kind::Float: return n.f;
        }
      }
      fail_next(c < 0 ? "EOF while parsing a value" : "expected value");
  }
}

void JsonPull::expect_end() {
  if (peek_ws() >= 0) fail_next("trailing characters");
}

std::string JsonPull::describe_next(bool skip_containers) {
  const int c = peek_ws();
  switch (c) {
    case 'n': expect_ident("ull"); return "null";
    case 't': expect_ident("rue"); return "boolean `true`";
    case 'f': expect_ident("alse"); return "boolean `false`";
    case '"': {
      std::string s;
      read_string(s);
      return "string " + quoted_for_message(s);
    }
    case '[':
    case '{':
      // When not skipped, the opener stays unread, which is what lets fail_invalid_type report the
      // start of the container.
      if (skip_containers) skip_value();
      return c == '[' ? "sequence" : "map";
    default:
      if (c == '-' || is_digit(c)) return describe_number(read_number());
      fail_next(c < 0 ? "EOF while parsing a value" : "expected value");
  }
}

std::string JsonPull::skip_and_describe() { return describe_next(true); }

void JsonPull::fail_invalid_type(std::string_view expected) {
  // Reads a scalar past its end before the position is taken. A malformed scalar throws its own
  // syntax error here, so the type complaint is made only about a value that could be read.
  const std::string found = describe_next(false);
  fail_here(invalid_type(found, expected));
}

Json pull_json(std::string_view text, TextUtf8 utf8) {
  JsonPull reader(text, utf8);
  Json value = reader.read_value();
  // Without this, text such as 1 2 would be accepted as 1.
  reader.expect_end();
  return value;
}

}  // namespace tolvo::base
