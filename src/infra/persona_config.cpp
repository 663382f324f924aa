/*
 * Turns settings text into a PersonaConfig, or builds one from defaults when a persona has no
 * settings. from_file reads the text and passes it to from_toml, which parses it and then fills
 * the persona section by section. Descriptive settings are read leniently, so a value of the wrong
 * kind there is passed over, while Strict rejects a wrong kind in the restricting ones. Parse
 * errors carry the origin in front, so the message names its source.
 */
#include "infra/persona_config.hpp"

#include "base/toml.hpp"
#include "infra/prompt_error.hpp"
#include "infra/prompt_files.hpp"

namespace tolvo::infra {

namespace {

// Elements that are not strings are dropped without an error, so a caller that must reject them
// checks the array first.
std::vector<std::string> string_elements(const toml::array& array) {
  std::vector<std::string> out;
  for (const auto& el : array) {
    if (const auto* s = el.as_string()) out.push_back(s->get());
  }
  return out;
}

std::string_view kind_name(toml::node_type type) {
  switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "a date or time";
    case toml::node_type::none: break;
  }
  return "nothing";
}

// The settings that restrict a run ([tools] disabled, [options]) are never passed over: a value
// of the wrong kind ("true" for true) would silently leave the shell writable or a tool enabled,
// so it fails the persona with the key's name.
class Strict {
 public:
  // Only a reference is kept, so the origin string must outlive this object; from_toml's parameter
  // does.
  explicit Strict(const std::string& origin) : origin_(origin) {}

  // Being [[noreturn]] lets value() end with this call instead of a return.
  [[noreturn]] void refuse(const std::string& key, std::string_view expected, const toml::node& found) const {
    throw PromptError::parse(origin_ + ": invalid type for `" + key + "`: expected " + std::string(expected) +
                             ", found " + std::string(kind_name(found.type())));
  }
  const toml::table* table(const toml::table& parent, const char* key) const {
    const toml::node* node = parent.get(key);
    if (node && !node->is_table()) refuse(key, "a table", *node);
    return node ? node->as_table() : nullptr;
  }
  // An absent key gives nullopt and the caller picks the default. The kind must match exactly,
  // with no conversion: `bash_readonly = "true"` ends in "invalid type for
  // `options.bash_readonly`: expected a boolean, found a string".
  template <class T>
  std::optional<T> value(const toml::table& parent, const std::string& path, const char* key,
                         std::string_view expected) const {
    const toml::node* node = parent.get(key);
    if (!node) return std::nullopt;
    if (const auto* v = node->as<T>()) return v->get();
    refuse(path + "." + key, expected, *node);
  }

 private:
  const std::string& origin_;
};

}  // namespace

PersonaConfig PersonaConfig::default_with_prompt(std::string name, std::string prompt) {
  PersonaConfig p;
  // Built first, because the next line moves name away.
  p.description = name + " persona";
  p.name = std::move(name);
  p.system_prompt = std::move(prompt);
  p.templates = {"tool_usage"};
  return p;
}

PersonaConfig PersonaConfig::from_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                                       std::string prompt) {
  std::string text = read_text_file(folder, path);  // throws PromptError::Load
  return from_toml(text, path.string(), std::move(prompt));
}

PersonaConfig PersonaConfig::from_toml(std::string_view text, const std::string& origin, std::string prompt) {
  toml::table root;
  try {
    root = base::parse_toml(text, origin);
  } catch (const base::TomlError& e) {
    throw PromptError::parse(origin + ": " + e.what());
  }

  PersonaConfig p;
  p.system_prompt = std::move(prompt);
  p.name = "unknown";
  // [persona] holds name and description; without that key they are read from the top level.
  const toml::node* persona = root.get("persona");
  // If `persona` exists but is not a table, names is null: the name stays "unknown" and the top
  // level is not consulted.
  const toml::table* names = persona ? persona->as_table() : &root;
  if (names) {
    if (const auto* n = names->get_as<std::string>("name")) p.name = n->get();
    if (const auto* d = names->get_as<std::string>("description")) p.description = d->get();
  }

  p.templates = {"tool_usage"};
  if (const auto* t = root.get_as<toml::table>("templates")) {
    // An empty `enabled` list replaces the default and leaves the persona with no templates.
    if (const auto* enabled = t->get_as<toml::array>("enabled")) p.templates = string_elements(*enabled);
  }

  const Strict strict(origin);
  if (const toml::table* tools = strict.table(root, "tools")) {
    if (const toml::node* disabled = tools->get("disabled")) {
      const toml::array* names = disabled->as_array();
      if (!names) strict.refuse("tools.disabled", "an array of strings", *disabled);
      // Checked element by element before the copy, because string_elements would drop a
      // non-string and leave that tool enabled.
      for (const toml::node& name : *names) {
        if (!name.is_string()) strict.refuse("tools.disabled", "an array of strings", name);
      }
      p.disabled_tools = string_elements(*names);
    }
  }
  if (const toml::table* options = strict.table(root, "options")) {
    // Without an [options] table the struct's default of false stands; with one, reflection is on
    // unless the key says false.
    p.reflection_enabled = true;
    p.bash_readonly = strict.value<bool>(*options, "options", "bash_readonly", "a boolean").value_or(false);
    if (auto limit = strict.value<std::int64_t>(*options, "options", "max_iterations", "a non-negative integer")) {
      // Taken as unsigned, -1 would be a limit no run reaches.
      if (*limit < 0) {
        throw PromptError::parse(origin + ": invalid value for `options.max_iterations`: expected a non-negative " +
                                 "integer, found " + std::to_string(*limit));
      }
      // Not negative here, so the cast keeps the value. 0 is accepted and differs from an absent
      // key, which leaves the limit unset.
      p.max_iterations = static_cast<std::uint64_t>(*limit);
    }
    p.reflection_enabled =
        strict.value<bool>(*options, "options", "reflection_enabled", "a boolean").value_or(true);
  }
  return p;
}

}  // namespace tolvo::infra
