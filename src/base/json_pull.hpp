#pragma once
// A forward-only JSON reader that callers drive token by token, so a reply payload or a stored
// document turns straight into their own records without an intermediate tree; it can also build
// a whole Json value where one is wanted.
//
// Errors are JsonError with "<reason> at line L column C": line from 1, column counted in bytes
// with 0 right after a line feed. Two positions are used: `here` (bytes consumed so far) for a
// problem with what was just read, and `next` (one past the byte being looked at) for a byte that
// cannot start what is expected. Strings must be valid UTF-8; escapes are decoded, surrogate pairs
// included. Nesting is bounded: an array or object that would use up kMaxDepth levels fails with
// "recursion limit exceeded".

#include "base/json.hpp"
#include "base/text_simd.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo::base {

// A JSON number as read: an unsigned or negative integer when it fits, else a float ("-0" is the
// float -0.0, so its sign survives).
struct JsonNumber {
  enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// How a number is named in messages: "integer `5`", "integer `-5`", "floating point `1.5`".
std::string describe_number(const JsonNumber& n);
// "invalid type: <found>, expected <expected>".
std::string invalid_type(std::string_view found, std::string_view expected);

// Whether a text is known to be valid UTF-8 already (a reply's text, which came out of
// Utf8StreamDecoder): its strings are then not checked for it a second time.
enum class TextUtf8 { Unchecked, Valid };

class JsonPull {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit JsonPull(std::string_view text, TextUtf8 utf8 = TextUtf8::Unchecked) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), utf8_(utf8) {}

  TextUtf8 text_utf8() const noexcept { return utf8_; }

  // Skips white space; the next byte, or -1 at the end.
  int peek_ws() noexcept {
    while (p_ < end_) {
      const char c = *p_;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++p_;
    }
    return -1;
  }
  int peek() const noexcept { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
  void eat() noexcept { ++p_; }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  // A piece of the text being read, by offsets (for a value kept to be read again later).
  std::string_view slice(std::size_t from, std::size_t to) const noexcept {
    return std::string_view(begin_ + from, to - from);
  }
  void rewind(std::size_t offset, std::size_t depth_left) noexcept {
    p_ = begin_ + offset;
    depth_left_ = depth_left;
  }
  std::size_t depth_left() const noexcept { return depth_left_; }

  [[noreturn]] void fail_at(std::string reason, std::size_t offset) const;
  [[noreturn]] void fail_here(std::string reason) const { fail_at(std::move(reason), offset()); }
  [[noreturn]] void fail_next(std::string reason) const { fail_at(std::move(reason), offset() + 1); }

  // Around an array or object: checks the nesting budget before the opener is eaten.
  void enter() {
    if (--depth_left_ == 0) fail_next("recursion limit exceeded");
  }
  void leave() noexcept { ++depth_left_; }

  // With the opening quote next: reads the string's value into out.
  void read_string(std::string& out) { read_string_with<detail::kBuiltSimd>(out); }
  // The same without a copy where the string holds no escape: the view points into the text,
  // else into scratch.
  std::string_view read_string_view(std::string& scratch) {
    return read_string_view_with<detail::kBuiltSimd>(scratch);
  }
  // The two through the string routines of one instruction set (tests run each).
  template <detail::Simd S>
  void read_string_with(std::string& out);
  template <detail::Simd S>
  std::string_view read_string_view_with(std::string& scratch);
  // Reads "null", "true" or "false" past its first byte, which is next.
  void expect_ident(std::string_view rest_after_first);
  // With '-' or a digit next.
  JsonNumber read_number();

  // The separators between entries. `first` tracks whether an entry was read already.
  // Return false at the closing bracket (not eaten); otherwise the next entry starts at peek().
  bool next_element(bool& first);
  bool next_key(bool& first);  // on true a '"' is next
  void expect_colon();
  // The closing brackets after the last entry, with the usual complaints about what else is there.
  void end_array();
  void end_object();
  // Where a record that gave up part way through stands before its problem is given a position.
  void settle_after_error_in_object() noexcept;
  void settle_after_error_in_array() noexcept;

  // With '{' next: calls member(key) once per member, the reader on its value, which member must
  // consume. The key may point into the text or into a buffer of this call.
  template <class Member>
  void read_members(Member&& member) {
    enter();
    eat();
    bool first = true;
    std::string scratch;
    while (next_key(first)) {
      const std::string_view key = read_string_view(scratch);
      expect_colon();
      member(key);
    }
    end_object();
    leave();
  }
  // With '[' next: calls element() once per element, which must consume it.
  template <class Element>
  void read_elements(Element&& element) {
    enter();
    eat();
    bool first = true;
    while (next_element(first)) element();
    end_array();
    leave();
  }

  // Reads any value, checking syntax and nesting only.
  void skip_value();
  // Reads any value into a JSON value (objects sorted; a repeated key keeps its last value).
  Json read_value();
  // Only white space may be left ("trailing characters").
  void expect_end();

  // Reads the next value whole (arrays and objects are checked and skipped) and names it as
  // messages do: "null", "boolean `true`", "integer `5`", "string \"x\"", "sequence", "map".
  std::string skip_and_describe();
  // A value of the wrong type is next: fails with "invalid type: <what was found>, expected
  // <expected>", positioned past a scalar, or at the start of an array or object.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

 private:
  std::string describe_next(bool skip_containers);
  void check_utf8(const char* from, const char* to);
  template <detail::Simd S>
  void read_string_rest(const char* first, std::string& out);
  // Reads the escape at the cursor into out (room for four bytes); returns the bytes written.
  std::size_t read_escape(char* out);
  char32_t read_hex4();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_left_ = kMaxDepth;
  TextUtf8 utf8_;
};

// Exactly one value, white space around it allowed, with this reader's messages.
Json pull_json(std::string_view text, TextUtf8 utf8 = TextUtf8::Unchecked);

}  // namespace tolvo::base
