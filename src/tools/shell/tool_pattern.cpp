#include "tools/shell/tool_pattern.hpp"

#include "base/ascii.hpp"

#include <algorithm>
#include <vector>

namespace tolvo::tools {
namespace {

// What any of the node matchers reads as more than itself, and some more to be safe: "]" and ")"
// alone, and "\" (an escape to the matcher, a plain character in a file name).
constexpr std::string_view kPatternChars = "*?[]{}()!\\";

// Whether a part (no "/" in it) leaves a group open: its alternatives would hold a "/".
bool opens_group(std::string_view part) {
  int braces = 0, parens = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    switch (part[i]) {
      case '\\': ++i; break;
      case '{': ++braces; break;
      case '}': braces = std::max(0, braces - 1); break;
      case '(': ++parens; break;
      case ')': parens = std::max(0, parens - 1); break;
      default: break;
    }
  }
  return braces > 0 || parens > 0;
}

// Whether the part may become ".." once its "{a,b}" alternatives are expanded ("{..,x}",
// "{.,x}."). Expansion only picks alternatives (a range gives letters and digits), so it comes
// down to the counts of dots a choice may leave with nothing else: a set of 0, 1 and 2 as bits.
// A group without a "," is taken as expanded to what it holds. A matcher never takes ".." from a
// folder's listing, so only such a part climbs.
bool may_climb(std::string_view part) {
  using Counts = unsigned;  // bit n: n dots and nothing else
  auto then = [](Counts a, Counts b) {
    Counts out = 0;
    for (unsigned x = 0; x < 3; ++x) {
      for (unsigned y = 0; x + y < 3; ++y) {
        if ((a >> x & 1) && (b >> y & 1)) out |= 1u << (x + y);
      }
    }
    return out;
  };
  struct Group {
    Counts sequence = 1;  // so far in the current alternative
    Counts alternatives = 0;
  };
  std::vector<Group> groups{Group{}};
  for (std::size_t i = 0; i < part.size(); ++i) {
    Group& g = groups.back();
    const char c = part[i];
    if (c == '{') {
      groups.push_back(Group{});
    } else if (c == ',' && groups.size() > 1) {
      g.alternatives |= g.sequence;
      g.sequence = 1;
    } else if (c == '}' && groups.size() > 1) {
      const Counts done = g.alternatives | g.sequence;
      groups.pop_back();
      groups.back().sequence = then(groups.back().sequence, done);
    } else if (c == '.' || (c == '\\' && i + 1 < part.size() && part[i + 1] == '.')) {
      if (c == '\\') ++i;
      g.sequence = then(g.sequence, 2);
    } else {
      if (c == '\\') ++i;
      g.sequence = 0;
    }
  }
  // A group left open was refused before (opens_group); what is read so far stands.
  Counts whole = groups.back().sequence;
  while (groups.size() > 1) {
    groups.pop_back();
    whole = then(groups.back().sequence, whole);
  }
  return (whole >> 2 & 1) != 0;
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
    if (opens_group(part)) return std::string("holds a group with a '/' in it");
    if (part == ".." || may_climb(part)) return std::string("climbs to a parent folder after its first pattern character");
    ToolPattern::Part read;
    if (part == "**") {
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
