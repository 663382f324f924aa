#pragma once
// A small pull reader for the JSON payloads of reply streams. It reads straight into the
// decoders' records (no intermediate document), reports the same "<reason> at line L column C"
// texts as base::parse_json (it throws base::JsonError), and can also build a whole base::Json
// value, which the tool-input assembly uses.
//
// Limits: nesting depth 128 (an array or object that would use up the budget fails with
// "recursion limit exceeded"), exactly one value per text.

#include "base/json.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tolvo::llm::wire {

// The kinds of value the records tell apart.
enum class ValueKind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

// A value read whole, or (for arrays and objects) skipped after validation.
struct Scalar {
  ValueKind kind = ValueKind::Null;
  bool boolean = false;
  std::uint64_t magnitude = 0;  // Unsigned: the value; Negative: its absolute value
  double number = 0.0;          // Float
  std::string text;             // String

  // How an unexpected value is named in "invalid type: ..." texts.
  std::string describe() const;
};

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }
  // A piece of the text being read, by offsets.
  std::string_view slice(std::size_t from, std::size_t to) const {
    return std::string_view(begin_ + from, to - from);
  }
  bool at_end() const { return p_ >= end_; }
  char peek() const { return *p_; }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Skips white space and fails with "EOF while parsing a value" at the end of the text.
  char peek_value() {
    skip_ws();
    if (p_ >= end_) fail("EOF while parsing a value");
    return *p_;
  }

  // Reads the string at the cursor (its opening quote) into `out`.
  void read_string(std::string& out);

  // Object iteration. begin_object consumes the '{' and reports whether a member follows;
  // key() reads a member name and its colon; next_member() consumes ',' or '}'.
  bool begin_object();
  std::string_view key(std::string& scratch);
  bool next_member();
  bool begin_array();
  bool next_element();

  // Reads a value of any kind; arrays and objects are validated and skipped.
  Scalar read_scalar();
  // Validates and skips a value.
  void skip_value();
  // Reads a whole value as a document.
  base::Json read_json();

  // Fails unless only white space is left ("trailing characters").
  void expect_end();

  [[noreturn]] void fail(std::string reason) const { fail_at(std::move(reason), consumed()); }
  [[noreturn]] void fail_at(std::string reason, std::size_t consumed) const;

 private:
  void enter();
  void leave() { --depth_; }
  void read_number(Scalar& out);
  void skip_string();
  void read_literal(const char* word, std::size_t n);
  // Appends the escape after a backslash (the cursor on the backslash) to out.
  void read_escape(std::string& out);
  std::uint32_t read_hex4();

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
};

// Parses one whole document (white space around it allowed).
base::Json parse_document(std::string_view text);

}  // namespace tolvo::llm::wire
