#include "tools/shell/tool_pattern.hpp"

#include "base/ascii.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvo::tools {
namespace {

// What any of the node matchers reads as more than itself, and some more to be safe: "]" and ")"
// alone, and "\" (an escape to the matcher, a plain character in a file name).
constexpr std::string_view kPatternChars = "*?[]{}()!\\";

// The runs of dots a piece of a part may stand for with nothing else, as a set: bit n for n dots
// (0, 1 or 2; longer runs are no folder a walk climbs to).
using Dots = unsigned;
constexpr Dots kEmpty = 1, kOneDot = 2;

Dots then(Dots a, Dots b) {
  Dots out = 0;
  for (unsigned x = 0; x < 3; ++x) {
    for (unsigned y = 0; x + y < 3; ++y) {
      if ((a >> x & 1) && (b >> y & 1)) out |= 1u << (x + y);
    }
  }
  return out;
}

// One or more of `a` in a row.
Dots repeated(Dots a) { return a | then(a, a) | then(a, then(a, a)); }

// Whether a named POSIX class may take ".": "punct", "graph", "print", and any name not known.
bool class_may_take_dot(std::string_view name) {
  for (std::string_view none : {"alpha", "digit", "alnum", "upper", "lower", "space", "blank", "cntrl", "xdigit",
                                "word"}) {
    if (name == none) return false;
  }
  return true;
}

// The bracket set at `part[at]` ("["): where it ends (past its "]") and whether it may take ".",
// read as the most generous of the matchers may read it: a range that spans ".", an escaped or
// plain ".", a POSIX class that may hold it, a negated set that does not name it. None when no
// "]" closes it (then "[" is a character of its own).
struct BracketSet {
  std::size_t end;
  bool may_take_dot;
};
// `last_close` and `last_class_end` are where the part's last "]" and ":]" are: with none after
// it no scan is made, so a part of many "[" stays linear.
std::optional<BracketSet> bracket_set(std::string_view part, std::size_t at, std::size_t last_close,
                                      std::size_t last_class_end) {
  if (last_close == std::string_view::npos || last_close <= at) return std::nullopt;
  std::size_t i = at + 1;
  const bool negated = i < part.size() && (part[i] == '!' || part[i] == '^');
  if (negated) ++i;
  bool dot = false, named_class = false;
  for (bool first = true; i < part.size(); first = false) {
    if (part[i] == ']' && !first) return BracketSet{i + 1, negated ? !dot : dot || named_class};
    if (part.substr(i).starts_with("[:") && last_class_end != std::string_view::npos && last_class_end >= i + 2) {
      const auto close = part.find(":]", i + 2);
      if (close != std::string_view::npos) {
        named_class = named_class || class_may_take_dot(part.substr(i + 2, close - i - 2));
        i = close + 2;
        continue;
      }
    }
    unsigned char lo = static_cast<unsigned char>(part[i]);
    if (lo == '\\' && i + 1 < part.size()) lo = static_cast<unsigned char>(part[++i]);
    ++i;
    unsigned char hi = lo;
    if (i + 1 < part.size() && part[i] == '-' && part[i + 1] != ']') {
      hi = static_cast<unsigned char>(part[++i]);
      if (hi == '\\' && i + 1 < part.size()) hi = static_cast<unsigned char>(part[++i]);
      ++i;
    }
    if (std::min(lo, hi) <= '.' && '.' <= std::max(lo, hi)) dot = true;
  }
  return std::nullopt;
}

// A "{x..y}" sequence of single characters ("{a..e}", "{+..0..2}"): the characters between its
// ends, which some expansions give for any character. None when the text is no such sequence.
struct CharacterRange {
  unsigned char lo, hi;
};
std::optional<CharacterRange> character_range(std::string_view inside) {
  if (inside.size() < 4 || inside.substr(1, 2) != "..") return std::nullopt;
  if (inside.size() > 4) {
    std::string_view step = inside.substr(4);
    if (!step.starts_with("..")) return std::nullopt;
    step.remove_prefix(2);
    if (step.starts_with('-')) step.remove_prefix(1);
    if (step.empty() || !std::all_of(step.begin(), step.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
  }
  const auto a = static_cast<unsigned char>(inside[0]), b = static_cast<unsigned char>(inside[3]);
  return CharacterRange{std::min(a, b), std::max(a, b)};
}

// What a part (no "/" in it) may stand for once its groups are expanded and its sets read, as
// the most generous of the node matchers reads it: a set or range that may take "." counts as
// a "." (a matcher may read a set of one character as that character), "{a,b}", "@(a|b)" and
// "(a|b)" as their alternatives, "?(a)", "*(a)" and "+(a)" as their counts of them. "!(a)" is
// never read as the name it spells, nor is a "*" or "?": a folder's listing, which never holds
// "." or "..", is matched against them. A group without a "," or "|" is taken as expanded to
// what it holds. Why the part is not read, or empty.
std::string_view part_refusal(std::string_view part) {
  struct Group {
    char kind = 0;      // 0: the part itself; '{': braces; else the extglob's character ("@?+*!")
    Dots sequence = kEmpty;  // so far in the current alternative
    Dots alternatives = 0;
  };
  std::vector<Group> groups{Group{}};
  auto add = [&](Dots d) { groups.back().sequence = then(groups.back().sequence, d); };
  const std::size_t last_close = part.rfind(']'), last_class_end = part.rfind(":]");
  bool scanned_unclosed = false;
  // The first "}" at or after the current "{", searched for again only once passed: a part of
  // many "{" stays linear.
  std::size_t close = 0;
  bool searched = false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    Group& g = groups.back();
    const char c = part[i];
    if (c == '{') {
      if (!searched || (close != std::string_view::npos && close < i)) {
        close = part.find('}', i);
        searched = true;
      }
      if (close != std::string_view::npos) {
        const std::string_view inside = part.substr(i + 1, close - i - 1);
        if (inside.find_first_of("{,") == std::string_view::npos) {
          if (auto range = character_range(inside)) {
            if (range->lo <= '/' && '/' <= range->hi) return "holds a group with a '/' in it";
            add(range->lo <= '.' && '.' <= range->hi ? kOneDot : 0);
            i = close;
            continue;
          }
        }
      }
      groups.push_back(Group{'{'});
    } else if (std::string_view("@?+*!").find(c) != std::string_view::npos && i + 1 < part.size() &&
               part[i + 1] == '(') {
      groups.push_back(Group{c});
      ++i;
    } else if (c == '(') {
      groups.push_back(Group{'@'});  // a group of alternatives to the matchers that read regular expressions
    } else if (groups.size() > 1 && ((c == ',' && g.kind == '{') || (c == '|' && g.kind != '{'))) {
      g.alternatives |= g.sequence;
      g.sequence = kEmpty;
    } else if (groups.size() > 1 && ((c == '}' && g.kind == '{') || (c == ')' && g.kind != '{'))) {
      const Dots one = g.alternatives | g.sequence;
      Dots done = one;
      switch (g.kind) {
        case '?': done = kEmpty | one; break;
        case '+': done = repeated(one); break;
        case '*': done = kEmpty | repeated(one); break;
        case '!': done = 0; break;  // never a name as written: matched against a listing
        default: break;
      }
      groups.pop_back();
      add(done);
    } else if (c == '[') {
      const auto set = bracket_set(part, i, last_close, last_class_end);
      if (!set) {
        // A "[" that no "]" closes is a character; a second one that had a "]" to look for would
        // scan the part again, so it is not read.
        if (last_close != std::string_view::npos && last_close > i) {
          if (scanned_unclosed) return "holds bracket sets that do not close";
          scanned_unclosed = true;
        }
        add(0);
        continue;
      }
      add(set->may_take_dot ? kOneDot : 0);
      i = set->end - 1;
    } else if (c == '\\' && i + 1 < part.size()) {
      add(part[++i] == '.' ? kOneDot : 0);
    } else {
      add(c == '.' ? kOneDot : 0);
    }
  }
  if (groups.size() > 1) return "holds a group with a '/' in it";
  const Dots whole = groups.back().sequence;
  if (whole & 4) return "climbs to a parent folder after its first pattern character";
  if (whole & kOneDot) return "may stand for '.' after its first pattern character";
  return {};
}

// Only "*" and "?" among ASCII characters: a matcher that ignores case (as some do on macOS)
// would fold other letters in ways a byte comparison does not follow. A longer one takes any
// name: matching it against every name of a large folder would cost more than it tells.
constexpr std::size_t kMaxWildcardsBytes = 32;
bool only_wildcards(std::string_view part) {
  return part.size() <= kMaxWildcardsBytes && part.find_first_of("[]{}()!\\") == std::string_view::npos &&
         std::all_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether `name` (lower-cased) may match `pattern` (lower-cased, "*" for any run of characters).
bool wildcard_match(std::string_view pattern, std::string_view name) {
  // The classic linear walk: back up to the last "*" on a mismatch.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool ToolPattern::Part::matches(std::string_view name) const {
  switch (kind) {
    case Kind::Name: return name == text;
    case Kind::Wildcards: return wildcard_match(text, base::ascii_lower(name));
    case Kind::AnyName:
    case Kind::AnyDepth: return true;
  }
  return true;
}

bool holds_tool_pattern(std::string_view word) { return word.find_first_of(kPatternChars) != std::string_view::npos; }

std::variant<ToolPattern, std::string> read_tool_pattern(std::string_view word) {
  if (word.starts_with('!')) return std::string("excludes what it matches");
  ToolPattern out;
  bool started = false;  // a part with a pattern character was read
  for (std::size_t from = 0; from <= word.size();) {
    const std::size_t slash = std::min(word.find('/', from), word.size());
    const std::string_view part = word.substr(from, slash - from);
    from = slash + 1;
    if (!started && !holds_tool_pattern(part)) {
      // The folder it starts in, as written (a path of it is judged as any other).
      if (slash < word.size()) out.start = slash == 0 ? std::string("/") : std::string(word.substr(0, slash));
      continue;
    }
    started = true;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::string("climbs to a parent folder after its first pattern character");
    if (const auto why = part_refusal(part); !why.empty()) return std::string(why);
    ToolPattern::Part read;
    if (part == "**") {
      // "**/**" walks what "**" walks.
      if (!out.parts.empty() && out.parts.back().kind == ToolPattern::Part::Kind::AnyDepth) continue;
      read.kind = ToolPattern::Part::Kind::AnyDepth;
    } else if (!holds_tool_pattern(part)) {
      read.text = std::string(part);
    } else if (only_wildcards(part)) {
      read.kind = ToolPattern::Part::Kind::Wildcards;
      for (char c : part) {
        const char w = c == '?' ? '*' : base::ascii_lower(c);
        if (!(w == '*' && !read.text.empty() && read.text.back() == '*')) read.text.push_back(w);
      }
    } else {
      read.kind = ToolPattern::Part::Kind::AnyName;
    }
    out.parts.push_back(std::move(read));
  }
  if (!started) out.parts.clear();
  return out;
}

}  // namespace tolvo::tools
