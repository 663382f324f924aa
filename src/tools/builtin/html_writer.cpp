/*
 * Writes flowing text, whole lines and pre-formatted text into one growing buffer. White space in
 * flowing text is not copied but remembered, and becomes one space when the next word starts on a
 * line that has content. Lines open late, so prefixes, markers and inline marks appear only once
 * there is something to follow them. A line that gets too wide is broken afterwards, at its last
 * recorded space. A capture sets the whole flow state aside for a fresh one and puts it back at
 * the end.
 */
#include "tools/builtin/html_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tolvo::tools::html {
namespace {

enum ByteClass : std::uint8_t { kEnd, kSpace, kPlain, kContinuation, kLead };

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 1; c < 256; ++c) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      t[c] = kSpace;
    } else if (c < 0x80) {
      t[c] = kPlain;
    } else if (c < 0xC0) {
      t[c] = kContinuation;
    } else {
      t[c] = kLead;
    }
  }
  t[0] = kEnd;
  return t;
}
constexpr std::array<std::uint8_t, 256> kByteClass = make_byte_classes();

std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

LineWriter::LineWriter(std::size_t width, std::size_t expected_size, std::size_t limit) : limit_(limit) {
  f_.width = std::max<std::size_t>(width, 1);
  // The buffer's size is the room available; f_.n tells how much of it is text.
  f_.buf.resize(expected_size + 64);
}

void LineWriter::grow(std::size_t need) {
  // Doubling keeps the copying low over many small appends; the second value covers a single piece
  // larger than that.
  f_.buf.resize(std::max(f_.buf.size() * 2, f_.n + need + 64));
}

void LineWriter::append(const char* p, std::size_t len) {
  if (f_.n + len > f_.buf.size()) grow(len);
  std::memcpy(f_.buf.data() + f_.n, p, len);
  f_.n += len;
}

// The renderer's hot loop: one table lookup per byte, each byte copied straight into place.
void LineWriter::text(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  const auto* const end = p + std::strlen(s);
  while (true) {
    std::uint8_t k = kByteClass[*p];
    if (k == kSpace) {
      f_.space = true;
      do {
        ++p;
      } while (kByteClass[*p] == kSpace);
      k = kByteClass[*p];
    }
    // White space at the end of s stays remembered for the next call: "a " and then "b" give "a
    // b", while "a" and "b" give "ab".
    if (k == kEnd || full()) return;
    start_run();
    // Room for the rest of the text: no word can write more bytes than are left to read.
    const auto left = static_cast<std::size_t>(end - p);
    if (f_.n + left > f_.buf.size()) grow(left);
    char* const begin = f_.buf.data() + f_.n;
    char* out = begin;
    std::size_t cols = 0;
    while (true) {
      const unsigned char c = *p;
      k = kByteClass[c];
      if (k == kPlain) {
        *out++ = static_cast<char>(c);
        ++cols;
        ++p;
      } else if (k == kContinuation) {
        *out++ = static_cast<char>(c);
        ++p;
      } else if (k == kLead) {
        // Reading p[1] is in bounds, as at worst it is the terminating zero. The space written for
        // C2 A0 is not recorded as a break, so a line is not wrapped there.
        if (c == 0xC2 && p[1] == 0xA0) {
          // A no-break space joins words like any letter, but is written as a plain space.
          *out++ = ' ';
          p += 2;
        } else {
          *out++ = static_cast<char>(c);
          ++p;
        }
        ++cols;
      } else {
        break;
      }
    }
    f_.n += static_cast<std::size_t>(out - begin);
    f_.cols += cols;
    // Tested after the word is in place, so the word that went too far moves down. Without a
    // recorded space, a long word simply sticks out.
    if (f_.cols > f_.width && f_.brk != kNone) wrap();
  }
}

void LineWriter::start_run() {
  if (!f_.line_open) {
    open_line();
  } else if (f_.space && f_.line_content) {
    // Records the place of the space and the columns before it, which is all that wrap needs to
    // break the line here later.
    f_.brk = f_.n;
    f_.brk_cols = f_.cols;
    push(' ');
    ++f_.cols;
  }
  f_.space = false;
  // Opening marks come after the space, so the result is "see [link" even when the white space
  // stood inside the element. An element without text gets no marks.
  if (unopened_ < inlines_.size()) {
    for (std::size_t i = unopened_; i < inlines_.size(); ++i) {
      append(inlines_[i].open);
      f_.cols += columns(inlines_[i].open);
      inlines_[i].opened = true;
    }
    unopened_ = inlines_.size();
  }
  f_.line_content = true;
}

// The line ran past the width: its last space becomes the line break.
void LineWriter::wrap() {
  // With width 10, "hello brave" takes 11 columns and its space is at column 5, so 11 - 5 - 1 = 5
  // columns move to the new line.
  const std::size_t tail_cols = f_.cols - f_.brk_cols - 1;
  f_.buf[f_.brk] = '\n';
  if (!cont_prefix_.empty()) {
    const std::size_t at = f_.brk + 1;
    const std::size_t len = cont_prefix_.size();
    if (f_.n + len > f_.buf.size()) grow(len);
    // The new line needs the indent prefix too, so the tail is shifted to make room; the two
    // ranges may overlap, hence memmove.
    std::memmove(f_.buf.data() + at + len, f_.buf.data() + at, f_.n - at);
    std::memcpy(f_.buf.data() + at, cont_prefix_.data(), len);
    f_.n += len;
  }
  f_.cols = cont_prefix_.size() + tail_cols;
  f_.brk = kNone;
}

// Attaches s to the last word and leaves a remembered space for later, so a link text ending in a
// space gives "[link](url) next".
void LineWriter::glue(std::string_view s) {
  if (!(f_.line_open && f_.line_content)) {
    start_run();
  }
  append(s);
  f_.cols += columns(s);
  if (f_.cols > f_.width && f_.brk != kNone) wrap();
}

void LineWriter::open_line() {
  f_.line_open = true;
  f_.line_content = false;
  f_.blank = 0;
  f_.brk = kNone;
  if (capturing_) {
    f_.cols = 0;
    return;
  }
  const std::size_t start = f_.n;
  for (auto& ind : indents_) {
    // The marker is written once, on the first line of its indent; later lines get the
    // continuation instead.
    if (ind.first_pending) {
      append(ind.first);
      ind.first_pending = false;
    } else {
      append(ind.cont);
    }
  }
  if (!overflow_marker_.empty()) {
    append(overflow_marker_);
    overflow_marker_.clear();
  }
  if (!line_marker_.empty()) {
    append(line_marker_);
    line_marker_.clear();
  }
  f_.cols = f_.n - start;  // prefixes are ASCII
}

void LineWriter::end_line() {
  if (!f_.line_open || capturing_) return;
  push('\n');
  f_.line_open = false;
  // Tells what stands above the next line: 0 while a line is open, 1 after a finished line, 2
  // after a blank one.
  f_.blank = 1;
  f_.brk = kNone;
}

void LineWriter::blank_line() {
  f_.blank_start = f_.n;
  // A quote's prefix stays on the blank line as ">", while the spaces of a list indent are dropped
  // entirely.
  std::string_view prefix = cont_prefix_;
  while (!prefix.empty() && prefix.back() == ' ') prefix.remove_suffix(1);
  append(prefix);
  push('\n');
  f_.blank_end = f_.n;
  f_.blank = 2;
}

void LineWriter::block(int lines) {
  if (capturing_) {
    // Inside a cell a block boundary becomes a space, but not before the first word.
    f_.space = f_.space || f_.line_content;
    return;
  }
  f_.space = false;
  end_line();
  // Two neighbouring paragraphs both ask for a blank line; the second request finds blank at 2 and
  // adds nothing.
  if (lines == 2 && f_.blank == 1) blank_line();
}

void LineWriter::line_break() {
  if (capturing_) {
    f_.space = f_.space || f_.line_content;
    return;
  }
  f_.space = false;
  // The first break ends the line, a second adds a blank line, and further ones do nothing.
  if (f_.line_open) {
    end_line();
  } else if (f_.blank < 2) {
    blank_line();
  }
}

void LineWriter::whole_line(std::string_view s) {
  if (capturing_) return;
  end_line();
  open_line();
  append(s);
  f_.line_content = true;
  end_line();
}

void LineWriter::retract_blank_line() {
  end_line();
  // Only a separator that is still the last thing in the buffer is taken back.
  if (f_.blank == 2 && f_.blank_end == f_.n && f_.blank_start < f_.n) {
    f_.n = f_.blank_start;
    f_.blank = 1;
  }
}

void LineWriter::pre_text(const char* s) {
  const char* p = s;
  while (*p && !full()) {
    if (*p == '\n') {
      if (f_.line_open) {
        push('\n');
        f_.line_open = false;
      } else {
        blank_line();
      }
      // Set back to 1 after an empty line of the text, so that retract_blank_line does not take it
      // for a separator.
      f_.blank = 1;
      ++p;
      continue;
    }
    const char* q = p;
    while (*q && *q != '\n') ++q;
    if (!f_.line_open) open_line();
    // Carriage returns are left out by copying the pieces between them.
    for (const char* r = p; r < q;) {
      const char* cr = static_cast<const char*>(std::memchr(r, '\r', static_cast<std::size_t>(q - r)));
      const char* end = cr ? cr : q;
      append(r, static_cast<std::size_t>(end - r));
      r = cr ? cr + 1 : q;
    }
    f_.line_content = true;
    p = q;
  }
}

void LineWriter::push_indent(std::string marker, bool list_item) {
  // Levels beyond the limit are only counted, so that each pop still matches its push; the latest
  // item marker is kept for the next line that opens.
  if (indents_.size() >= kMaxIndents) {
    ++overflow_;
    if (list_item) overflow_marker_ = std::move(marker);
    return;
  }
  // A list item goes on under its text, so "10. " is followed by four spaces; a quote repeats its
  // marker on each line.
  std::string cont = list_item ? std::string(marker.size(), ' ') : marker;
  indents_.push_back(Indent{std::move(marker), std::move(cont), true});
  rebuild_prefix();
}

void LineWriter::pop_indent() {
  if (overflow_ > 0) {
    --overflow_;
    overflow_marker_.clear();
    return;
  }
  if (indents_.empty()) return;
  indents_.pop_back();
  rebuild_prefix();
}

void LineWriter::rebuild_prefix() {
  cont_prefix_.clear();
  for (const auto& ind : indents_) cont_prefix_ += ind.cont;
}

void LineWriter::push_inline(const void* key, std::string open, std::string close) {
  inlines_.push_back(InlineMark{key, std::move(open), std::move(close), false});
}

void LineWriter::pop_inline(const void* key) {
  // Another key on top means that this element pushed no marks.
  if (inlines_.empty() || inlines_.back().key != key) return;
  InlineMark mark = std::move(inlines_.back());
  inlines_.pop_back();
  // The popped mark may not have been opened yet, in which case the index would point past the
  // end.
  unopened_ = std::min(unopened_, inlines_.size());
  if (mark.opened) glue(mark.close);
}

void LineWriter::begin_capture() {
  if (capturing_) return;
  saved_ = std::move(f_);
  f_ = Flow{};
  // The buffer of the previous capture is used again, so a table need not allocate one for every
  // cell.
  f_.buf = std::move(spare_);
  f_.width = kNone;
  capturing_ = true;
  // Marked as open, the line gets no indent prefix; with no content yet, white space at the start
  // of the cell is dropped.
  f_.line_open = true;
  f_.blank = 0;
}

std::string LineWriter::end_capture() {
  if (!capturing_) return {};
  std::string text(f_.buf.data(), f_.n);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  spare_ = std::move(f_.buf);
  f_ = std::move(saved_);
  capturing_ = false;
  return text;
}

std::string LineWriter::finish() {
  if (capturing_) end_capture();
  // Closes the last line first; its line break and any blank lines or spaces at the end are then
  // trimmed away.
  end_line();
  while (f_.n > 0 && (f_.buf[f_.n - 1] == '\n' || f_.buf[f_.n - 1] == ' ')) --f_.n;
  f_.buf.resize(f_.n);
  return std::move(f_.buf);
}

}  // namespace tolvo::tools::html
