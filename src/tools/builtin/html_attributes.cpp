/*
 * Drops the attributes past a per-tag limit from HTML text in one forward scan, without building a
 * tree. Text is copied only once a tag exceeds the limit; from then on `copied` marks where the
 * next kept stretch begins, and the tail is added at the end. nullopt means nothing was dropped,
 * so the caller's text stands as it is.
 */
#include "tools/builtin/html_attributes.hpp"

namespace tolvo::tools::html {
namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::string> limit_attributes(std::string_view html, std::size_t max_per_tag) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // html[0, copied) is in `out` already (or needs no copy yet)
  const std::size_t n = html.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    i = lt + 1;
    if (html.compare(i, 3, "!--") == 0) {
      const std::size_t end = html.find("-->", i + 3);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    if (html[i] == '!' || html[i] == '?' || html[i] == '/') {
      const std::size_t end = html.find('>', i);
      i = end == std::string_view::npos ? n : end + 1;
      continue;
    }
    // A "<" before anything but a letter, as in "a < b", is plain text here: the scan goes on
    // right after it.
    if (!is_alpha(html[i])) continue;
    while (i < n && !is_space(html[i]) && html[i] != '/' && html[i] != '>') ++i;  // the name
    std::size_t count = 0;
    while (i < n) {
      while (i < n && (is_space(html[i]) || html[i] == '/')) ++i;
      if (i >= n || html[i] == '>') break;
      const std::size_t start = i;
      ++i;  // a name may begin with "="
      while (i < n && !is_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
      std::size_t j = i;
      while (j < n && is_space(html[j])) ++j;
      if (j < n && html[j] == '=') {
        ++j;
        while (j < n && is_space(html[j])) ++j;
        if (j < n && (html[j] == '"' || html[j] == '\'')) {
          const std::size_t close = html.find(html[j], j + 1);
          // A quoted value may hold ">" or spaces; with no closing quote it runs to the end of the
          // input.
          j = close == std::string_view::npos ? n : close + 1;
        } else {
          while (j < n && !is_space(html[j]) && html[j] != '>') ++j;
        }
        i = j;
      }
      if (++count > max_per_tag) {
        if (!out) {
          out.emplace();
          out->reserve(n);
        }
        // With a limit of 2, "<a x=1 y=2 z=3>" becomes "<a x=1 y=2 >": the text before z is kept
        // and copying resumes at ">".
        out->append(html.substr(copied, start - copied));
        copied = i;
      }
    }
    if (i < n) ++i;  // the ">"
  }
  if (!out) return std::nullopt;
  out->append(html.substr(copied));
  return out;
}

}  // namespace tolvo::tools::html
