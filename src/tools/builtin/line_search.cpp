#include "tools/builtin/line_search.hpp"

#include <re2/re2.h>

#include <cstring>

namespace tolvo::tools {
namespace {

bool is_plain_literal(std::string_view p) {
  return p.find_first_of("\\.+*?()|[]{}^$\n\r") == std::string_view::npos;
}

// Whether a match found in the whole buffer in multi-line mode always lies on a line that
// matches by itself, and every matching line is found that way. Text anchors and inline flags
// (which could switch multi-line mode off again) break that.
bool buffer_search_is_exact(std::string_view p) {
  return p.find("\\A") == std::string_view::npos && p.find("\\z") == std::string_view::npos &&
         p.find("(?") == std::string_view::npos;
}

const char* find_literal(const char* hay, std::size_t hay_len, std::string_view needle) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
  return static_cast<const char*>(::memmem(hay, hay_len, needle.data(), needle.size()));
#else
  std::string_view h(hay, hay_len);
  auto pos = h.find(needle);
  return pos == std::string_view::npos ? nullptr : hay + pos;
#endif
}

std::uint64_t count_newlines(const char* from, const char* to) {
  std::uint64_t n = 0;
  while (from < to) {
    const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
    if (!nl) break;
    ++n;
    from = static_cast<const char*>(nl) + 1;
  }
  return n;
}

}  // namespace

LineSearcher::LineSearcher(std::string_view pattern, bool case_insensitive) {
  RE2::Options options;
  options.set_log_errors(false);
  std::string line_text = (case_insensitive ? "(?i)" : "") + std::string(pattern);
  line_re_ = std::make_unique<RE2>(line_text, options);
  if (!line_re_->ok()) throw ToolError::invalid_parameters("Invalid regex: " + line_re_->error());
  if (!case_insensitive && is_plain_literal(pattern)) {
    mode_ = Mode::Literal;
    literal_ = std::string(pattern);
  } else if (buffer_search_is_exact(pattern)) {
    buffer_re_ = std::make_unique<RE2>((case_insensitive ? "(?mi)" : "(?m)") + std::string(pattern), options);
    mode_ = buffer_re_->ok() ? Mode::Buffer : Mode::PerLine;
  }
}

LineSearcher::~LineSearcher() = default;
LineSearcher::LineSearcher(LineSearcher&&) noexcept = default;

bool LineSearcher::line_matches(std::string_view line) const { return RE2::PartialMatch(line, *line_re_); }

void LineSearcher::search(std::string_view text, std::uint64_t first_line,
                          const std::function<bool(std::uint64_t, std::string_view)>& emit) const {
  const char* base = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;            // always the start of a line
  std::uint64_t line_no = first_line;  // the number of the line starting at `counted`
  std::size_t counted = 0;

  // A line with a "\r" in it could end in "\r\n", where the buffer expression's "$" would not
  // see the end of the line; such texts are searched line by line.
  Mode mode = mode_;
  if (mode == Mode::Buffer && std::memchr(base, '\r', size)) mode = Mode::PerLine;

  auto line_at = [&](std::size_t start, std::size_t& end) {
    const void* nl = std::memchr(base + start, '\n', size - start);
    end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : size;
    std::string_view line(base + start, end - start);
    if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  auto line_start_before = [&](std::size_t hit) -> std::size_t {
    if (hit == pos) return pos;
#if defined(__GLIBC__)
    const void* nl = ::memrchr(base + pos, '\n', hit - pos);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1 : pos;
#else
    std::size_t s = hit;
    while (s > pos && base[s - 1] != '\n') --s;
    return s;
#endif
  };

  if (mode == Mode::PerLine) {
    while (pos < size) {
      std::size_t end;
      std::string_view line = line_at(pos, end);
      if (line_matches(line) && !emit(line_no, line)) return;
      ++line_no;
      pos = end + 1;
    }
    return;
  }

  while (pos < size) {
    std::size_t hit;
    if (mode == Mode::Literal) {
      const char* found = find_literal(base + pos, size - pos, literal_);
      if (!found) return;
      hit = static_cast<std::size_t>(found - base);
    } else {
      re2::StringPiece match;
      if (!buffer_re_->Match(re2::StringPiece(base, size), pos, size, RE2::UNANCHORED, &match, 1)) return;
      hit = static_cast<std::size_t>(match.data() - base);
      if (hit >= size) return;  // an empty match at the very end: no line there
    }
    std::size_t start = line_start_before(hit);
    std::size_t end;
    std::string_view line = line_at(start, end);
    line_no += count_newlines(base + counted, base + start);
    counted = start;
    if ((mode == Mode::Literal || line_matches(line)) && !emit(line_no, line)) return;
    pos = end + 1;
    ++line_no;
    counted = pos;
  }
}

}  // namespace tolvo::tools
