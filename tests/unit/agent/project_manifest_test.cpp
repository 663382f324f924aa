// Project-type detection and the per-language details, read from real fixture folders.

#include "agent/project_analyzer.hpp"
#include "project_test_support.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace {

using namespace tolvo::agent;
using project_test::fixture;
using project_test::TempDir;
using Strings = std::vector<std::string>;
using Opt = std::optional<std::string>;

// Checks what the analyzer learns from the project folder without a model: which language the
// marker files point to, and which details the manifests give. This helper goes straight to the
// manifest step, so provider and tools can be null, and the type is chosen by the caller rather
// than detected. Expected results are mostly whole structs, so fields left unset are checked as
// well. The later tests cover limits, malformed files and files that must not be opened or
// followed.
SpecializedAnalysis details(const std::filesystem::path& dir, ProjectType type) {
  ProjectAnalyzer analyzer(dir, "m", nullptr, nullptr);
  return analyzer.analyze_specialized(type);
}

TEST(ProjectTypeDetection, FromMarkerFiles) {
  struct Case {
    std::vector<std::string> files;
    ProjectType expected;
  };
  // Several markers of one language still give that language, as with pom.xml and build.gradle.
  // Markers of two languages give Mixed.
  const std::vector<Case> cases = {
      {{}, ProjectType::Unknown},
      {{"Cargo.toml"}, ProjectType::Rust},
      {{"package.json"}, ProjectType::Node},
      {{"requirements.txt"}, ProjectType::Python},
      {{"setup.py", "pyproject.toml", "requirements.txt"}, ProjectType::Python},
      {{"go.mod"}, ProjectType::Go},
      {{"build.gradle"}, ProjectType::Java},
      {{"pom.xml", "build.gradle"}, ProjectType::Java},
      {{"Cargo.toml", "package.json"}, ProjectType::Mixed},
      {{"go.mod", "pom.xml"}, ProjectType::Mixed},
      {{"README.md", "Makefile"}, ProjectType::Unknown},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Empty files are enough, since detection goes by name and does not need valid content.
    for (const auto& f : c.files) dir.write(f, "");
    EXPECT_EQ(ProjectAnalyzer::detect_project_type(dir.path()), c.expected) << testing::PrintToString(c.files);
  }
}

TEST(ProjectTypeDetection, DirectoriesCountDanglingLinksDoNotMissingFolderIsUnknown) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "go.mod");
  // If the dangling link counted, Cargo.toml and go.mod together would give Mixed instead of Go.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "Cargo.toml");
  EXPECT_EQ(ProjectAnalyzer::detect_project_type(dir.path()), ProjectType::Go);
  EXPECT_EQ(ProjectAnalyzer::detect_project_type(dir.path() / "missing"), ProjectType::Unknown);
  EXPECT_EQ(ProjectAnalyzer::detect_project_type(fixture("mixed")), ProjectType::Mixed);
}

TEST(ManifestAnalysis, Rust) {
  // The limit of ten applies to dependencies, not to features, which has twelve entries here. The
  // binaries are not sorted: tool stays ahead of admin.
  RustAnalysis package;
  package.package_name = "core";
  package.package_version = "0.1.0";
  package.edition = "2021";
  // The ten smallest names, ascending; development dependencies are not read.
  package.dependencies = {"anyhow", "bytes", "clap", "futures", "hyper", "log", "memchr", "regex", "serde", "tokio"};
  package.bins = {"tool", "admin"};
  package.libs = {"core"};
  package.features = {"default", "f01", "f02", "f03", "f04", "f05", "f06", "f07", "f08", "f09", "f10", "f11"};

  // A manifest for the workspace alone has no package, so the package fields stay unset.
  RustAnalysis workspace;
  workspace.is_workspace = true;
  workspace.workspace_members = {"crates/a", "crates/b"};

  EXPECT_EQ(std::get<RustAnalysis>(details(fixture("rust_package"), ProjectType::Rust)), package);
  EXPECT_EQ(std::get<RustAnalysis>(details(fixture("rust_workspace"), ProjectType::Rust)), workspace);
}

TEST(ManifestAnalysis, RustLibraryNamesAndMissingManifest) {
  struct Case {
    std::string cargo;  // empty: no Cargo.toml
    bool lib_rs;
    Strings libs;
  };
  // The library name is worked out in steps: a [lib] table without a name takes the package name,
  // or "lib" if there is none. Without that table, src/lib.rs must exist for the package name to
  // be used; otherwise the list is empty.
  const std::vector<Case> cases = {
      {"[package]\nname = \"core\"\n[lib]\n", false, {"core"}},
      {"[lib]\n", false, {"lib"}},
      {"[package]\nname = \"app\"\n", true, {"app"}},
      {"[package]\nname = \"app\"\n", false, {}},
      {"", true, {}},                           // no manifest: defaults, whatever src/lib.rs holds
      {"not = [valid toml", true, {}},          // invalid manifest counts as absent
      {"[package]\nname = 3\n[lib]\n", false, {"lib"}},  // a name of the wrong kind is missing
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (!c.cargo.empty()) dir.write("Cargo.toml", c.cargo);
    if (c.lib_rs) dir.write("src/lib.rs", "");
    // Getting the wrong variant throws, which fails the test, so the type needs no check of its
    // own.
    auto r = std::get<RustAnalysis>(details(dir.path(), ProjectType::Rust));
    EXPECT_EQ(r.libs, c.libs) << c.cargo;
  }
}

TEST(ManifestAnalysis, Node) {
  // Ten dependencies in ascending order, the most that are kept. Both next and react are among
  // them, and Next.js is the one reported.
  NodeAnalysis npm;
  npm.name = "web-app";
  npm.version = "2.3.4";
  npm.main = "dist/index.js";
  npm.package_manager = "npm";
  npm.is_monorepo = true;
  npm.workspaces = {"packages/*", "apps/web"};
  npm.scripts = {"build", "dev", "test"};
  npm.dependencies = {"axios", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "next", "react"};
  npm.is_typescript = true;
  npm.framework = "Next.js";

  NodeAnalysis pnpm;
  pnpm.name = "pnpm-app";
  pnpm.version = "1.0.0";
  pnpm.package_manager = "pnpm";

  NodeAnalysis yarn;
  yarn.package_manager = "yarn";

  // The project counts as a monorepo although the list of workspaces stays empty. Vue is chosen
  // over Express.
  NodeAnalysis object_workspaces;
  object_workspaces.is_monorepo = true;
  object_workspaces.dependencies = {"express", "vue"};
  object_workspaces.framework = "Vue";

  NodeAnalysis invalid;  // a tsconfig.json beside an unreadable package.json does not count

  const std::vector<std::pair<std::string, NodeAnalysis>> cases = {
      {"node_npm", npm}, {"node_pnpm", pnpm}, {"node_yarn", yarn},
      {"node_workspaces_object", object_workspaces}, {"node_invalid", invalid},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(std::get<NodeAnalysis>(details(fixture(name), ProjectType::Node)), expected) << name;
  }
}

TEST(ManifestAnalysis, NodeFrameworkOrder) {
  // Rank decides, not position in the file: express is listed first, yet React wins. Development
  // dependencies are not consulted, so react there gives no framework. A list where an object
  // belongs is treated as having no dependencies.
  const std::vector<std::pair<std::string, Opt>> cases = {
      {R"({"dependencies":{"express":"4","react":"18"}})", "React"},
      {R"({"dependencies":{"express":"4"}})", "Express"},
      {R"({"dependencies":{"svelte":"4"},"devDependencies":{"react":"18"}})", std::nullopt},
      {R"({"dependencies":["react"]})", std::nullopt},
  };
  for (const auto& [json, framework] : cases) {
    TempDir dir;
    dir.write("package.json", json);
    EXPECT_EQ(std::get<NodeAnalysis>(details(dir.path(), ProjectType::Node)).framework, framework) << json;
  }
}

TEST(ManifestAnalysis, Python) {
  // Python dependencies keep the order of the file, unlike the sorted lists for Rust and Node, and
  // lose their version part.
  PythonAnalysis pyproject;
  pyproject.name = "svc";
  pyproject.version = "0.4.0";
  pyproject.build_system = "hatchling";
  pyproject.python_requires = ">=3.10";
  pyproject.entry_points = {"admin", "svc-run"};
  pyproject.dependencies = {"requests", "uvicorn", "fastapi", "pkg~", "spaced"};
  pyproject.framework = "FastAPI";

  PythonAnalysis requirements;
  requirements.name = "reqs";
  requirements.build_system = "poetry";
  // The indented comment is not a comment line; no framework comes from requirements.txt.
  requirements.dependencies = {"Django", "# indented comment", "Flask"};

  EXPECT_EQ(std::get<PythonAnalysis>(details(fixture("python_pyproject"), ProjectType::Python)), pyproject);
  EXPECT_EQ(std::get<PythonAnalysis>(details(fixture("python_requirements"), ProjectType::Python)), requirements);
}

TEST(ManifestAnalysis, PythonBuildBackendsAndFrameworkCase) {
  struct Case {
    std::string pyproject;
    Opt build_system;
    Opt framework;
  };
  // Known backends are shortened, so flit_core.buildapi becomes flit, and an unknown one such as
  // pdm.backend is kept whole. Framework names are matched in lower case, so "Flask>=2" finds
  // nothing. Django ranks above Flask even when it is listed later.
  const std::vector<Case> cases = {
      {"[build-system]\nbuild-backend = \"flit_core.buildapi\"\n", "flit", std::nullopt},
      {"[build-system]\nbuild-backend = \"setuptools.build_meta\"\n", "setuptools", std::nullopt},
      {"[build-system]\nbuild-backend = \"pdm.backend\"\n", "pdm.backend", std::nullopt},
      {"[build-system]\nbuild-backend = 1\n", std::nullopt, std::nullopt},
      {"[project]\ndependencies = [\"Flask>=2\"]\n", std::nullopt, std::nullopt},
      {"[project]\ndependencies = [\"flask>=2\", \"django\"]\n", std::nullopt, "Django"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("pyproject.toml", c.pyproject);
    auto p = std::get<PythonAnalysis>(details(dir.path(), ProjectType::Python));
    EXPECT_EQ(p.build_system, c.build_system) << c.pyproject;
    EXPECT_EQ(p.framework, c.framework) << c.pyproject;
  }
}

TEST(ManifestAnalysis, PythonDependencyLimitSkipsNonStrings) {
  TempDir dir;
  // Two numbers come before twelve strings. Only strings count towards the ten, so the list ends
  // at d9; if the numbers took up places it would end at d7.
  std::string deps = "[project]\ndependencies = [1, 2";
  for (int i = 0; i < 12; ++i) deps += ", \"d" + std::to_string(i) + "\"";
  dir.write("pyproject.toml", deps + "]\n");
  auto p = std::get<PythonAnalysis>(details(dir.path(), ProjectType::Python));
  EXPECT_EQ(p.dependencies, (Strings{"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9"}));
}

TEST(ManifestAnalysis, Go) {
  GoAnalysis module;
  module.module = "example.com/shop";
  module.go_version = "1.22";
  // Pads the number to two digits: dep09 is followed by dep10.
  for (int i = 1; i <= 10; ++i) module.dependencies.push_back("example.com/dep" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  module.main_packages = {"cmd", "."};

  GoAnalysis single;
  single.module = "example.com/one";
  single.go_version = "1.21";

  GoAnalysis workspace;
  workspace.is_workspace = true;
  workspace.workspace_modules = {"./api", "// tools", "./web"};

  const std::vector<std::pair<std::string, GoAnalysis>> cases = {
      {"go_module", module}, {"go_single_require", single}, {"go_workspace", workspace}};
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(std::get<GoAnalysis>(details(fixture(name), ProjectType::Go)), expected) << name;
  }
}

TEST(ManifestAnalysis, GoMainPackagesAreOneLevelDeep) {
  TempDir dir;
  // This main.go lies two levels down and is not reported; the one in tool, a single level down,
  // is. The require block below is never closed, so it gives no dependencies, but the module line
  // is still read.
  dir.write("cmd/server/main.go", "package main\n");
  dir.write("tool/main.go", "package main\n");
  dir.write("go.mod", "module x\nrequire (\nexample.com/a v1\n");  // no closing ")"
  auto g = std::get<GoAnalysis>(details(dir.path(), ProjectType::Go));
  EXPECT_EQ(g.main_packages, Strings{"tool"});
  EXPECT_TRUE(g.dependencies.empty());
  EXPECT_EQ(g.module, "x");
}

TEST(ManifestAnalysis, VariantFollowsTheTypeAlone) {
  // The type passed in decides the variant, whatever the folder holds: a Rust project asked about
  // as Java gives no details. Asked about as Node, it gives an empty NodeAnalysis, as there is no
  // package.json to read.
  EXPECT_TRUE(std::holds_alternative<NoDetails>(details(fixture("rust_package"), ProjectType::Java)));
  EXPECT_TRUE(std::holds_alternative<NoDetails>(details(fixture("mixed"), ProjectType::Mixed)));
  EXPECT_TRUE(std::holds_alternative<NoDetails>(details(fixture("mixed"), ProjectType::Unknown)));
  EXPECT_EQ(std::get<NodeAnalysis>(details(fixture("rust_package"), ProjectType::Node)), NodeAnalysis{});
}

TEST(ManifestAnalysis, OversizedManifestCountsAsAbsent) {
  TempDir dir;
  // Valid JSON with 5 MiB of padding after the name, so its size is the only reason for the name
  // to be missing.
  std::string big = "{\"name\":\"big\",\"pad\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}";
  dir.write("package.json", big);
  EXPECT_EQ(std::get<NodeAnalysis>(details(dir.path(), ProjectType::Node)).name, std::nullopt);
}

TEST(ManifestAnalysis, HostileManifestsCountAsAbsent) {
  // Each stands where a manifest would be; the manifest's name field must stay empty, and the
  // analysis must neither crash (deep nesting), hang (a FIFO) nor read outside the project.
  std::string deep;
  // Builds a dotted key of 50000 parts, "a.a.a" and so on, each of which would be one more level
  // of nesting.
  for (int i = 0; i < 50000; ++i) deep += i ? ".a" : "a";
  enum class Kind { Text, Fifo, LinkOut };
  struct Case {
    const char* file;
    Kind kind;
    std::string text;  // the file's text, or the text of the link's target
    ProjectType type;
  };
  // Each text and link target carries the name x, so a manifest that was read after all would show
  // up as a name. The long runs of brackets in pyproject.toml and package.json are properly
  // closed, so depth is what must stop them, not a syntax error.
  const std::vector<Case> cases = {
      {"Cargo.toml", Kind::Text, deep + " = 1\n[package]\nname = \"x\"\n", ProjectType::Rust},
      {"Cargo.toml", Kind::Text, "[package]\nname = \"x\"\n[" + deep + "]\n", ProjectType::Rust},
      {"Cargo.toml", Kind::Text, "[package]\nname = \"x\"\n" + std::string(50000, '[') + "]\n", ProjectType::Rust},
      {"Cargo.toml", Kind::Fifo, "", ProjectType::Rust},
      {"Cargo.toml", Kind::LinkOut, "[package]\nname = \"x\"\n", ProjectType::Rust},
      {"pyproject.toml", Kind::Text, "[project]\nname = \"x\"\nv = " + std::string(300, '[') + std::string(300, ']'),
       ProjectType::Python},
      {"pyproject.toml", Kind::LinkOut, "[project]\nname = \"x\"\n", ProjectType::Python},
      {"package.json", Kind::Text, "{\"name\": \"x\", \"v\": " + std::string(50000, '[') + std::string(50000, ']') + "}",
       ProjectType::Node},
      {"package.json", Kind::Fifo, "", ProjectType::Node},
      {"package.json", Kind::LinkOut, "{\"name\": \"x\"}", ProjectType::Node},
      {"go.mod", Kind::Fifo, "", ProjectType::Go},
      {"go.mod", Kind::LinkOut, "module x\n", ProjectType::Go},
  };
  for (const Case& c : cases) {
    TempDir root;
    // The project is a subfolder, so a link can leave it and still end inside the temporary
    // folder.
    const std::filesystem::path project = root.path() / "project";
    std::filesystem::create_directories(project);
    const std::filesystem::path file = project / c.file;
    switch (c.kind) {
      case Kind::Text: root.write(std::string("project/") + c.file, c.text); break;
      // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
      // here. The assertion matters because without the FIFO the case would merely test a missing
      // file.
      case Kind::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Kind::LinkOut:
        root.write("elsewhere", c.text);
        // A relative link is resolved from the folder it stands in, so this one leads to the file
        // written next to the project.
        std::filesystem::create_symlink("../elsewhere", file);
        break;
    }
    const SpecializedAnalysis got = details(project, c.type);
    Opt name;
    // At most one of these four matches, since the variant holds a single type; each language
    // keeps its name in a different struct.
    if (const auto* r = std::get_if<RustAnalysis>(&got)) name = r->package_name;
    if (const auto* p = std::get_if<PythonAnalysis>(&got)) name = p->name;
    if (const auto* n = std::get_if<NodeAnalysis>(&got)) name = n->name;
    if (const auto* g = std::get_if<GoAnalysis>(&got)) name = g->module;
    // Just the first 30 characters are printed, as some of these texts run to 50000 and more.
    EXPECT_EQ(name, std::nullopt) << c.file << " " << static_cast<int>(c.kind) << " " << c.text.substr(0, 30);
  }
  // A link that stays inside the project is followed.
  TempDir dir;
  // The counterpart to the links above: here the target lies inside the project, so its name must
  // be read. This shows that links are judged by where they lead, not refused outright.
  dir.write("manifests/Cargo.toml", "[package]\nname = \"linked\"\n");
  std::filesystem::create_symlink("manifests/Cargo.toml", dir.path() / "Cargo.toml");
  EXPECT_EQ(std::get<RustAnalysis>(details(dir.path(), ProjectType::Rust)).package_name, "linked");
}

}  // namespace
