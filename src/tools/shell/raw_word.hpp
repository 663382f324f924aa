#pragma once
// A shell word as the line parser read it, before expansion: its text with the quotes removed and,
// per character, how quoting touched it. Brace and tilde expansion look at the quoting the way
// bash looks at the raw text (a quote anywhere in a sequence or a tilde prefix stops it).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvo::tools {

struct RawWord {
  enum Flag : std::uint8_t {
    Quoted = 1,       // the character was quoted or escaped
    QuoteBefore = 2,  // a quote or a backslash stood right before it in the text (an empty "" too)
  };
  std::string text;
  // One per character, and one more for the word's end (a quote can close the word).
  std::vector<std::uint8_t> flags{0};

  bool quoted(std::size_t k) const { return (flags[k] & Quoted) != 0; }
  bool touched(std::size_t k) const { return flags[k] != 0; }
  void push(char c, std::uint8_t flag) {
    text.push_back(c);
    flags.back() |= flag;
    flags.push_back(0);
  }
  void clear() {
    text.clear();
    flags.assign(1, 0);
  }
};

}  // namespace tolvo::tools
