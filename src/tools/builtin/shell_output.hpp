#pragma once
// One output stream of a shell command, turned into text line by line as it arrives: each line
// ends in "\n" (a "\r" before it dropped), the last one too, and a line must be UTF-8. Only the
// first `cap` bytes of the text are kept; the rest is counted so notices stay exact.

#include "base/utf8_validator.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo::tools {

class ShellOutput {
 public:
  // drop_invalid_lines: a line that is not UTF-8 is left out (standard error); otherwise it is
  // only remembered (standard output, which then fails the call).
  ShellOutput(std::size_t cap, bool drop_invalid_lines) : cap_(cap), drop_invalid_(drop_invalid_lines) {}

  void feed(std::string_view bytes);
  void finish();  // end of stream: a last line without "\n" still counts

  const std::string& kept() const { return kept_; }
  std::uint64_t omitted() const { return omitted_; }
  std::uint64_t total() const { return kept_.size() + omitted_; }
  bool saw_invalid_line() const { return invalid_seen_; }
  // Length of the run of white space at the very end of the text (kept or not).
  std::uint64_t trailing_space() const { return tail_space_; }

 private:
  void append(std::string_view bytes);
  void drop_last_byte();
  void end_line();

  std::size_t cap_;
  bool drop_invalid_;
  std::string kept_;
  bool capped_ = false;  // the cap was reached: nothing more is kept
  std::uint64_t omitted_ = 0;
  std::uint64_t tail_space_ = 0;
  bool invalid_seen_ = false;

  bool in_line_ = false;
  std::size_t line_kept_start_ = 0;
  std::uint64_t line_omitted_start_ = 0;
  std::uint64_t line_tail_space_start_ = 0;
  char last_ = 0;
  base::Utf8Validator line_utf8_;
};

// The text the shell tool reports: standard output, then "\n[stderr]\n" and standard error
// when there was any, with trailing white space removed. `omitted` is how many bytes of that
// text were not kept.
struct CombinedOutput {
  std::string text;
  std::uint64_t omitted = 0;
};
CombinedOutput combine_shell_output(const ShellOutput& out, const ShellOutput& err);

}  // namespace tolvo::tools
