#pragma once
// A repository's packed-refs searched where it lies, as git searches it: a binary search over
// its lines when its header says they are sorted (git writes them so), reading only the blocks
// of the file the search touches; else over the lines once they are read and checked to be in
// order, or over a sorted copy. Nothing is copied into a set.

#include "base/unique_fd.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace tolvo::tools {

class PackedRefs {
 public:
  PackedRefs() = default;  // no packed refs
  // `hex_digits`: the length of the repository's object names in hexadecimal (40 or 64).
  PackedRefs(std::string text, std::size_t hex_digits);
  // The file open for reading, of `size` bytes: read in blocks where a search needs them.
  PackedRefs(base::UniqueFd file, std::size_t size, std::size_t hex_digits);

  // False when git would refuse the text (an unknown header, a line too short, an unterminated
  // last line), or it could not be read, or a search met a record longer than any git writes:
  // then no answer below may be relied on.
  bool known() const { return known_ && !failed_; }

  // Whether git finds a line for this full ref name ("refs/heads/main"); true when the file
  // could not be read where the search needed it.
  bool holds(std::string_view name) const;
  // Whether git finds it and reads an object name there, so that the ref resolves.
  bool resolves(std::string_view name) const;

 private:
  void check();
  // The byte at `i` (below the size), read from the file when not in memory.
  char at(std::size_t i) const;
  std::size_t start_of_record(std::size_t from, std::size_t p) const;
  std::size_t end_of_record(std::size_t p, std::size_t end) const;
  // Where the line git finds for the name starts; npos when it finds none.
  std::size_t find(std::string_view name) const;
  int compare(std::size_t record, std::string_view name) const;

  std::string text_;
  base::UniqueFd file_;  // valid: the text is read from here
  std::size_t size_ = 0;
  std::size_t start_ = 0;  // after the header line
  std::size_t hex_ = 40;
  bool known_ = true;
  mutable bool failed_ = false;
  mutable std::map<std::size_t, std::string> blocks_;  // of the file, by offset
};

}  // namespace tolvo::tools
