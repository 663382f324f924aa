/*
 * Prepares an exploration run: it guesses the project type from marker files, gathers the few
 * tools the run may use and words the user message, and it builds the errors that report a
 * failure. The type that detection returns is the value the prompt builder takes to pick its focus
 * sentence. Detection needs only a folder, while the registry and the prompt draw on the tools and
 * working directory stored by the constructor.
 */
#include "agent/project_analyzer.hpp"

#include "base/utf8.hpp"
#include "tools/registry.hpp"

#include <sys/stat.h>

#include <array>
#include <utility>
#include <vector>

namespace tolvo::agent {

namespace fs = std::filesystem;

// Private, so new errors come from the three factories, which keep each kind paired with its own
// text.
ProjectError::ProjectError(Kind kind, std::string text, std::exception_ptr cause)
    : std::runtime_error(std::move(text)), kind_(kind), cause_(std::move(cause)) {}

ProjectError ProjectError::start_failed(std::exception_ptr cause) {
  return ProjectError(Kind::StartFailed, "Failed to start analysis", std::move(cause));
}

// There is no lower exception here, so cause() is null and the message goes into the text instead:
// "timed out" gives "Analysis error: timed out".
ProjectError ProjectError::run_failed(std::string_view message) {
  return ProjectError(Kind::RunFailed, "Analysis error: " + std::string(message), nullptr);
}

ProjectError ProjectError::write_failed(std::exception_ptr cause) {
  return ProjectError(Kind::WriteFailed, "Failed to write TOLVO.md", std::move(cause));
}

// `tools` may be null; create_exploration_registry then returns an empty registry.
ProjectAnalyzer::ProjectAnalyzer(fs::path working_dir, std::string model, std::shared_ptr<llm::LlmProvider> provider,
                                 std::shared_ptr<tools::ToolRegistry> tools)
    : working_dir_(std::move(working_dir)),
      model_(std::move(model)),
      provider_(std::move(provider)),
      tools_(std::move(tools)) {}

namespace {

// A file or a directory of that name, links followed (a dangling link does not count).
bool marker_exists(const fs::path& dir, const char* name) {
  struct stat st;
  // Any stat failure counts as absent, a folder that may not be searched included, so detection
  // never throws for it.
  return ::stat((dir / name).c_str(), &st) == 0;
}

}  // namespace

ProjectType ProjectAnalyzer::detect_project_type(const fs::path& dir) {
  // Holds one entry per language, not per marker file. The size test at the end relies on this:
  // Cargo.toml with package.json gives two entries and so Mixed.
  std::vector<ProjectType> found;
  if (marker_exists(dir, "Cargo.toml")) found.push_back(ProjectType::Rust);
  if (marker_exists(dir, "package.json")) found.push_back(ProjectType::Node);
  // One test for all three files, so pyproject.toml next to setup.py adds Python once and the
  // project is not taken for Mixed.
  if (marker_exists(dir, "pyproject.toml") || marker_exists(dir, "setup.py") ||
      marker_exists(dir, "requirements.txt")) {
    found.push_back(ProjectType::Python);
  }
  if (marker_exists(dir, "go.mod")) found.push_back(ProjectType::Go);
  if (marker_exists(dir, "pom.xml") || marker_exists(dir, "build.gradle")) found.push_back(ProjectType::Java);
  if (found.empty()) return ProjectType::Unknown;
  return found.size() == 1 ? found.front() : ProjectType::Mixed;
}

std::shared_ptr<tools::ToolRegistry> ProjectAnalyzer::create_exploration_registry() const {
  // A new registry is filled on each call, so the caller's snapshot is not narrowed.
  auto registry = std::make_shared<tools::ToolRegistry>();
  if (!tools_) return registry;
  // This list is the whole allowance: a tool not named here stays out of the result even when the
  // snapshot has it.
  for (const char* name : {"glob", "grep", "read"}) {
    if (auto tool = tools_->get(name)) registry->register_tool(std::move(tool));
  }
  return registry;
}

namespace {

std::string_view focus_sentence(ProjectType type) {
  // Mixed and Unknown leave the switch for the general sentence below, as no single manifest can
  // be named for them.
  switch (type) {
    case ProjectType::Rust:
      return "Focus on Cargo.toml dependencies, crate structure, and Rust-specific patterns.";
    case ProjectType::Node:
      return "Focus on package.json scripts, node_modules structure, and JavaScript/TypeScript patterns.";
    case ProjectType::Python:
      return "Focus on pyproject.toml/setup.py, virtual environment, and Python patterns.";
    case ProjectType::Go:
      return "Focus on go.mod, package structure, and Go patterns.";
    case ProjectType::Java:
      return "Focus on pom.xml/build.gradle, Maven/Gradle structure, and Java patterns.";
    case ProjectType::Mixed:
    case ProjectType::Unknown:
      break;
  }
  return "Explore all common project patterns and identify the technologies used.";
}

}  // namespace

std::string ProjectAnalyzer::build_analysis_prompt(ProjectType type) const {
  std::string text =
      "Analyze this project thoroughly and provide a comprehensive analysis.\n\nWorking directory: ";
  // A path may hold bytes that are not UTF-8; they are replaced here so that the message stays
  // valid text.
  text += base::utf8_lossy(working_dir_.native());
  text += "\nDetected project type: ";
  text += project_type_display(type);
  text += "\n\n";
  text += focus_sentence(type);
  // The tool names in this text must match those create_exploration_registry lets through, so
  // change both together.
  text +=
      "\n\nPlease provide:\n\n"
      "1. **Project Name and Description**: What is this project? What problem does it solve?\n\n"
      "2. **Technology Stack**: List all languages, frameworks, and major libraries used.\n\n"
      "3. **Directory Structure**: Describe the organization of the codebase.\n\n"
      "4. **Architecture**: Identify design patterns, module structure, and key interfaces.\n\n"
      "5. **Development Conventions**: Code style, testing approach, build process.\n\n"
      "6. **Common Commands**: List build, test, run, and other useful commands.\n\n"
      "7. **Important Notes**: Any special configuration, environment requirements, or warnings.\n\n"
      "Use the available tools (glob, grep, read) to explore the codebase. Start with:\n"
      "- Listing top-level files and directories\n"
      "- Reading configuration files\n"
      "- Finding key entry points and interfaces\n\n"
      "Provide your analysis in a structured format.";
  return text;
}

}  // namespace tolvo::agent
