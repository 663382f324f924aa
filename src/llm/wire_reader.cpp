/*
 * Walks JSON text with one cursor, p_, that only moves forward, and throws base::JsonError at the
 * first fault. A caller opens a container with begin_object or begin_array, reads a member or
 * element, and repeats while next_member or next_element returns true. A false from any of these
 * means the closing bracket is consumed and the nesting level given back. skip_value and read_json
 * drive the same calls recursively, so the depth limit in enter also bounds their stack use. After
 * a throw the cursor and depth stay where they were, so the Reader is not to be used further.
 */
#include "llm/wire_reader.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace tolvo::llm::wire {

namespace {

constexpr std::size_t kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// First byte that ends a plain run inside a string: a quote, a backslash or a control byte.
inline const char* scan_plain(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t x;
      std::memcpy(&x, p, 8);
      // XOR turns a matching byte into 0, and (0 - 1) & ~0 has its high bit set; 'a' against a
      // quote gives 0x43, and 0x42 & 0xBC has it clear. The third term flags bytes below 0x20 the
      // same way, while ~x keeps bytes from 0x80 up, the parts of UTF-8 sequences, unflagged.
      const std::uint64_t q = x ^ (kOnes * '"');
      const std::uint64_t b = x ^ (kOnes * '\\');
      // Each term flags its first matching byte exactly; later flags may be spurious.
      const std::uint64_t hit =
          (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((x - kOnes * 0x20) & ~x)) & kHigh;
      // Borrows spoil only bytes above a true match, and in little-endian order the lowest flag is
      // the earliest byte, hence the endian test. A first match in byte 2 sets bit 23: 23 trailing
      // zeros, and 23 >> 3 = 2.
      if (hit) return p + (std::countr_zero(hit) >> 3);
      p += 8;
    }
  }
  while (p < end) {
    // Without the cast, a signed char from 0x80 up would be negative, pass for a control byte and
    // end the run.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return p;
}

// Surrogates are not checked here; read_escape rejects them first. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The shortest form of 1.0 is "1", so ".0" is added to keep it from reading like an integer. The
// 'n' in the search set leaves "inf" and "nan" as they are.
std::string format_float(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 0xF];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string Scalar::describe() const {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return boolean ? "boolean `true`" : "boolean `false`";
    case ValueKind::Unsigned: return "integer `" + std::to_string(magnitude) + "`";
    case ValueKind::Negative: return "integer `-" + std::to_string(magnitude) + "`";
    case ValueKind::Float: return "floating point `" + format_float(number) + "`";
    case ValueKind::String: return "string " + debug_quoted(text);
    case ValueKind::Array: return "sequence";
    case ValueKind::Object: return "map";
  }
  return "value";
}

void Reader::fail_at(std::string reason, std::size_t consumed) const {
  const std::size_t total = static_cast<std::size_t>(end_ - begin_);
  if (consumed > total) consumed = total;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (begin_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  throw base::JsonError(std::move(reason), consumed, line, consumed - line_start);
}

// The level is counted before the test, so 127 nested containers pass and the 128th fails.
void Reader::enter() {
  if (++depth_ >= kMaxDepth) fail("recursion limit exceeded");
}

std::uint32_t Reader::read_hex4() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p_ >= end_) fail("EOF while parsing a string");
    const char c = *p_++;
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else fail("invalid escape");
  }
  return v;
}

void Reader::read_escape(std::string& out) {
  ++p_;  // the backslash
  if (p_ >= end_) fail("EOF while parsing a string");
  const char c = *p_++;
  switch (c) {
    case '"': out += '"'; return;
    case '\\': out += '\\'; return;
    case '/': out += '/'; return;
    case 'b': out += '\b'; return;
    case 'f': out += '\f'; return;
    case 'n': out += '\n'; return;
    case 'r': out += '\r'; return;
    case 't': out += '\t'; return;
    case 'u': {
      std::uint32_t cp = read_hex4();
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end_ - p_ < 2) fail("EOF while parsing a string");
        if (p_[0] != '\\' || p_[1] != 'u') fail("lone leading surrogate in hex escape");
        p_ += 2;
        const std::uint32_t low = read_hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
        fail("lone trailing surrogate in hex escape");
      }
      append_utf8(out, cp);
      return;
    }
    default: fail("invalid escape");
  }
}

// Copies plain runs whole and decodes the escapes between them, replacing what out held. The
// cursor must be on the opening quote, which is not checked.
void Reader::read_string(std::string& out) {
  out.clear();
  ++p_;  // opening quote
  for (;;) {
    const char* stop = scan_plain(p_, end_);
    out.append(p_, static_cast<std::size_t>(stop - p_));
    p_ = stop;
    if (p_ >= end_) fail("EOF while parsing a string");
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      read_escape(out);
      continue;
    }
    // scan_plain stops inside the text only at a quote, a backslash or a control byte, so with the
    // first two handled this is a control byte.
    ++p_;
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

void Reader::skip_string() {
  ++p_;
  std::string sink;
  for (;;) {
    p_ = scan_plain(p_, end_);
    if (p_ >= end_) fail("EOF while parsing a string");
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return;
    }
    if (c == '\\') {
      // Escapes are decoded even though the result is dropped, so that a skipped string fails on
      // the same bad escapes as one that is read.
      sink.clear();
      read_escape(sink);
      continue;
    }
    ++p_;
    fail("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

bool Reader::begin_object() {
  ++p_;
  enter();
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing an object");
  if (*p_ == '}') {
    ++p_;
    // The empty object ends here, so the caller must not call next_member after a false.
    leave();
    return false;
  }
  return true;
}

// A name without escapes is returned as a view into the text itself; any other is decoded into
// scratch. The view therefore holds only while both the text and scratch stay unchanged.
std::string_view Reader::key(std::string& scratch) {
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing an object");
  if (*p_ != '"') fail("key must be a string");
  std::string_view name;
  const char* stop = scan_plain(p_ + 1, end_);
  if (stop < end_ && *stop == '"') {
    name = std::string_view(p_ + 1, static_cast<std::size_t>(stop - p_ - 1));
    p_ = stop + 1;
  } else {
    read_string(scratch);
    name = scratch;
  }
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing an object");
  if (*p_ != ':') fail("expected `:`");
  ++p_;
  return name;
}

bool Reader::next_member() {
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing an object");
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    // A comma at the very end of the text still returns true; the read of the next member then
    // reports the EOF.
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      fail("trailing comma");
    }
    return true;
  }
  if (*p_ == '}') {
    ++p_;
    leave();
    return false;
  }
  fail("expected `,` or `}`");
}

bool Reader::begin_array() {
  ++p_;
  enter();
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing a list");
  if (*p_ == ']') {
    ++p_;
    leave();
    return false;
  }
  return true;
}

bool Reader::next_element() {
  skip_ws();
  if (p_ >= end_) fail("EOF while parsing a list");
  if (*p_ == ',') {
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      fail("trailing comma");
    }
    return true;
  }
  if (*p_ == ']') {
    ++p_;
    leave();
    return false;
  }
  fail("expected `,` or `]`");
}

// Only the word itself is matched: for "truex" the cursor stops on the x, which the caller's next
// step has to reject.
void Reader::read_literal(const char* word, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p_ >= end_) fail("EOF while parsing a value");
    if (*p_ != word[i]) {
      ++p_;
      fail("expected ident");
    }
    ++p_;
  }
}

void Reader::read_number(Scalar& out) {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
    if (p_ >= end_) fail("EOF while parsing a value");
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero stands alone: "01" reads as 0 with the cursor left on the 1.
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_)) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, so nothing wraps: after 1844674407370955161 a 5 still fits and a
      // 6 does not. The flag stays set and the remaining digits are still consumed, as the float
      // conversion below rereads the whole text.
      if (magnitude > (UINT64_MAX - d) / 10) overflow = true;
      else magnitude = magnitude * 10 + d;
      ++p_;
    }
  } else {
    ++p_;
    fail("invalid number");
  }
  bool is_float = false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_) fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_) fail("EOF while parsing a value");
    if (!is_digit(*p_)) {
      ++p_;
      fail("invalid number");
    }
    while (p_ < end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  constexpr std::uint64_t kMaxNegative = std::uint64_t{1} << 63;
  // Integers outside the 64-bit ranges become floats instead of failing: -9223372036854775808
  // stays an integer, one less does not.
  if (!is_float && !overflow && (!negative || magnitude <= kMaxNegative)) {
    out.kind = negative ? ValueKind::Negative : ValueKind::Unsigned;
    out.magnitude = magnitude;
    return;
  }
  out.kind = ValueKind::Float;
  double v = 0.0;
  auto res = std::from_chars(start, p_, v);
  if (res.ec != std::errc()) {
    // Out of range: decide between underflow (zero) and overflow with strtod.
    std::string copy(start, p_);
    // strtod needs a terminated string, which the text being read does not promise.
    v = std::strtod(copy.c_str(), nullptr);
  }
  if (std::isinf(v)) fail("number out of range");
  out.number = v;
}

Scalar Reader::read_scalar() {
  Scalar s;
  const char c = peek_value();
  switch (c) {
    case '"':
      s.kind = ValueKind::String;
      read_string(s.text);
      return s;
    case '{':
    case '[':
      s.kind = c == '{' ? ValueKind::Object : ValueKind::Array;
      // peek_value left the cursor on the bracket, so skip_value sees it again. It comes back to
      // read_scalar only for numbers and literals, so the two cannot call each other endlessly.
      skip_value();
      return s;
    case 't':
      read_literal("true", 4);
      s.kind = ValueKind::Bool;
      s.boolean = true;
      return s;
    case 'f':
      read_literal("false", 5);
      s.kind = ValueKind::Bool;
      return s;
    case 'n':
      read_literal("null", 4);
      return s;
    default:
      if (c == '-' || is_digit(c)) {
        read_number(s);
        return s;
      }
      ++p_;
      fail("expected value");
  }
}

void Reader::skip_value() {
  const char c = peek_value();
  if (c == '"') {
    skip_string();
  } else if (c == '{') {
    if (begin_object()) {
      // The checks of key() are repeated here with skip_string, as no name has to be kept.
      do {
        skip_ws();
        if (p_ >= end_) fail("EOF while parsing an object");
        if (*p_ != '"') fail("key must be a string");
        skip_string();
        skip_ws();
        if (p_ >= end_) fail("EOF while parsing an object");
        if (*p_ != ':') fail("expected `:`");
        ++p_;
        skip_value();
      } while (next_member());
    }
  } else if (c == '[') {
    if (begin_array()) {
      do skip_value();
      while (next_element());
    }
  } else {
    (void)read_scalar();
  }
}

base::Json Reader::read_json() {
  const char c = peek_value();
  if (c == '{') {
    base::Json obj = base::Json::object();
    if (begin_object()) {
      std::string scratch;
      do {
        std::string name(key(scratch));
        base::Json value = read_json();
        obj[std::move(name)] = std::move(value);  // a repeated key keeps its last value
      } while (next_member());
    }
    return obj;
  }
  if (c == '[') {
    base::Json arr = base::Json::array();
    if (begin_array()) {
      do arr.push_back(read_json());
      while (next_element());
    }
    return arr;
  }
  Scalar s = read_scalar();
  switch (s.kind) {
    case ValueKind::Null: return nullptr;
    case ValueKind::Bool: return s.boolean;
    case ValueKind::Unsigned: return s.magnitude;
    // Unsigned negation wraps, so a magnitude of 2^63 becomes the smallest int64, which negating a
    // signed value could not produce. A magnitude of 5 gives -5.
    case ValueKind::Negative: return static_cast<std::int64_t>(0 - s.magnitude);
    case ValueKind::Float: return s.number;
    case ValueKind::String: return std::move(s.text);
    default: return nullptr;  // arrays and objects are handled above
  }
}

void Reader::expect_end() {
  skip_ws();
  // The 1 counts the first extra byte: "{} x" is reported at column 4.
  if (p_ < end_) fail_at("trailing characters", consumed() + 1);
}

base::Json parse_document(std::string_view text) {
  Reader r(text);
  base::Json value = r.read_json();
  r.expect_end();
  return value;
}

}  // namespace tolvo::llm::wire
