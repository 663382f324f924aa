/*
 * Turns Cargo.toml into the Rust details and holds the TOML loading that the Python reader also
 * uses. Lookups pass null tables along instead of testing for them at each step, so a missing
 * section just leaves its fields empty.
 */
#include "agent/project_manifest.hpp"
#include "agent/project_manifest_toml.hpp"

namespace tolvo::agent::manifest {

std::optional<toml::table> read_toml(const std::filesystem::path& dir, const char* name) {
  auto text = read_text(dir, name);
  if (!text) return std::nullopt;
  try {
    return base::parse_toml(*text, (dir / name).native());
  } catch (const base::TomlError&) {
    // A syntax error looks the same to callers as a missing file.
    return std::nullopt;
  }
}

namespace {

std::optional<std::string> string_at(const toml::table* table, std::string_view key) {
  if (!table) return std::nullopt;
  // The value must be a string. With `version.workspace = true` the key holds a table, so the
  // result is none.
  if (auto v = table->get_as<std::string>(key)) return v->get();
  return std::nullopt;
}

// Keys of a table come in ascending byte order.
std::vector<std::string> keys_of(const toml::table* table, std::size_t limit) {
  std::vector<std::string> keys;
  if (!table) return keys;
  for (const auto& [key, value] : *table) {
    if (keys.size() >= limit) break;
    keys.emplace_back(key.str());
  }
  return keys;
}

}  // namespace

RustAnalysis analyze_rust(const std::filesystem::path& dir) {
  RustAnalysis r;
  auto doc = read_toml(dir, "Cargo.toml");
  // Without a parsed manifest nothing else is tried, not even the search for src/lib.rs.
  if (!doc) return r;

  if (const toml::node* ws = doc->get("workspace")) {
    // Set by the key alone, before its members are looked at, so a workspace without a member list
    // still counts.
    r.is_workspace = true;
    if (const toml::table* t = ws->as_table()) {
      if (const toml::array* members = t->get_as<toml::array>("members")) {
        for (const toml::node& m : *members) {
          if (auto s = m.as_string()) r.workspace_members.push_back(s->get());
        }
      }
    }
  }

  // Null for a manifest that has only a workspace section; the three fields below then stay empty.
  const toml::table* package = doc->get_as<toml::table>("package");
  r.package_name = string_at(package, "name");
  r.package_version = string_at(package, "version");
  r.edition = string_at(package, "edition");

  r.dependencies = keys_of(doc->get_as<toml::table>("dependencies"), kMaxDependencies);
  r.features = keys_of(doc->get_as<toml::table>("features"), static_cast<std::size_t>(-1));

  if (const toml::array* bins = doc->get_as<toml::array>("bin")) {
    for (const toml::node& b : *bins) {
      // Entries that are not tables or have no name are skipped.
      if (auto name = string_at(b.as_table(), "name")) r.bins.push_back(std::move(*name));
    }
  }

  // Adds at most one entry, named after the package: "demo" gives "demo", and a manifest without a
  // package name gives "lib". A name set inside the lib section is not read.
  if (doc->contains("lib") || path_exists(dir / "src" / "lib.rs")) r.libs.push_back(r.package_name.value_or("lib"));
  return r;
}

}  // namespace tolvo::agent::manifest
