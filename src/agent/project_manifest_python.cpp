/*
 * Takes the Python details from pyproject.toml and falls back to requirements.txt for the
 * dependency names alone. The order matters: the framework is chosen from the names gathered out
 * of pyproject.toml, before the fallback runs.
 */
#include "agent/project_manifest.hpp"
#include "agent/project_manifest_toml.hpp"
#include "agent/project_text.hpp"

#include "base/utf8.hpp"

#include <algorithm>

namespace tolvo::agent::manifest {

namespace {

// Accepts a null table, which is what get_as gives for a missing or differently typed key, so
// callers can pass its result straight in.
std::optional<std::string> string_at(const toml::table* table, std::string_view key) {
  if (!table) return std::nullopt;
  if (auto v = table->get_as<std::string>(key)) return v->get();
  return std::nullopt;
}

// Matches by substring, the first hit winning: "poetry.core.masonry.api" gives "poetry" and
// "hatchling.build" gives "hatchling". A backend that matches none is returned unchanged.
std::string backend_family(const std::string& backend) {
  if (backend.find("poetry") != std::string::npos) return "poetry";
  if (backend.find("flit") != std::string::npos) return "flit";
  if (backend.find("hatch") != std::string::npos) return "hatchling";
  if (backend.find("setuptools") != std::string::npos) return "setuptools";
  return backend;
}

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

PythonAnalysis analyze_python(const std::filesystem::path& dir) {
  PythonAnalysis p;
  if (auto doc = read_toml(dir, "pyproject.toml")) {
    p.build_system = string_at(doc->get_as<toml::table>("build-system"), "build-backend");
    if (p.build_system) p.build_system = backend_family(*p.build_system);

    if (const toml::table* project = doc->get_as<toml::table>("project")) {
      p.name = string_at(project, "name");
      p.version = string_at(project, "version");
      p.python_requires = string_at(project, "requires-python");
      if (const toml::array* deps = project->get_as<toml::array>("dependencies")) {
        for (const toml::node& d : *deps) {
          // The framework search below sees only the names kept under this limit, so an eleventh
          // dependency cannot decide it.
          if (p.dependencies.size() >= kMaxDependencies) break;
          if (auto s = d.as_string()) p.dependencies.push_back(project_text::requirement_name(s->get()));
        }
      }
      if (const toml::table* scripts = project->get_as<toml::table>("scripts")) {
        // Only the command names are kept; the functions they point to are dropped.
        for (const auto& [key, value] : *scripts) p.entry_points.emplace_back(key.str());
      }
    }
    // Whole names only, letter case as written: "Flask" is not "flask".
    if (has_name(p.dependencies, "django")) {
      p.framework = "Django";
    } else if (has_name(p.dependencies, "flask")) {
      p.framework = "Flask";
    } else if (has_name(p.dependencies, "fastapi")) {
      p.framework = "FastAPI";
    }
  }

  // Also reached when pyproject.toml exists but lists no dependencies. Names added here leave
  // `framework` unset, as that choice is already made.
  if (p.dependencies.empty()) {
    if (auto text = read_text(dir, "requirements.txt")) {
      for (std::string_view line : project_text::split_lines(*text)) {
        if (p.dependencies.size() >= kMaxDependencies) break;
        // Comment and blank lines are passed over before anything is added, so they use up none of
        // the ten places.
        if (line.starts_with("#") || base::trim(line).empty()) continue;
        p.dependencies.push_back(project_text::requirement_name(line));
      }
    }
  }
  return p;
}

}  // namespace tolvo::agent::manifest
