#include "infra/persona_config.hpp"

#include "infra/prompt_error.hpp"
#include "infra/prompt_files.hpp"

#include <toml++/toml.h>

#include <sstream>

namespace tolvo::infra {

namespace {

std::vector<std::string> string_elements(const toml::array& array) {
  std::vector<std::string> out;
  for (const auto& el : array) {
    if (const auto* s = el.as_string()) out.push_back(s->get());
  }
  return out;
}

}  // namespace

PersonaConfig PersonaConfig::default_with_prompt(std::string name, std::string prompt) {
  PersonaConfig p;
  p.description = name + " persona";
  p.name = std::move(name);
  p.system_prompt = std::move(prompt);
  p.templates = {"tool_usage"};
  return p;
}

PersonaConfig PersonaConfig::from_file(const std::filesystem::path& path, std::string prompt) {
  std::string text = read_text_file(path);  // throws PromptError::Load
  return from_toml(text, path.string(), std::move(prompt));
}

PersonaConfig PersonaConfig::from_toml(std::string_view text, const std::string& origin, std::string prompt) {
  toml::table root;
  try {
    root = toml::parse(text, origin);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << origin << ": " << e.description() << " at line " << e.source().begin.line << ", column "
        << e.source().begin.column;
    throw PromptError::parse(msg.str());
  }

  PersonaConfig p;
  p.system_prompt = std::move(prompt);
  p.name = "unknown";
  // [persona] holds name and description; without that key they are read from the top level.
  const toml::node* persona = root.get("persona");
  const toml::table* names = persona ? persona->as_table() : &root;
  if (names) {
    if (const auto* n = names->get_as<std::string>("name")) p.name = n->get();
    if (const auto* d = names->get_as<std::string>("description")) p.description = d->get();
  }

  p.templates = {"tool_usage"};
  if (const auto* t = root.get_as<toml::table>("templates")) {
    if (const auto* enabled = t->get_as<toml::array>("enabled")) p.templates = string_elements(*enabled);
  }
  if (const auto* t = root.get_as<toml::table>("tools")) {
    if (const auto* disabled = t->get_as<toml::array>("disabled")) p.disabled_tools = string_elements(*disabled);
  }
  if (const toml::node* options = root.get("options")) {
    p.reflection_enabled = true;
    if (const auto* o = options->as_table()) {
      if (const auto* b = o->get_as<bool>("bash_readonly")) p.bash_readonly = b->get();
      if (const auto* m = o->get_as<std::int64_t>("max_iterations")) {
        // A negative limit is no limit at all in two's complement: take it as absent instead.
        if (m->get() >= 0) p.max_iterations = static_cast<std::uint64_t>(m->get());
      }
      if (const auto* r = o->get_as<bool>("reflection_enabled")) p.reflection_enabled = r->get();
    }
  }
  return p;
}

}  // namespace tolvo::infra
