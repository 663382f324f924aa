// Regeneration keeps what the user wrote: the contents of every "user:" section (and of a
// legacy user section) of the old file come back in one block before the new footer.

#include "agent/project_analyzer.hpp"
#include "agent/project_notes.hpp"
#include "agent/project_text.hpp"

#include "base/utf8.hpp"

#include <optional>

namespace tolvo::agent {

namespace notes {

std::vector<ParsedSection> parse_sections(std::string_view text) {
  std::vector<ParsedSection> sections;
  std::optional<ParsedSection> current;
  std::string buffer;
  auto close = [&] {
    if (!current) return;
    current->content = std::string(base::trim(buffer));
    sections.push_back(std::move(*current));
    current.reset();
    buffer.clear();
  };
  for (std::string_view line : project_text::split_lines(text)) {
    std::string_view trimmed = base::trim(line);
    if (trimmed.size() >= kMarkerPrefix.size() && trimmed.starts_with(kMarkerPrefix)) {
      close();
      std::string_view rest = trimmed.substr(kMarkerPrefix.size());
      std::size_t stop = rest.find(kMarkerEnd);
      if (stop != std::string_view::npos) {
        std::string name(rest.substr(0, stop));
        bool is_user = name.size() >= 5 && name.starts_with("user:");
        current = ParsedSection{std::move(name), {}, is_user};
      }
    } else if (!current) {
      if (trimmed == kLegacyUserMarker) current = ParsedSection{"user:custom", {}, true};
    } else {
      buffer += line;
      buffer += '\n';
    }
  }
  close();
  return sections;
}

std::string user_text(std::string_view content) {
  static constexpr std::string_view kHeading = "## Custom Notes";
  static constexpr std::string_view kNote = "*The content below is preserved during regeneration.*";
  // Earlier merges nested the heading once per regeneration; take every copy off the front.
  while (true) {
    std::string_view rest = content;
    if (!rest.starts_with(kHeading)) break;
    rest = base::trim_start(rest.substr(kHeading.size()));
    if (!rest.starts_with(kNote)) break;
    content = base::trim_start(rest.substr(kNote.size()));
  }
  const std::string_view footer = base::trim_end(kFooter);
  std::string out;
  out.reserve(content.size());
  std::size_t from = 0;
  while (true) {
    std::size_t at = content.find(footer, from);
    if (at == std::string_view::npos) break;
    out.append(content.substr(from, at - from));
    from = at + footer.size();
    if (from < content.size() && content[from] == '\n') ++from;  // the footer's own line end
  }
  out.append(content.substr(from));
  return std::string(base::trim(out));
}

}  // namespace notes

std::string ProjectAnalyzer::merge_with_existing(std::string_view new_text, std::string_view existing) {
  std::string block;
  bool any_user = false;
  for (const notes::ParsedSection& section : notes::parse_sections(existing)) {
    if (!section.is_user) continue;
    any_user = true;
    // An empty section adds nothing, so blank lines cannot pile up over regenerations.
    std::string text = notes::user_text(section.content);
    if (text.empty()) continue;
    block += text;
    block += "\n\n";
  }
  if (!any_user) return std::string(new_text);

  std::string out;
  out.reserve(new_text.size() + notes::kUserBlockStart.size() + block.size() + 1);
  // The renderer writes its footer last, so the last occurrence is the footer even when a
  // model-written field happens to hold the same words.
  std::size_t at = new_text.rfind(notes::kFooterStart);
  if (at == std::string_view::npos) {
    // No footer to insert before: the user's text goes at the end rather than being lost.
    out.append(new_text);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(notes::kUserBlockStart);
    out.append(block);
    return out;
  }
  out.append(new_text.substr(0, at));
  out.append(notes::kUserBlockStart);
  out.append(block);
  out.append(new_text.substr(at));
  return out;
}

}  // namespace tolvo::agent
