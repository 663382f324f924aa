/*
 * Names project types for display and for JSON, and writes a whole project analysis as one compact
 * JSON object. project_analysis_json appends to a single string through ObjectWriter, which places
 * braces, commas and keys; nested objects get writers of their own on the same string. The
 * language-specific part is a variant, visited once for its type name and once for its fields.
 * Fields appear in the order of the calls, so moving a call changes the output.
 */
#include "agent/project_analysis.hpp"

#include "base/json_text.hpp"

namespace tolvo::agent {

// There is no default label, so a compiler can warn when a new enumerator is not handled. Unknown,
// and a value outside the enumerators, falls through to the last return.
std::string_view project_type_display(ProjectType type) noexcept {
  switch (type) {
    case ProjectType::Rust: return "Rust";
    case ProjectType::Node: return "Node.js";
    case ProjectType::Python: return "Python";
    case ProjectType::Go: return "Go";
    case ProjectType::Java: return "Java";
    case ProjectType::Mixed: return "Mixed";
    case ProjectType::Unknown: break;
  }
  return "Unknown";
}

// Differs from the display name for Node alone: "Node" here, "Node.js" there.
std::string_view project_type_name(ProjectType type) noexcept {
  return type == ProjectType::Node ? "Node" : project_type_display(type);
}

// The lower-case spelling that project_analysis_json writes under "project_type"; changing one
// changes the output format.
std::string_view project_type_json(ProjectType type) noexcept {
  switch (type) {
    case ProjectType::Rust: return "rust";
    case ProjectType::Node: return "node";
    case ProjectType::Python: return "python";
    case ProjectType::Go: return "go";
    case ProjectType::Java: return "java";
    case ProjectType::Mixed: return "mixed";
    case ProjectType::Unknown: break;
  }
  return "unknown";
}

namespace {

// Has one overload for each alternative it accepts; a new alternative in the variant without a
// matching overload fails to compile, here and in DetailsWriter. The views point at string
// literals, so they stay valid after the call.
struct TypeName {
  std::string_view operator()(const NoDetails&) const { return "None"; }
  std::string_view operator()(const RustAnalysis&) const { return "Rust"; }
  std::string_view operator()(const NodeAnalysis&) const { return "Node"; }
  std::string_view operator()(const PythonAnalysis&) const { return "Python"; }
  std::string_view operator()(const GoAnalysis&) const { return "Go"; }
};

// Writes one object field by field; the caller decides the order.
class ObjectWriter {
 public:
  // Writes the opening brace at once. No destructor writes the closing one, so each writer needs
  // exactly one close() after its last field.
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  void close() { out_ += '}'; }

  void text(std::string_view key, std::string_view value) {
    this->key(key);
    base::append_json_string(out_, value);
  }
  // A missing value is written as null, so the key is present either way.
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    this->key(key);
    if (value) {
      base::append_json_string(out_, *value);
    } else {
      out_ += "null";
    }
  }
  void flag(std::string_view key, bool value) {
    this->key(key);
    out_ += value ? "true" : "false";
  }
  void list(std::string_view key, const std::vector<std::string>& items) {
    this->key(key);
    out_ += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) out_ += ',';
      base::append_json_string(out_, items[i]);
    }
    out_ += ']';
  }
  // Puts a comma before each key but the first. It is also called directly when the value is an
  // array or object that the caller writes itself; that value must follow before the next key.
  void key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    base::append_json_string(out_, name);
    out_ += ':';
  }

 private:
  // Not owned: the string must outlive the writer, and several writers may share it as long as the
  // inner one is closed before the outer one goes on.
  std::string& out_;
  bool first_ = true;
};

// Adds its fields to an object that is already open and leaves it open. They therefore sit beside
// "type" rather than in an object of their own, and NoDetails yields just {"type":"None"}.
struct DetailsWriter {
  ObjectWriter& w;
  void operator()(const NoDetails&) const {}
  void operator()(const RustAnalysis& r) const {
    w.flag("is_workspace", r.is_workspace);
    w.list("workspace_members", r.workspace_members);
    w.optional_text("package_name", r.package_name);
    w.optional_text("package_version", r.package_version);
    w.optional_text("edition", r.edition);
    w.list("dependencies", r.dependencies);
    w.list("bins", r.bins);
    w.list("libs", r.libs);
    w.list("features", r.features);
  }
  void operator()(const NodeAnalysis& n) const {
    w.optional_text("name", n.name);
    w.optional_text("version", n.version);
    w.text("package_manager", n.package_manager);
    w.flag("is_monorepo", n.is_monorepo);
    w.list("workspaces", n.workspaces);
    w.optional_text("main", n.main);
    w.list("scripts", n.scripts);
    w.list("dependencies", n.dependencies);
    w.flag("is_typescript", n.is_typescript);
    w.optional_text("framework", n.framework);
  }
  void operator()(const PythonAnalysis& p) const {
    w.optional_text("name", p.name);
    w.optional_text("version", p.version);
    w.optional_text("build_system", p.build_system);
    w.optional_text("python_requires", p.python_requires);
    w.list("entry_points", p.entry_points);
    w.list("dependencies", p.dependencies);
    w.optional_text("framework", p.framework);
  }
  void operator()(const GoAnalysis& g) const {
    w.optional_text("module", g.module);
    w.optional_text("go_version", g.go_version);
    w.flag("is_workspace", g.is_workspace);
    w.list("workspace_modules", g.workspace_modules);
    w.list("dependencies", g.dependencies);
    w.list("main_packages", g.main_packages);
  }
};

}  // namespace

// The variant must hold a value: std::visit throws on a valueless one, and leaving a noexcept
// function that way ends the program.
std::string_view specialized_type_name(const SpecializedAnalysis& details) noexcept {
  return std::visit(TypeName{}, details);
}

std::string project_analysis_json(const ProjectAnalysis& a) {
  std::string out;
  ObjectWriter w(out);
  w.text("name", a.name);
  w.text("description", a.description);
  w.text("project_type", project_type_json(a.project_type));
  w.list("tech_stack", a.tech_stack);
  w.text("structure", a.structure);
  w.text("architecture", a.architecture);
  w.text("conventions", a.conventions);
  w.key("commands");
  out += '[';
  for (std::size_t i = 0; i < a.commands.size(); ++i) {
    if (i) out += ',';
    // A fresh writer for each command starts with no comma due. The comma between commands comes
    // from the loop, so two commands give [{...},{...}].
    ObjectWriter c(out);
    c.text("name", a.commands[i].name);
    c.text("command", a.commands[i].command);
    c.text("description", a.commands[i].description);
    c.close();
  }
  out += ']';
  w.list("notes", a.notes);
  w.key("specialized");
  // Opened right after its key, so this object becomes the value of "specialized". It is closed
  // before w; a field written through w in between would land inside it.
  ObjectWriter s(out);
  s.text("type", specialized_type_name(a.specialized));
  std::visit(DetailsWriter{s}, a.specialized);
  s.close();
  w.close();
  return out;
}

}  // namespace tolvo::agent
