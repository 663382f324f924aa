#pragma once
// One output stream of a shell command, turned into text line by line as it arrives: each line
// ends in "\n" (a "\r" before it dropped), the last one too, and bytes that are not UTF-8
// become U+FFFD (a Latin-1 file still reads). Only the first `cap` bytes of the text are kept;
// the bytes the command wrote beyond them are counted, as written (not as replaced), so notices
// stay exact.

#include "base/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo::tools {

class ShellOutput {
 public:
  explicit ShellOutput(std::size_t cap) : cap_(cap) {}

  void feed(std::string_view bytes);
  void finish();  // end of stream: a last line without "\n" still counts

  const std::string& kept() const { return kept_; }
  // Bytes written past the kept text, as the command wrote them.
  std::uint64_t omitted() const { return omitted_; }
  std::uint64_t total() const { return kept_.size() + omitted_; }
  // Length of the run of white space at the very end of the output (kept or not).
  std::uint64_t trailing_space() const { return tail_space_; }

 private:
  void feed_decoded(std::string_view bytes);
  void stop_keeping(std::string_view bytes, std::size_t held);
  void count_omitted(std::string_view bytes);
  void feed_text(std::string_view text);
  void append(std::string_view bytes);
  void drop_last_byte();
  void end_line();

  std::size_t cap_;
  std::string kept_;
  bool capped_ = false;  // the cap was reached: nothing more is kept
  std::uint64_t omitted_ = 0;
  std::uint64_t tail_space_ = 0;

  bool in_line_ = false;
  char last_ = 0;
  base::Utf8StreamDecoder decoder_;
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
