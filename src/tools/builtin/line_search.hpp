#pragma once
// Finding the lines of a text that hold a match of a regular expression, without testing the
// lines one by one where that can be avoided: a plain word is found with memmem, and most
// expressions search the whole buffer at once, each hit then checked against its own line.

#include "tools/tool.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tolvo::tools {

class LineSearcher {
 public:
  // Throws ToolError InvalidParameters "Invalid regex: <engine's message>".
  LineSearcher(std::string_view pattern, bool case_insensitive);
  ~LineSearcher();
  LineSearcher(LineSearcher&&) noexcept;

  // Lines split at "\n" (a "\r" right before it dropped; a final "\n" starts no new line).
  // Calls emit(number, line) for each line holding a match, the first line numbered
  // first_line, until emit returns false.
  void search(std::string_view text, std::uint64_t first_line,
              const std::function<bool(std::uint64_t, std::string_view)>& emit) const;

  enum class Mode { Literal, Buffer, PerLine };
  Mode mode() const { return mode_; }

 private:
  bool line_matches(std::string_view line) const;

  Mode mode_ = Mode::PerLine;
  std::string literal_;
  std::unique_ptr<re2::RE2> line_re_;
  std::unique_ptr<re2::RE2> buffer_re_;
};

}  // namespace tolvo::tools
