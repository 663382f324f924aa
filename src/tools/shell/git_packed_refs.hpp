#pragma once
// A repository's packed-refs text searched where it lies, as git searches it: a binary search
// over its lines when its header says they are sorted (git writes them so), else over the lines
// in order once they are checked to be, or over a sorted copy. Nothing is copied into a set.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo::tools {

class PackedRefs {
 public:
  PackedRefs() = default;  // no packed refs
  // `hex_digits`: the length of the repository's object names in hexadecimal (40 or 64).
  PackedRefs(std::string text, std::size_t hex_digits);

  // False when git would refuse the text (an unknown header, a line too short, an unterminated
  // last line): then no answer below may be relied on.
  bool known() const { return known_; }

  // Whether git finds a line for this full ref name ("refs/heads/main").
  bool holds(std::string_view name) const { return find(name) != std::string_view::npos; }
  // Whether git finds it and reads an object name there, so that the ref resolves.
  bool resolves(std::string_view name) const;

 private:
  // Where the line git finds for the name starts; npos when it finds none.
  std::size_t find(std::string_view name) const;
  int compare(std::size_t record, std::string_view name) const;

  std::string text_;
  std::size_t start_ = 0;  // after the header line
  std::size_t hex_ = 40;
  bool known_ = true;
};

}  // namespace tolvo::tools
