// The text of TOLVO.md for one analysis: generated sections behind marker lines in a fixed
// order, the language details, and the footer that a later regeneration looks for.

#include "agent/project_analyzer.hpp"
#include "agent/project_notes.hpp"

namespace tolvo::agent {

namespace {

// Writes no blank line after the last item, so the caller supplies the gap; bullet_list below
// differs and ends with one.
void code_list(std::string& out, const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    out += "- `";
    out += item;
    out += "`\n";
  }
}

// Without a name nothing is written, even when a version is known. Name "demo" with version
// "0.2.0" gives "**Package:** demo v0.2.0"; the name alone gives the line without " v".
void package_line(std::string& out, const std::optional<std::string>& name, const std::optional<std::string>& version) {
  if (!name) return;
  out += "**Package:** ";
  out += *name;
  if (version) {
    out += " v";
    out += *version;
  }
  out += "\n";
}

// The label brings its own markup and trailing space. An absent value leaves no line at all, while
// a present but empty string still prints the label.
void labelled(std::string& out, const char* label, const std::optional<std::string>& value) {
  if (!value) return;
  out += label;
  out += *value;
  out += "\n";
}

// The title must bring its own leading blank line and its line end, so an empty list leaves
// neither a heading nor a stray gap.
void titled_list(std::string& out, const char* title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += title;
  code_list(out, items);
}

// Visitor for the language details, with one overload per analysis type; std::visit does not
// compile if an alternative has no matching overload. It holds a reference to the caller's string,
// so it must not outlive that string; format_tolvo_md builds it as a temporary for a single visit.
struct DetailsRenderer {
  std::string& out;

  void operator()(const NoDetails&) const {}

  void operator()(const RustAnalysis& r) const {
    out += "### Rust Project Details\n\n";
    package_line(out, r.package_name, r.package_version);
    labelled(out, "**Edition:** ", r.edition);
    // A workspace whose member list is empty still gets the bold line; only the "Members:" part
    // disappears.
    if (r.is_workspace) {
      out += "\n**Workspace Project**\n";
      titled_list(out, "\nMembers:\n", r.workspace_members);
    }
    titled_list(out, "\n**Binary Targets:**\n", r.bins);
    // The list appears once at least one library has a name other than "lib", and then it prints
    // all entries: {"lib"} shows nothing, {"lib", "core"} shows both.
    bool named_lib = false;
    for (const auto& lib : r.libs) named_lib = named_lib || lib != "lib";
    if (named_lib) titled_list(out, "\n**Library Crates:**\n", r.libs);
    titled_list(out, "\n**Features:**\n", r.features);
    titled_list(out, "\n**Key Dependencies:**\n", r.dependencies);
    // The helpers end with a single line feed, so this one makes the blank line that sets the next
    // section marker apart.
    out += "\n";
  }

  void operator()(const NodeAnalysis& n) const {
    out += "### Node.js Project Details\n\n";
    package_line(out, n.name, n.version);
    out += "**Package Manager:** ";
    out += n.package_manager;
    out += "\n";
    if (n.is_typescript) out += "**TypeScript:** Yes\n";
    labelled(out, "**Framework:** ", n.framework);
    if (n.is_monorepo) {
      out += "\n**Monorepo Project**\n";
      titled_list(out, "\nWorkspaces:\n", n.workspaces);
    }
    // titled_list cannot be used here because "npm run " has to stand inside the back-quotes:
    // "build" becomes "- `npm run build`".
    if (!n.scripts.empty()) {
      out += "\n**Available Scripts:**\n";
      for (const auto& script : n.scripts) {
        out += "- `npm run ";
        out += script;
        out += "`\n";
      }
    }
    titled_list(out, "\n**Key Dependencies:**\n", n.dependencies);
    out += "\n";
  }

  void operator()(const PythonAnalysis& p) const {
    out += "### Python Project Details\n\n";
    package_line(out, p.name, p.version);
    labelled(out, "**Build System:** ", p.build_system);
    labelled(out, "**Python Version:** ", p.python_requires);
    labelled(out, "**Framework:** ", p.framework);
    titled_list(out, "\n**Entry Points:**\n", p.entry_points);
    titled_list(out, "\n**Key Dependencies:**\n", p.dependencies);
    out += "\n";
  }

  void operator()(const GoAnalysis& g) const {
    out += "### Go Project Details\n\n";
    // Written out by hand because the module path goes between back-quotes, which labelled does
    // not add.
    if (g.module) {
      out += "**Module:** `";
      out += *g.module;
      out += "`\n";
    }
    labelled(out, "**Go Version:** ", g.go_version);
    if (g.is_workspace) {
      out += "\n**Workspace Project**\n";
      titled_list(out, "\nModules:\n", g.workspace_modules);
    }
    titled_list(out, "\n**Main Packages:**\n", g.main_packages);
    titled_list(out, "\n**Key Dependencies:**\n", g.dependencies);
    out += "\n";
  }
};

// Items go out as plain text, and the closing blank line is written even for an empty list, so
// both callers test for emptiness first.
void bullet_list(std::string& out, const std::vector<std::string>& items) {
  for (const auto& item : items) {
    out += "- ";
    out += item;
    out += "\n";
  }
  out += "\n";
}

}  // namespace

// Header and overview are written unconditionally; the later sections appear only when their field
// has content, so no marker stands over an empty section. Each part ends with a blank line, which
// lets the next marker start on a line of its own.
std::string ProjectAnalyzer::format_tolvo_md(const ProjectAnalysis& a) {
  std::string out;
  out += "<!-- tolvo:section:header -->\n# ";
  out += a.name;
  out += "\n\n";
  out += a.description;
  out += "\n\n<!-- tolvo:section:overview -->\n## Project Overview\n\n**Type:** ";
  out += project_type_display(a.project_type);
  out += "\n\n";
  // The details have no marker of their own and therefore belong to the overview section.
  std::visit(DetailsRenderer{out}, a.specialized);
  if (!a.architecture.empty()) {
    out += "<!-- tolvo:section:architecture -->\n## Architecture\n\n";
    out += a.architecture;
    out += "\n\n";
  }
  if (!a.structure.empty()) {
    out += "<!-- tolvo:section:structure -->\n### Directory Structure\n\n```\n";
    out += a.structure;
    out += "\n```\n\n";
  }
  if (!a.tech_stack.empty()) {
    out += "<!-- tolvo:section:tech-stack -->\n### Technology Stack\n\n";
    bullet_list(out, a.tech_stack);
  }
  if (!a.conventions.empty()) {
    out += "<!-- tolvo:section:conventions -->\n## Development Conventions\n\n";
    out += a.conventions;
    out += "\n\n";
  }
  if (!a.commands.empty()) {
    out += "<!-- tolvo:section:commands -->\n## Common Commands\n\n```bash\n";
    // Each command becomes a shell comment and the command below it, for example "# Run tests" and
    // then "cargo test", with a blank line between pairs.
    for (const Command& c : a.commands) {
      out += "# ";
      out += c.description;
      out += "\n";
      out += c.command;
      out += "\n\n";
    }
    out += "```\n\n";
  }
  if (!a.notes.empty()) {
    out += "<!-- tolvo:section:notes -->\n## Important Notes\n\n";
    bullet_list(out, a.notes);
  }
  out += notes::kFooter;
  return out;
}

}  // namespace tolvo::agent
