/*
 * Turns the free text of a report into a ProjectAnalysis. extract_section cuts out the body under
 * a header, extract_list and parse_commands split such a body into items, and
 * parse_analysis_response puts the pieces together. The name comes from the working directory and
 * the language details from analyze_specialized, not from the report. A missing section falls back
 * to a default or stays empty, so a poor report still gives a usable result. The free functions
 * share no state and return owned strings.
 */
#include "agent/project_response_parser.hpp"

#include "agent/project_analyzer.hpp"
#include "agent/project_text.hpp"
#include "base/utf8.hpp"

#include <array>

namespace tolvo::agent {

using project_text::split_lines;
using project_text::strip_repeated;

// Headers are found as plain substrings, not at line starts, so "## Architecture" also matches
// inside "### Architecture". Only the first occurrence of each form is looked at; if its body is
// blank, the next form gets its turn.
std::optional<std::string> extract_section(std::string_view text, std::string_view name) {
  const std::string n(name);
  const std::array<std::string, 4> headers = {"## " + n, "**" + n + "**", "# " + n, n + ":"};
  for (const std::string& header : headers) {
    std::size_t at = text.find(header);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + header.size());
    // The end marks are tried by kind, not by position: a later "\n## " wins over an earlier "\n**".
    std::size_t end = rest.find("\n## ");
    if (end == std::string_view::npos) end = rest.find("\n# ");
    if (end == std::string_view::npos) end = rest.find("\n**");
    // With no end mark, end is npos and substr takes everything up to the end of the text.
    std::string_view body = base::trim(rest.substr(0, end));
    if (!body.empty()) return std::string(body);
  }
  return std::nullopt;
}

std::vector<std::string> extract_list(std::string_view text, std::string_view name) {
  std::vector<std::string> items;
  auto body = extract_section(text, name);
  if (!body) return items;
  for (std::string_view line : split_lines(*body)) {
    // Lines are not trimmed first, so an indented sub-item does not match and is left out.
    if (line.size() < 2 || !(line.starts_with("- ") || line.starts_with("* "))) continue;
    // Dash markers go first, then stars: "- * Rust" becomes "Rust", but "* - Rust" keeps its dash
    // and becomes "- Rust".
    items.emplace_back(strip_repeated(strip_repeated(line, "- "), "* "));
  }
  return items;
}

std::vector<Command> parse_commands(std::string_view body) {
  std::vector<Command> commands;
  std::vector<std::string_view> lines = split_lines(body);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = base::trim(lines[i]);
    if (line.size() < 2) continue;
    if (line.starts_with("# ")) {
      if (i + 1 >= lines.size()) continue;
      std::string_view next = base::trim(lines[i + 1]);
      // Only the description is dropped here; the following line is then examined in its own
      // right. "# A", "# B", "make" gives one command, "make" with the text "B".
      if (next.empty() || next.starts_with("#")) continue;
      std::string text(strip_repeated(line, "# "));
      commands.push_back({text, std::string(next), text});
      // Steps over the command line just consumed, so it is not read again as an entry.
      ++i;
      continue;
    }
    if (line.size() >= 3 && (line.starts_with("- `") || line.starts_with("* `"))) {
      // The closing mark is searched after the opening back-quote, so a line such as "- ` x"
      // cannot pair the opening quote with itself.
      std::size_t close = line.find("` ", 3);
      // The line was trimmed, so a bullet that ends right at its closing back-quote has no "` "
      // and is skipped: a bullet needs text after the command.
      if (close == std::string_view::npos) continue;
      // In "- `make all` - Build everything" the command starts at 3 and close is 11, giving the 8
      // characters "make all"; the text from 13 on loses its "- " and becomes "Build everything".
      std::string_view command = line.substr(3, close - 3);
      std::string text(strip_repeated(line.substr(close + 2), "- "));
      commands.push_back({text, std::string(command), text});
    }
  }
  return commands;
}

std::vector<Command> default_commands(ProjectType type) {
  switch (type) {
    case ProjectType::Rust:
      return {{"Build", "cargo build", "Build the project"},
              {"Test", "cargo test", "Run tests"},
              {"Run", "cargo run", "Run the project"},
              {"Check", "cargo clippy", "Run linter"}};
    case ProjectType::Node:
      return {{"Install", "npm install", "Install dependencies"},
              {"Build", "npm run build", "Build the project"},
              {"Test", "npm test", "Run tests"},
              {"Start", "npm start", "Start the application"}};
    case ProjectType::Python:
      return {{"Install", "pip install -e .", "Install in development mode"},
              {"Test", "pytest", "Run tests"},
              {"Lint", "ruff check .", "Run linter"}};
    case ProjectType::Go:
      return {{"Build", "go build", "Build the project"},
              {"Test", "go test ./...", "Run tests"},
              {"Run", "go run .", "Run the project"}};
    case ProjectType::Java:
      return {{"Build", "mvn compile", "Compile the project"},
              {"Test", "mvn test", "Run tests"},
              {"Package", "mvn package", "Package the project"}};
    case ProjectType::Mixed:
    case ProjectType::Unknown:
      break;
  }
  return {};
}

std::string project_name_of(const std::string& native_path) {
  // Components as a path library sees them: empty and "." segments vanish, ".." names nothing.
  std::string_view path = native_path;
  std::string_view last;
  std::size_t start = 0;
  // start may equal the size, which yields one last empty segment that is ignored; end + 1 then
  // ends the loop. "/home/me/demo/" leaves "demo" in last.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    // ".." is stored like a name so that "/a/.." ends as "Project" and not as "a".
    if (!seg.empty() && seg != ".") last = seg;
    start = end + 1;
  }
  if (last.empty() || last == ".." || !base::is_valid_utf8(last)) return "Project";
  return std::string(last);
}

ProjectAnalysis ProjectAnalyzer::parse_analysis_response(std::string_view response, ProjectType type) const {
  ProjectAnalysis a;
  a.name = project_name_of(working_dir_.native());
  a.specialized = analyze_specialized(type);
  // The combined header is asked for first and the short one second. Since extract_section returns
  // no empty body, the fixed sentence below ensures that the description is never empty.
  if (auto d = extract_section(response, "Project Name and Description")) {
    a.description = std::move(*d);
  } else if (auto d2 = extract_section(response, "Description")) {
    a.description = std::move(*d2);
  } else {
    a.description = "A software project.";
  }
  a.tech_stack = extract_list(response, "Technology Stack");
  a.structure = extract_section(response, "Directory Structure").value_or("");
  a.architecture = extract_section(response, "Architecture").value_or("");
  a.conventions = extract_section(response, "Development Conventions").value_or("");
  if (auto body = extract_section(response, "Common Commands")) a.commands = parse_commands(*body);
  // Reached both when the section is missing and when none of its lines could be read as a
  // command. A mixed or unknown project still ends with an empty list.
  if (a.commands.empty()) a.commands = default_commands(detect_project_type(working_dir_));
  a.notes = extract_list(response, "Important Notes");
  a.project_type = type;
  return a;
}

}  // namespace tolvo::agent
