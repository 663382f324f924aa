#include "agent/project_text.hpp"

#include "base/utf8.hpp"

namespace tolvo::agent::project_text {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a "\r" that stands before a line feed is part of the line end.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return text;
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string requirement_name(std::string_view requirement) {
  std::size_t cut = requirement.find_first_of("<>=[;");
  return std::string(base::trim(requirement.substr(0, cut)));
}

std::string_view first_word(std::string_view text) {
  text = base::trim_start(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // trim_start changes the view exactly when a white-space character starts at i.
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // inside a character
    std::string_view rest = text.substr(i);
    if (base::trim_start(rest).size() != rest.size()) return text.substr(0, i);
  }
  return text;
}

}  // namespace tolvo::agent::project_text
