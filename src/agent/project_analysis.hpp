#pragma once
// What a project analysis finds: the project type, the sections of the model's report, the
// project commands and the per-language details read from the manifest files, plus the compact
// JSON text the host receives.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvo::agent {

enum class ProjectType { Rust, Node, Python, Go, Java, Mixed, Unknown };

// "Node.js" for Node: the form the request text and TOLVO.md show.
std::string_view project_type_display(ProjectType type) noexcept;
// The enumerator's own name ("Node"): the form log records show.
std::string_view project_type_name(ProjectType type) noexcept;
// Lower case ("node"): the form of the JSON text.
std::string_view project_type_json(ProjectType type) noexcept;

struct Command {
  std::string name;
  std::string command;
  std::string description;
  friend bool operator==(const Command&, const Command&) = default;
};

struct RustAnalysis {
  bool is_workspace = false;
  std::vector<std::string> workspace_members;
  std::optional<std::string> package_name;
  std::optional<std::string> package_version;
  std::optional<std::string> edition;
  std::vector<std::string> dependencies;
  std::vector<std::string> bins;
  std::vector<std::string> libs;
  std::vector<std::string> features;
  friend bool operator==(const RustAnalysis&, const RustAnalysis&) = default;
};

struct NodeAnalysis {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::string package_manager = "npm";
  bool is_monorepo = false;
  std::vector<std::string> workspaces;
  std::optional<std::string> main;
  std::vector<std::string> scripts;
  std::vector<std::string> dependencies;
  bool is_typescript = false;
  std::optional<std::string> framework;
  friend bool operator==(const NodeAnalysis&, const NodeAnalysis&) = default;
};

struct PythonAnalysis {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> build_system;
  std::optional<std::string> python_requires;
  std::vector<std::string> entry_points;
  std::vector<std::string> dependencies;
  std::optional<std::string> framework;
  friend bool operator==(const PythonAnalysis&, const PythonAnalysis&) = default;
};

struct GoAnalysis {
  std::optional<std::string> module;
  std::optional<std::string> go_version;
  bool is_workspace = false;
  std::vector<std::string> workspace_modules;
  std::vector<std::string> dependencies;
  std::vector<std::string> main_packages;
  friend bool operator==(const GoAnalysis&, const GoAnalysis&) = default;
};

// Java, mixed and unknown projects carry no details.
struct NoDetails {
  friend bool operator==(const NoDetails&, const NoDetails&) = default;
};

using SpecializedAnalysis = std::variant<NoDetails, RustAnalysis, NodeAnalysis, PythonAnalysis, GoAnalysis>;

// "Rust", "Node", "Python", "Go" or "None": the "type" key of the JSON form.
std::string_view specialized_type_name(const SpecializedAnalysis& details) noexcept;

struct ProjectAnalysis {
  std::string name;
  std::string description;
  ProjectType project_type = ProjectType::Unknown;
  std::vector<std::string> tech_stack;
  std::string structure;
  std::string architecture;
  std::string conventions;
  std::vector<Command> commands;
  std::vector<std::string> notes;
  SpecializedAnalysis specialized;
  friend bool operator==(const ProjectAnalysis&, const ProjectAnalysis&) = default;
};

// Compact JSON (no white space between tokens), keys in field order, every key present, absent
// optional texts as null. Text that is not valid UTF-8 is written with U+FFFD in its place.
std::string project_analysis_json(const ProjectAnalysis& analysis);

}  // namespace tolvo::agent
