#pragma once
// The text side of the HTML renderer: flowing text with collapsed white space, greedy
// wrapping at a width, line prefixes for quotes and list items, blank-line handling between
// blocks, verbatim pre-formatted text, and inline marks (a link's brackets) that appear only
// when their element turns out to hold text.
//
// Text is written once into one growing buffer; wrapping turns the last space of an
// overlong line into a line break, so no word is ever copied twice.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools::html {

class LineWriter {
 public:
  // `expected_size` sizes the buffer up front (the buffer still grows past it). Once the text
  // passes `limit` bytes, text calls write nothing more (a call may overshoot by one word or
  // one line); the caller cuts the result to the limit.
  LineWriter(std::size_t width, std::size_t expected_size, std::size_t limit = kNone);

  // Flowing text (a NUL-terminated UTF-8 string): white space runs become one space.
  void text(const char* s);
  // Pre-formatted text: written as it stands, line by line, never wrapped.
  void pre_text(const char* s);
  // Text that must follow the previous word without a space.
  void glue(std::string_view s);

  // Ends the current line; with 2, also leaves one blank line (never more than one).
  void block(int lines);
  // A forced line break; repeated breaks leave at most one blank line.
  void line_break();
  // A line of its own (a rule, a fence, a table row), never wrapped.
  void whole_line(std::string_view s);
  // Removes a blank line written just now (one that belongs outside a closing quote).
  void retract_blank_line();

  // Indentation: a list item ("* " on its first line, spaces after) or a quote ("> " on every
  // line). Past a fixed depth the indentation stops growing, but list markers still show.
  void push_indent(std::string marker, bool list_item);
  void pop_indent();
  std::size_t indent_width() const { return cont_prefix_.size(); }
  // Written after the prefix of the next line only (heading marks); empty clears it.
  void set_line_marker(std::string marker) { line_marker_ = std::move(marker); }

  // Inline marks, keyed by their element: `open` goes before the first text written inside,
  // `close` after the last; an element without text gets neither.
  void push_inline(const void* key, std::string open, std::string close);
  void pop_inline(const void* key);

  // Capture: text goes to a side buffer as one line (blocks and breaks become spaces) until
  // end_capture returns it. Used for table cells. Captures do not nest.
  void begin_capture();
  std::string end_capture();
  bool capturing() const { return capturing_; }

  std::size_t size() const { return f_.n + (capturing_ ? saved_.n : 0); }
  bool full() const { return size() > limit_; }
  // The text, without trailing line breaks.
  std::string finish();

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t kMaxIndents = 12;

  // Everything about the current line and its buffer: swapped wholesale during a capture.
  struct Flow {
    std::string buf;  // bytes [0, n) are the text; the rest is spare room
    std::size_t n = 0;
    std::size_t width = 0;
    bool line_open = false;     // the current line has its prefix written
    bool line_content = false;  // ... and text after it
    std::size_t cols = 0;       // columns (code points) of the current line
    std::size_t brk = kNone;    // the current line's last space, where it may wrap
    std::size_t brk_cols = 0;   // columns before that space
    int blank = 2;              // 0 inside a line, 1 at a line start, 2 after a blank line (or at the top)
    bool space = false;         // a space is due before the next text
    std::size_t blank_start = 0, blank_end = 0;
  };
  struct Indent {
    std::string first, cont;
    bool first_pending;
  };
  struct InlineMark {
    const void* key;
    std::string open, close;
    bool opened;
  };

  void push(char c) {
    if (f_.n == f_.buf.size()) grow(1);
    f_.buf[f_.n++] = c;
  }
  void append(const char* p, std::size_t len);
  void append(std::string_view s) { append(s.data(), s.size()); }
  void grow(std::size_t need);

  void start_run();
  void wrap();
  void open_line();
  void end_line();
  void blank_line();
  void rebuild_prefix();

  std::size_t limit_ = kNone;
  Flow f_;
  Flow saved_;
  std::string spare_;  // the capture buffer, kept between captures
  bool capturing_ = false;
  std::string line_marker_;
  std::vector<Indent> indents_;
  std::size_t overflow_ = 0;  // indents past kMaxIndents
  std::string overflow_marker_;
  std::string cont_prefix_;  // the prefix of continuation lines
  std::vector<InlineMark> inlines_;
  std::size_t unopened_ = 0;  // inline marks from here on have not written `open` yet
};

}  // namespace tolvo::tools::html
