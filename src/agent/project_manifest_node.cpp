/*
 * Fills the Node details from package.json and from the lock and config files beside it. The JSON
 * lookups treat a missing key and a value of the wrong type alike, so a malformed manifest costs
 * single fields and not the whole record.
 */
#include "agent/project_manifest.hpp"

#include "base/json.hpp"

namespace tolvo::agent::manifest {

namespace {

// Expects `object` to be a JSON object. A number is not converted: "version": 2 gives none.
std::optional<std::string> string_at(const base::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Object keys come in ascending byte order.
std::vector<std::string> keys_of(const base::Json& object, const char* key, std::size_t limit) {
  std::vector<std::string> keys;
  auto it = object.find(key);
  if (it == object.end() || !it->is_object()) return keys;
  for (const auto& [k, v] : it->items()) {
    if (keys.size() >= limit) break;
    keys.push_back(k);
  }
  return keys;
}

bool has_key(const base::Json& object, const char* key, const char* member) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() && it->contains(member);
}

}  // namespace

NodeAnalysis analyze_node(const std::filesystem::path& dir) {
  NodeAnalysis n;
  // Stays empty when the file is absent or is not valid JSON; the package manager is still worked
  // out in both cases.
  std::optional<base::Json> doc;
  if (auto text = read_text(dir, "package.json")) {
    try {
      doc = base::parse_json(*text);
    } catch (const base::JsonError&) {
    }
  }
  if (doc && doc->is_object()) {
    const base::Json& pkg = *doc;
    n.name = string_at(pkg, "name");
    n.version = string_at(pkg, "version");
    n.main = string_at(pkg, "main");
    // The largest size_t serves as "no limit", so all script names are kept.
    n.scripts = keys_of(pkg, "scripts", static_cast<std::size_t>(-1));
    n.dependencies = keys_of(pkg, "dependencies", kMaxDependencies);
    if (auto ws = pkg.find("workspaces"); ws != pkg.end()) {
      // The key alone marks a monorepo. The object form, {"packages": [...]}, sets the flag but
      // lists no workspaces, because only an array is walked.
      n.is_monorepo = true;
      if (ws->is_array()) {
        for (const auto& w : *ws) {
          if (w.is_string()) n.workspaces.push_back(w.get<std::string>());
        }
      }
    }
    // Inside the package.json branch, so a tsconfig.json without a readable manifest does not set
    // the flag.
    n.is_typescript = path_exists(dir / "tsconfig.json") || has_key(pkg, "devDependencies", "typescript");
    // Looked up by name in this order, whatever the order of the keys.
    static constexpr std::pair<const char*, const char*> kFrameworks[] = {
        {"next", "Next.js"}, {"react", "React"}, {"vue", "Vue"}, {"express", "Express"}};
    // The first hit wins, so "next" must stay ahead of "react": a project that depends on both is
    // reported as Next.js. The lookup goes to the manifest itself, so the ten-name limit does not
    // affect it.
    for (const auto& [dep, framework] : kFrameworks) {
      if (has_key(pkg, "dependencies", dep)) {
        n.framework = framework;
        break;
      }
    }
  }
  // With both lock files present, pnpm wins.
  if (path_exists(dir / "pnpm-lock.yaml")) {
    n.package_manager = "pnpm";
  } else if (path_exists(dir / "yarn.lock")) {
    n.package_manager = "yarn";
  } else {
    n.package_manager = "npm";
  }
  return n;
}

}  // namespace tolvo::agent::manifest
