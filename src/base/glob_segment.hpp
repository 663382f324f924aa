#pragma once
// One path component's glob pattern and its matcher (shared by the file-name globs, the ignore
// rules and the shell's pathname expansion).
//
// Syntax: "?" one character, "*" any run of characters, "[abc]", "[a-z]", "[!a]" / "[^a]" and
// POSIX classes such as "[[:digit:]]", a backslash takes the next character literally.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::base {

class GlobError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One component's pattern (no "/" inside).
class GlobSegment {
 public:
  // utf8: "?" and classes take whole UTF-8 characters (file-name globs); otherwise single bytes
  // (ignore rules, as git matches them). Throws GlobError on a trailing backslash, an
  // equivalence class, a collating symbol, a range bounded by a class, or an unclosed class
  // (unless `unclosed_is_literal`: such a "[" then matches itself, as in the shell); `offset` is
  // added to the position the message names.
  static GlobSegment compile(std::string_view text, bool utf8, std::size_t offset = 0, bool unclosed_is_literal = false);

  bool matches(std::string_view name) const;

  // True when the pattern has no wildcard; literal() is then the unescaped text.
  bool is_literal() const { return kind_ == Kind::Literal; }
  const std::string& literal() const { return lit_; }

 private:
  enum class Kind : std::uint8_t { Literal, AnyText, Prefix, Suffix, Contains, General };
  enum class Op : std::uint8_t { Byte, AnyChar, Star, Class };
  struct Token {
    Op op;
    unsigned char byte = 0;
    std::uint32_t cls = 0;  // index into classes_
  };
  struct Class {
    bool negated = false;
    std::uint64_t ascii[2] = {0, 0};  // code points below 128
    std::vector<std::pair<char32_t, char32_t>> ranges;  // the rest (and bytes >= 128 in byte mode)
    bool contains(char32_t c) const;
  };

  bool match_general(std::string_view name) const;

  Kind kind_ = Kind::Literal;
  bool utf8_ = false;
  std::string lit_;
  std::vector<Token> tokens_;
  std::vector<Class> classes_;
};

}  // namespace tolvo::base
