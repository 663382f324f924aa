/*
 * Turns one path component's wildcard pattern into tokens and tests names against it. compile
 * reads the text left to right, then picks a kind: text without wildcards, or plain bytes with
 * stars only at the ends, becomes a string comparison, and the rest keeps its tokens for
 * match_general. matches only switches on that kind. Both sides cut characters with the same UTF-8
 * helpers, so "?" and classes see the name as the pattern was read.
 */
#include "base/glob_segment.hpp"

#include <algorithm>
#include <cctype>

namespace tolvo::base {
namespace {

// Length of the UTF-8 character at s (1 for a stray byte), never past the end.
std::size_t char_len(std::string_view s, std::size_t i) {
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so two bytes. A continuation
  // byte fits no case and counts as one.
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A character cut off by the end counts as a single byte, so callers move on by at least one and
  // stay inside the text.
  if (i + len > s.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

// len must come from char_len at the same position. For C3 A9 the lead gives 3, and 3 << 6 | 0x29
// is 0xE9. A stray byte decodes to its own value.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (len == 1) return c;
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

struct PosixClass {
  std::string_view name;
  bool (*test)(int);
};

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// compile runs these tests for codes 0 to 127 only and stores the results as bits, so a later
// locale change does not alter a compiled pattern.
constexpr PosixClass kPosixClasses[] = {
    {"alnum", [](int c) { return std::isalnum(c) != 0; }},
    {"alpha", [](int c) { return std::isalpha(c) != 0; }},
    {"blank", is_blank},
    {"cntrl", [](int c) { return std::iscntrl(c) != 0; }},
    {"digit", [](int c) { return c >= '0' && c <= '9'; }},
    {"graph", [](int c) { return std::isgraph(c) != 0; }},
    {"lower", [](int c) { return c >= 'a' && c <= 'z'; }},
    {"print", [](int c) { return std::isprint(c) != 0; }},
    {"punct", [](int c) { return std::ispunct(c) != 0; }},
    {"space", [](int c) { return std::isspace(c) != 0; }},
    {"upper", [](int c) { return c >= 'A' && c <= 'Z'; }},
    {"xdigit", [](int c) { return std::isxdigit(c) != 0; }},
};

// With unclosed_is_literal set, the ninth unclosed "[" of a pattern still throws.
constexpr int kMaxUnclosedClasses = 8;

[[noreturn]] void syntax_error(std::size_t pos, std::string_view what) {
  throw GlobError("Pattern syntax error near position " + std::to_string(pos) + ": " + std::string(what));
}

}  // namespace

// Codes below 128 are one bit lookup ('a' is 97: word 1, bit 33); the others scan the ranges.
bool GlobSegment::Class::contains(char32_t c) const {
  bool in = false;
  if (c < 128) {
    in = (ascii[c >> 6] >> (c & 63)) & 1;
  } else {
    for (auto [lo, hi] : ranges) {
      if (c >= lo && c <= hi) {
        in = true;
        break;
      }
    }
  }
  // Negation comes last, so a negated class with no members matches any character.
  return in != negated;
}

GlobSegment GlobSegment::compile(std::string_view text, bool utf8, std::size_t offset, bool unclosed_is_literal) {
  GlobSegment seg;
  seg.utf8_ = utf8;
  bool wild = false;
  std::string literal;
  // Bytes go to both the tokens and the literal, because only the end of the text shows whether a
  // wildcard occurs. A multi-byte character becomes several Byte tokens.
  auto add_byte = [&](unsigned char b) {
    seg.tokens_.push_back(Token{Op::Byte, b, 0});
    literal.push_back(static_cast<char>(b));
  };
  auto read_char = [&](std::size_t& i) -> char32_t {
    std::size_t len = utf8 ? char_len(text, i) : 1;
    char32_t c = utf8 ? decode_at(text, i, len) : static_cast<unsigned char>(text[i]);
    i += len;
    return c;
  };

  std::size_t i = 0;
  int unclosed = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 >= text.size()) syntax_error(offset + i, "dangling escape");
      // Only the first byte of an escaped multi-byte character is taken here; the others are never
      // special and follow as plain bytes.
      add_byte(static_cast<unsigned char>(text[i + 1]));
      i += 2;
    } else if (c == '?') {
      wild = true;
      seg.tokens_.push_back(Token{Op::AnyChar});
      ++i;
    } else if (c == '*') {
      wild = true;
      // A run of stars becomes one token, so "a**b" compiles like "a*b" and the shape tests below
      // see at most one star at either end.
      if (seg.tokens_.empty() || seg.tokens_.back().op != Op::Star) seg.tokens_.push_back(Token{Op::Star});
      ++i;
    } else if (c == '[') {
      std::size_t start = i;
      ++i;
      Class cls;
      if (i < text.size() && (text[i] == '!' || text[i] == '^')) {
        cls.negated = true;
        ++i;
      }
      auto add_range = [&](char32_t lo, char32_t hi) {
        // A reversed range such as "z-a" adds no member and is not an error.
        if (lo > hi) return;
        // Ranges are split at 128: 'a' to U+00E9 sets bits 97 to 127 and stores the pair 128 to
        // 0xE9.
        for (char32_t ch = lo; ch <= hi && ch < 128; ++ch) cls.ascii[ch >> 6] |= std::uint64_t{1} << (ch & 63);
        if (hi >= 128) cls.ranges.emplace_back(std::max<char32_t>(lo, 128), hi);
      };
      bool first = true;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        // A "]" in first place is a member, so "[]a]" matches "]" or "a".
        if (d == ']' && !first) {
          closed = true;
          ++i;
          break;
        }
        first = false;
        // Equivalence classes ("[=a=]") and collating symbols ("[.a.]") are the locale's: a
        // pattern holding one is not read here rather than misread.
        if (d == '[' && i + 1 < text.size() && (text[i + 1] == '=' || text[i + 1] == '.')) {
          syntax_error(offset + i, "equivalence classes and collating symbols are not supported");
        }
        // Without a later ":]" this falls through and the "[" is read as an ordinary member.
        if (d == '[' && i + 1 < text.size() && text[i + 1] == ':') {
          auto end = text.find(":]", i + 2);
          if (end != std::string_view::npos) {
            auto name = text.substr(i + 2, end - i - 2);
            auto it = std::find_if(std::begin(kPosixClasses), std::end(kPosixClasses),
                                   [&](const PosixClass& p) { return p.name == name; });
            if (it == std::end(kPosixClasses)) syntax_error(offset + i, "unknown character class");
            for (int ch = 0; ch < 128; ++ch) {
              if (it->test(ch)) cls.ascii[ch >> 6] |= std::uint64_t{1} << (ch & 63);
            }
            i = end + 2;
            // A class is no end of a range: such a pattern is not read rather than misread.
            if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
              syntax_error(offset + i, "a character class cannot bound a range");
            }
            continue;
          }
        }
        if (d == '\\') {
          ++i;
          if (i >= text.size()) break;
        }
        char32_t lo = read_char(i);
        char32_t hi = lo;
        // A "-" right before the closing bracket is no range: "[a-]" matches "a" or "-".
        if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
          ++i;
          if (text[i] == '\\') {
            ++i;
            if (i >= text.size()) break;
          } else if (text[i] == '[') {
            // "[a-[:alpha:]]", "[a-[.z.]]": readings differ between matchers.
            syntax_error(offset + i, "a range cannot end in a bracket");
          }
          hi = read_char(i);
        }
        add_range(lo, hi);
      }
      // Each unclosed class is read to the text's end: a few are read, not more.
      if (!closed && unclosed_is_literal && ++unclosed <= kMaxUnclosedClasses) {
        // Only the bracket becomes literal. Reading resumes just behind it, so in "[a*" the star
        // is still a wildcard.
        add_byte('[');
        i = start + 1;
        continue;
      }
      if (!closed) syntax_error(offset + start, "unclosed character class");
      wild = true;
      // The index is the size before the push below, so the token has to be added first.
      seg.tokens_.push_back(Token{Op::Class, 0, static_cast<std::uint32_t>(seg.classes_.size())});
      seg.classes_.push_back(std::move(cls));
    } else {
      add_byte(static_cast<unsigned char>(c));
      ++i;
    }
  }

  // Empty text ends here too, as a literal that matches only an empty name. Past this point there
  // is at least one token, which t[0] and t[n - 1] rely on.
  if (!wild) {
    seg.kind_ = Kind::Literal;
    seg.lit_ = std::move(literal);
    seg.tokens_.clear();
    return seg;
  }
  // Shapes that need no backtracking: "*", "*lit", "lit*", "*lit*".
  const auto& t = seg.tokens_;
  auto only_bytes = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      if (t[k].op != Op::Byte) return false;
    }
    return true;
  };
  auto bytes_of = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to; ++k) s.push_back(static_cast<char>(t[k].byte));
    return s;
  };
  // The lone star is tested first, as it would otherwise pass for a suffix without text. "*.cpp"
  // becomes Suffix with ".cpp"; "a?*" stays General.
  std::size_t n = t.size();
  if (n == 1 && t[0].op == Op::Star) {
    seg.kind_ = Kind::AnyText;
  } else if (t[0].op == Op::Star && only_bytes(1, n)) {
    seg.kind_ = Kind::Suffix;
    seg.lit_ = bytes_of(1, n);
  } else if (t[n - 1].op == Op::Star && only_bytes(0, n - 1)) {
    seg.kind_ = Kind::Prefix;
    seg.lit_ = bytes_of(0, n - 1);
  } else if (n >= 3 && t[0].op == Op::Star && t[n - 1].op == Op::Star && only_bytes(1, n - 1)) {
    seg.kind_ = Kind::Contains;
    seg.lit_ = bytes_of(1, n - 1);
  } else {
    seg.kind_ = Kind::General;
  }
  return seg;
}

bool GlobSegment::matches(std::string_view name) const {
  switch (kind_) {
    case Kind::Literal: return name == lit_;
    case Kind::AnyText: return true;
    // The size test keeps the subtraction from wrapping when the name is shorter than the suffix.
    case Kind::Suffix:
      return name.size() >= lit_.size() && name.compare(name.size() - lit_.size(), lit_.size(), lit_) == 0;
    case Kind::Prefix: return name.size() >= lit_.size() && name.compare(0, lit_.size(), lit_) == 0;
    case Kind::Contains: return name.find(lit_) != std::string_view::npos;
    case Kind::General: return match_general(name);
  }
  return false;
}

// Greedy matching with one backtrack point: a later "*" can always take over what an earlier
// one would have matched, so remembering only the last star is enough.
bool GlobSegment::match_general(std::string_view s) const {
  const std::size_t tn = tokens_.size();
  std::size_t t = 0, i = 0;
  // For "a*b?" on "abbc" the star first takes nothing, "b?" uses up "bb" and "c" is left over. The
  // star then takes one "b", and "b?" matches "bc".
  std::size_t star_t = std::string::npos, star_i = 0;
  while (i < s.size()) {
    if (t < tn) {
      const Token& tok = tokens_[t];
      bool ok = false;
      switch (tok.op) {
        case Op::Byte:
          if (static_cast<unsigned char>(s[i]) == tok.byte) {
            ++t;
            ++i;
            ok = true;
          }
          break;
        case Op::AnyChar:
          i += utf8_ ? char_len(s, i) : 1;
          ++t;
          ok = true;
          break;
        case Op::Class: {
          std::size_t len = utf8_ ? char_len(s, i) : 1;
          char32_t c = utf8_ ? decode_at(s, i, len) : static_cast<unsigned char>(s[i]);
          if (classes_[tok.cls].contains(c)) {
            i += len;
            ++t;
            ok = true;
          }
          break;
        }
        case Op::Star:
          // The star takes nothing at first; star_i marks where the text after its run begins.
          star_t = t++;
          star_i = i;
          ok = true;
          break;
      }
      if (ok) continue;
    }
    // Reached on a mismatch and also when the tokens run out before the name does.
    if (star_t == std::string::npos) return false;
    t = star_t + 1;
    // The star grows by a whole character; a retry from the middle of one would let "?" match a
    // lone continuation byte.
    star_i += utf8_ ? char_len(s, star_i) : 1;
    i = star_i;
  }
  while (t < tn && tokens_[t].op == Op::Star) ++t;
  // Only stars can match nothing, so any other token left means the name was too short.
  return t == tn;
}

}  // namespace tolvo::base
