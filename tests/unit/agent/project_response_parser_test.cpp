// Reading the exploration run's report: sections, lists, commands and the whole record.

#include "agent/project_analyzer.hpp"
#include "agent/project_response_parser.hpp"
#include "project_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace tolvo::agent;
using project_test::fixture;
using project_test::TempDir;
using Strings = std::vector<std::string>;
using Opt = std::optional<std::string>;

// extract_section gives the trimmed body after a header, or nullopt when there is no header or
// each body found is empty. The same name is tried as a heading, in bold and with a colon.
TEST(ReportSections, HeaderFormsAndEndMarks) {
  struct Case {
    std::string text;
    std::string name;
    Opt body;
  };
  // In the first case the body runs from the end of "## Architecture" to the next "\n## ", which
  // leaves "Layered.". When no such mark follows, a line that starts with "**" or "# " ends the
  // body instead, so a bold line is kept in one case and cuts the text in another.
  const std::vector<Case> cases = {
      {"## Architecture\nLayered.\n## Next\nx", "Architecture", "Layered."},
      {"**Description**\nA tool.\n\n## Other", "Description", "A tool."},
      {"# Architecture\n  Hex  \n# Next", "Architecture", "Hex"},
      {"Architecture: plain words", "Architecture", "plain words"},
      {"### Architecture\nDeep header.\n", "Architecture", "Deep header."},  // contains "## Architecture"
      // "\n## " is preferred to an earlier "\n**", whatever their positions.
      {"## Architecture\nLayered.\n**Bold line**\n## Next\n", "Architecture", "Layered.\n**Bold line**"},
      {"## Architecture\nLayered.\n**Bold line**\n", "Architecture", "Layered."},
      {"## Architecture\nA\n# Top\nB", "Architecture", "A"},
      // An empty body falls through to the later forms of the same name.
      {"## Architecture\n## Next\nArchitecture: from the colon form", "Architecture", "from the colon form"},
      {"## Architecture\n\n## Next\n", "Architecture", std::nullopt},
      {"nothing here", "Architecture", std::nullopt},
      {"", "Architecture", std::nullopt},
      {"## Architecture", "Architecture", std::nullopt},
      {"text ## Architecture inline\n## Next", "Architecture", "inline"},  // a header need not start a line
  };
  // The input is printed on failure, since the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(extract_section(c.text, c.name), c.body) << c.text;
}

// An item is a line that starts with a dash or a star and a blank; indented and numbered lines are
// skipped. A missing section gives an empty list.
TEST(ReportSections, Lists) {
  struct Case {
    std::string text;
    Strings items;
  };
  // Leading "- " marks are removed first, as often as they repeat, and "* " marks after them. So
  // "- * both" gives "both", while "* - star first" keeps its dash. A lone "-" is no item, but "-
  // " is an empty one. The section is trimmed before it is split, which is why an indented first
  // line counts and the second does not.
  const std::vector<Case> cases = {
      {"## Technology Stack\n- Rust\n* PostgreSQL\n  - nested\n1. numbered\n", {"Rust", "PostgreSQL"}},
      {"## Technology Stack\n- * both\n* - star first\n- - - many\n-\n- \n- end", {"both", "- star first", "many", "", "end"}},
      {"## Technology Stack\r\n- Windows\r\n- lines\r\n", {"Windows", "lines"}},
      {"## Technology Stack\n  - first line loses its indent\n  - others keep it\n", {"first line loses its indent"}},
      {"## Technology Stack\n-no blank\n", {}},
      {"no section", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_list(c.text, "Technology Stack"), c.items) << c.text;
}

// Two forms are read: a list line with the command in backquotes and its text after it, and a "# "
// line whose next line is the command. The text found serves as both name and description.
TEST(ReportSections, Commands) {
  struct Case {
    std::string body;
    std::vector<Command> commands;
  };
  // The closing mark is a backquote followed by a blank, searched for after the opening quote. In
  // "- ` x` - spaced" the opening quote is itself followed by a blank, and starting one character
  // later gives " x" with its blank kept. For "# Build\n# Test\nmake test" the first comment has
  // another comment below it and yields nothing, then "# Test" takes "make test".
  const std::vector<Case> cases = {
      {"- `cargo build` - Build the project", {{"Build the project", "cargo build", "Build the project"}}},
      {"# Run tests\npytest -q", {{"Run tests", "pytest -q", "Run tests"}}},
      {"* `npm test` Run the suite\n", {{"Run the suite", "npm test", "Run the suite"}}},
      {"# # Doubled\n  make  \n", {{"Doubled", "make", "Doubled"}}},
      {"# Build", {}},                            // a comment as the last line
      {"# Build\n# Test\nmake test", {{"Test", "make test", "Test"}}},
      {"# Build\n\nmake", {}},                    // the next line is empty
      {"- `cargo build`", {}},                    // no closing mark followed by a blank
      {"- ` x` - spaced", {{"spaced", " x", "spaced"}}},  // the opening quote never closes itself
      {"- ` ", {}},
      {"- `` - empty", {{"empty", "", "empty"}}},
      {"```bash\n# Build it\ncargo build\n\n```", {{"Build it", "cargo build", "Build it"}}},
      {"plain prose\n1. `make`", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_commands(c.body), c.commands) << c.body;
}

// The name is the last part of the path, with a trailing slash or "/." ignored. Paths that end in
// no real name, such as "/" or "..", and names that are not UTF-8 fall back to "Project".
TEST(ReportSections, ProjectName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/work/app", "app"}, {"/work/app/", "app"}, {"/work/app/.", "app"}, {".", "Project"}, {"/", "Project"},
      {"", "Project"},      {"/work/..", "Project"}, {"/work/\xff", "Project"}, {"rel/dir", "dir"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(project_name_of(path), name) << path;
}

TEST(ReportParsing, WholeRecord) {
  // The first header is glued to the end of a sentence, and its section must still be found.
  const std::string answer =
      "I'll explore first.## Project Name and Description\nShop backend.\n\n"
      "## Technology Stack\n- Go\n- PostgreSQL\n\n"
      "## Directory Structure\ncmd/ and internal/\n\n"
      "## Architecture\nHexagonal.\n\n"
      "## Development Conventions\ngofmt.\n\n"
      "## Common Commands\n- `go build ./...` - Build everything\n# Test\ngo test ./...\n\n"
      "## Important Notes\n- Needs Docker\n";
  // The analyzer works on a real folder because part of the record is taken from there and not
  // from the answer.
  ProjectAnalyzer analyzer(fixture("go_module"), "m", nullptr, nullptr);
  ProjectAnalysis a = analyzer.parse_analysis_response(answer, ProjectType::Go);
  // The name is that of the folder; the answer never mentions it.
  EXPECT_EQ(a.name, "go_module");
  EXPECT_EQ(a.description, "Shop backend.");
  EXPECT_EQ(a.project_type, ProjectType::Go);
  EXPECT_EQ(a.tech_stack, (Strings{"Go", "PostgreSQL"}));
  EXPECT_EQ(a.structure, "cmd/ and internal/");
  EXPECT_EQ(a.architecture, "Hexagonal.");
  EXPECT_EQ(a.conventions, "gofmt.");
  // The two command forms are mixed in one section and come out in the order of the text.
  EXPECT_EQ(a.commands, (std::vector<Command>{{"Build everything", "go build ./...", "Build everything"},
                                              {"Test", "go test ./...", "Test"}}));
  EXPECT_EQ(a.notes, Strings{"Needs Docker"});
  // The module path is not in the answer, so it comes from the folder's own files. std::get throws
  // if the record holds the details of another language.
  EXPECT_EQ(std::get<GoAnalysis>(a.specialized).module, "example.com/shop");
}

// Gaps in the answer are filled for commands and for the description, each on its own: the Node
// case keeps its own description and still gets default commands.
TEST(ReportParsing, DefaultsComeFromTheFolder) {
  struct Case {
    std::string folder;
    ProjectType given;
    std::string answer;
    Strings command_names;
    std::string description;
  };
  // The Python answer has a commands section, but no line of it reads as a command, so the
  // defaults apply as if it were absent. A mixed folder has no default commands.
  const std::vector<Case> cases = {
      {"rust_package", ProjectType::Rust, "", {"Build", "Test", "Run", "Check"}, "A software project."},
      {"node_npm", ProjectType::Node, "**Description**\nA web app.", {"Install", "Build", "Test", "Start"}, "A web app."},
      {"python_pyproject", ProjectType::Python, "## Common Commands\nrun things by hand", {"Install", "Test", "Lint"},
       "A software project."},
      {"java_gradle", ProjectType::Java, "", {"Build", "Test", "Package"}, "A software project."},
      {"mixed", ProjectType::Mixed, "", {}, "A software project."},
      // The defaults follow the folder as it is now, not the type handed in.
      {"go_module", ProjectType::Unknown, "", {"Build", "Test", "Run"}, "A software project."},
  };
  for (const Case& c : cases) {
    ProjectAnalyzer analyzer(fixture(c.folder), "m", nullptr, nullptr);
    ProjectAnalysis a = analyzer.parse_analysis_response(c.answer, c.given);
    Strings names;
    for (const auto& cmd : a.commands) names.push_back(cmd.name);
    EXPECT_EQ(names, c.command_names) << c.folder;
    EXPECT_EQ(a.description, c.description) << c.folder;
    // The type passed in is stored as it is, even for go_module, where it is Unknown and the
    // default commands are still those for Go.
    EXPECT_EQ(a.project_type, c.given);
    // These fields get no default text, so an empty answer leaves them empty.
    EXPECT_TRUE(a.tech_stack.empty() && a.notes.empty() && a.structure.empty()) << c.folder;
  }
}

TEST(ReportParsing, PathologicalAnswersStayLinear) {
  // Many near-headers and unmatched markers: every step is a substring search or a line pass.
  std::string answer;
  // Each round adds 26 bytes, about 5.2 million in all. The header is one letter short of "Stack"
  // and the backquote never closes, so each search runs on without a match.
  for (int i = 0; i < 200000; ++i) answer += "## Technology Stac\n- `x\n**";
  // The mixed folder brings no default commands, so an empty list below means that none was read
  // from the text.
  ProjectAnalyzer analyzer(fixture("mixed"), "m", nullptr, nullptr);
  ProjectAnalysis a = analyzer.parse_analysis_response(answer, ProjectType::Mixed);
  EXPECT_TRUE(a.tech_stack.empty());
  EXPECT_TRUE(a.commands.empty());
}

}  // namespace
