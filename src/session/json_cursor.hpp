#pragma once
// A forward-only JSON reader that the session document reader drives token by token, so a
// document turns into structs without an intermediate tree. Errors carry the position where
// reading stopped: line from 1, column counted in bytes with 0 right after a line feed. Two
// positions are used: `here` (bytes consumed so far) for problems with what was just read, and
// `next` (one past the byte being looked at) for a byte that cannot start what is expected.

#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo::session::detail {

// A semantic error whose position is settled by the record that encloses it.
struct DeferredError {
  std::string reason;
};

// A JSON number as read: an unsigned or negative integer when it fits, else a float.
struct JsonNumber {
  enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// How a number of an unexpected type is named in messages ("integer `5`", "floating point `1.5`").
std::string describe_number(const JsonNumber& n);

class JsonCursor {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit JsonCursor(std::string_view text) noexcept
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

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
  void rewind(std::size_t offset, std::size_t depth_left) noexcept {
    p_ = begin_ + offset;
    depth_left_ = depth_left;
  }
  std::size_t depth_left() const noexcept { return depth_left_; }

  [[noreturn]] void fail_at(std::string reason, std::size_t offset) const;
  [[noreturn]] void fail_here(std::string reason) const { fail_at(std::move(reason), offset()); }
  [[noreturn]] void fail_next(std::string reason) const;

  // Around an array or object: checks the nesting budget before the opener is eaten.
  void enter();
  void leave() noexcept { ++depth_left_; }

  // With the opening quote next: reads the string's value into out.
  void read_string(std::string& out);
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
  // What a record does with the rest of itself before a deferred error is given its position.
  void settle_after_error_in_object() noexcept;
  void settle_after_error_in_array() noexcept;

  // Reads any value, checking syntax and nesting only.
  void skip_value();
  // Reads any value into a JSON value (objects sorted; a repeated key keeps its last value).
  base::Json read_value();

  // A value of the wrong type is next: reads it (so the position is past it) and fails with
  // "invalid type: <what was found>, expected <expected>".
  [[noreturn]] void fail_invalid_type(std::string_view expected);

 private:
  void read_string_slow(std::string& out, const char* start);
  char32_t read_hex4();
  void skip_string();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_left_ = kMaxDepth;
};

}  // namespace tolvo::session::detail
