#pragma once
// HTML to readable plain text in a light Markdown dialect: "#" headings, "* " and "1. "
// lists, "> " block quotes, [text](url) links, `code`, fenced pre-formatted blocks and
// "| a | b |" tables, with white space collapsed and lines wrapped at a given width.
//
// The page is parsed by libxml2's forgiving HTML parser and rendered by one iterative walk
// over the tree (no recursion, so a deeply nested page cannot exhaust the stack). Both the
// input and the output are bounded, so a hostile page costs time and memory in proportion
// to the bounded input at most.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvo::tools {

// Bytes of markup handed to the parser; the rest of a larger page is ignored.
inline constexpr std::size_t kMaxHtmlInputBytes = 8u << 20;
// Rendering stops once the text reaches this size; the text returned is never longer.
inline constexpr std::size_t kMaxHtmlOutputBytes = 32u << 20;
// Attributes of one tag beyond this many are dropped before parsing.
inline constexpr std::size_t kMaxHtmlAttributesPerTag = 256;

// Thrown when `should_stop` asked for the work to end.
class HtmlRenderStopped : public std::runtime_error {
 public:
  HtmlRenderStopped() : std::runtime_error("HTML rendering stopped") {}
};

struct HtmlToTextOptions {
  // Lines are wrapped to this many columns (code points) where words allow it;
  // pre-formatted text and tables are never wrapped.
  std::size_t width = 100;
  // The page's own address: relative links are resolved against it. Empty: links are
  // shown as written.
  std::string base_url;
  // Asked now and then while the page is parsed and rendered (a deadline, a cancellation);
  // once it answers true the work ends with HtmlRenderStopped. Empty: never stop.
  std::function<bool()> should_stop;
};

// Renders UTF-8 markup (the caller has decoded the page already; charset declarations inside
// the page are ignored). Never throws on bad markup; throws HtmlRenderStopped when told to
// stop. The text has no trailing line break.
std::string html_to_text(std::string_view html, const HtmlToTextOptions& options = {});

}  // namespace tolvo::tools
