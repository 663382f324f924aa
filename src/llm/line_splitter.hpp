#pragma once
// Cuts streamed text into lines. A line ends at "\r\n", "\n" or a lone "\r", as the event-stream
// format defines; a "\r" at the end of one piece and a "\n" at the start of the next form one
// line end. The unfinished last line is kept for the next piece. A byte-order mark (U+FEFF) at
// the very start of the text is no part of the first line, as the format has it, also when its
// bytes arrive in different pieces; one anywhere else is.

#include <bit>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvo::llm {

// Whether an event-stream line is a line of the field spelled `usual`: its name, the colon and
// the one blank that may follow the colon ("data: "). If so, `value` is what follows the colon
// and that blank (any other white space stays), or empty for the bare name, a field without a
// colon. A comment (":" first) is no field's line. The usual spelling takes one comparison.
inline bool sse_field(std::string_view line, std::string_view usual, std::string_view& value) {
  if (line.starts_with(usual)) {
    value = line.substr(usual.size());
    return true;
  }
  const std::string_view name = usual.substr(0, usual.size() - 2);
  if (!line.starts_with(name)) return false;
  value = line.substr(name.size());
  if (value.empty()) return true;
  if (value.front() != ':') return false;  // another field's name begins with this one
  value.remove_prefix(1);                  // no blank follows, or the usual spelling had matched
  return true;
}

class LineSplitter {
 public:
  // Calls on_line(std::string_view) for each line the text completes, without its line end; or
  // on_line(std::string_view, bool in_text), told whether the line lies in `text` itself (and so
  // stays valid while `text` does) rather than in the splitter's buffer (valid during the call).
  template <class OnLine>
  void feed(std::string_view text, OnLine&& on_line) {
    auto line_done = [&](std::string_view line, bool in_text) {
      if constexpr (std::is_invocable_v<OnLine&, std::string_view, bool>) {
        on_line(line, in_text);
      } else {
        on_line(line);
      }
    };
    if (!past_start_) [[unlikely]] {
      text = skip_byte_order_mark(text);
      if (text.empty()) return;
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    if (after_cr_ && p < end) {
      after_cr_ = false;
      if (*p == '\n') ++p;
    }
    while (p < end) {
      const char* eol = find_line_end(p, end);
      if (!eol) {
        if (!discarding_) partial_.append(p, static_cast<std::size_t>(end - p));
        return;
      }
      if (discarding_) {
        discarding_ = false;  // the end of an overlong line: drop it
      } else if (partial_.empty()) {
        line_done(std::string_view(p, static_cast<std::size_t>(eol - p)), true);
      } else {
        partial_.append(p, static_cast<std::size_t>(eol - p));
        line_done(std::string_view(partial_), false);
        partial_.clear();
      }
      p = eol + 1;
      if (*eol == '\r') {
        if (p < end) {
          if (*p == '\n') ++p;
        } else {
          after_cr_ = true;
        }
      }
    }
  }

  // Bytes of the unfinished line held for the next piece.
  std::size_t pending() const { return partial_.size(); }

  // Drops the unfinished line, and the rest of it as it arrives, up to its line end.
  void discard_pending() {
    partial_.clear();
    partial_.shrink_to_fit();
    discarding_ = true;
  }

 private:
  // What follows the mark's bytes at the start of the text; the bytes of a mark begun and not
  // finished belong to the first line after all.
  std::string_view skip_byte_order_mark(std::string_view text) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    while (!text.empty() && mark_bytes_ < kMark.size()) {
      if (text.front() != kMark[mark_bytes_]) {
        partial_.append(kMark.substr(0, mark_bytes_));
        past_start_ = true;
        return text;
      }
      text.remove_prefix(1);
      ++mark_bytes_;
    }
    past_start_ = mark_bytes_ == kMark.size();
    return text;
  }

  // The first "\n" or "\r" in [p, end), or null: one pass over the line.
  static const char* find_line_end(const char* p, const char* end) noexcept {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto hits =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
      if (hits != 0) return p + std::countr_zero(hits);
      p += 16;
    }
#endif
    for (; p < end; ++p) {
      if (*p == '\n' || *p == '\r') return p;
    }
    return nullptr;
  }

  std::string partial_;
  bool after_cr_ = false;
  bool discarding_ = false;
  bool past_start_ = false;     // the first byte that is no byte-order mark's has come
  std::size_t mark_bytes_ = 0;  // the bytes of a mark seen at the start
};

}  // namespace tolvo::llm
