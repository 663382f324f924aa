// The analysis as the compact JSON text the host receives.

#include "agent/project_analysis.hpp"
#include "base/json.hpp"
#include "project_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolvo::agent;

// Compares the JSON text of an analysis with literal strings, so key order, null and empty forms,
// escaping and the lack of spaces are all fixed. This sample supplies the common fields, and the
// tests replace the parts they vary. Type spellings have their own table, and a last test parses
// the text again to check bytes that JSON cannot carry as they are.
ProjectAnalysis sample() {
  ProjectAnalysis a;
  a.name = "app";
  a.description = "Says \"hi\"\n";
  a.project_type = ProjectType::Node;
  a.tech_stack = {"TypeScript"};
  a.commands = {{"Test", "npm test", "Run tests"}};
  a.notes = {"n"};
  return a;
}

TEST(ProjectAnalysisJson, KeyOrderAndValueForms) {
  struct Case {
    // The details and the project type are separate fields that nothing here ties together, so
    // each case sets both. Java has no details of its own and writes the type "None".
    SpecializedAnalysis details;
    ProjectType type;
    std::string specialized;
  };
  // Few fields are set on purpose: the rest show that an unset optional is written as null and an
  // empty list as [].
  RustAnalysis rust;
  rust.package_name = "core";
  rust.libs = {"core"};
  // The package manager is left alone, yet the expected text has "npm", its default.
  NodeAnalysis node;
  node.is_typescript = true;
  PythonAnalysis python;
  python.framework = "Django";
  const std::vector<Case> cases = {
      {NoDetails{}, ProjectType::Java, R"({"type":"None"})"},
      {GoAnalysis{}, ProjectType::Go,
       R"({"type":"Go","module":null,"go_version":null,"is_workspace":false,"workspace_modules":[],"dependencies":[],"main_packages":[]})"},
      {rust, ProjectType::Rust,
       R"({"type":"Rust","is_workspace":false,"workspace_members":[],"package_name":"core","package_version":null,"edition":null,"dependencies":[],"bins":[],"libs":["core"],"features":[]})"},
      {node, ProjectType::Node,
       R"({"type":"Node","name":null,"version":null,"package_manager":"npm","is_monorepo":false,"workspaces":[],"main":null,"scripts":[],"dependencies":[],"is_typescript":true,"framework":null})"},
      {python, ProjectType::Python,
       R"({"type":"Python","name":null,"version":null,"build_system":null,"python_requires":null,"entry_points":[],"dependencies":[],"framework":"Django"})"},
  };
  for (const Case& c : cases) {
    ProjectAnalysis a = sample();
    a.project_type = c.type;
    a.specialized = c.details;
    // In these raw strings \" and \n are two characters each, the escaped form of the real quote
    // and line break in the sample's description.
    const std::string expected = std::string(R"({"name":"app","description":"Says \"hi\"\n","project_type":")") +
                                 std::string(project_type_json(c.type)) +
                                 R"(","tech_stack":["TypeScript"],"structure":"","architecture":"","conventions":"",)"
                                 R"("commands":[{"name":"Test","command":"npm test","description":"Run tests"}],)"
                                 R"("notes":["n"],"specialized":)" +
                                 c.specialized + "}";
    EXPECT_EQ(project_analysis_json(a), expected);
  }
}

TEST(ProjectAnalysisJson, TypeTexts) {
  struct Case {
    ProjectType type;
    const char* display;
    const char* name;
    const char* json;
  };
  // The display text differs from the name for Node alone, as "Node.js" against "Node". The JSON
  // form is the name in lower case.
  const std::vector<Case> cases = {
      {ProjectType::Rust, "Rust", "Rust", "rust"},         {ProjectType::Node, "Node.js", "Node", "node"},
      {ProjectType::Python, "Python", "Python", "python"}, {ProjectType::Go, "Go", "Go", "go"},
      {ProjectType::Java, "Java", "Java", "java"},         {ProjectType::Mixed, "Mixed", "Mixed", "mixed"},
      {ProjectType::Unknown, "Unknown", "Unknown", "unknown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project_type_display(c.type), c.display);
    EXPECT_EQ(project_type_name(c.type), c.name);
    EXPECT_EQ(project_type_json(c.type), c.json);
  }
}

TEST(ProjectAnalysisJson, InvalidUtf8StillReadsBack) {
  ProjectAnalysis a = sample();
  // The byte 0xff can't occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF
  // BD. The control character is valid and must come back unchanged.
  a.notes = {"bad \xff byte", "\x01 control"};
  auto back = tolvo::base::parse_json(project_analysis_json(a));
  EXPECT_EQ(back["notes"][0], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(back["notes"][1], "\x01 control");
}

}  // namespace
