#include "infra/prompt_manager.hpp"

#include "base/file_system.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "infra/data_dir.hpp"
#include "infra/prompt_files.hpp"

#include <system_error>

namespace tolvo::infra {

namespace {

constexpr std::string_view kTarget = "tolvo_infra::prompt";

namespace fs = std::filesystem;

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Calls fn(stem, path) for every entry with the extension "md" (exactly) in `folder`, in the
// order the file system lists them.
template <class Fn>
void for_each_markdown(const fs::path& folder, std::string_view what, Fn fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw PromptError::load(std::string(what) + " dir: " + base::os_error_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".md") continue;
    std::string stem = path.stem().native();
    if (stem.empty() || !base::is_valid_utf8(stem)) throw PromptError::load("Invalid filename");
    fn(std::move(stem), path);
  }
  if (ec) throw PromptError::load(base::os_error_text(ec.value()));
}

}  // namespace

PromptManager::PromptManager() : system_prompt_(embedded_system_prompt()) {}

std::map<std::string, PersonaConfig> PromptManager::load_personas(const fs::path& dir) {
  std::map<std::string, PersonaConfig> out;
  const fs::path folder = dir / "personas";
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  const fs::path settings = dir.has_parent_path() ? dir.parent_path() / "configs" / "personas" : fs::path{};
  for_each_markdown(folder, "personas", [&](std::string stem, const fs::path& path) {
    std::string prompt = read_text_file(path);
    fs::path settings_file = settings / (stem + ".toml");
    std::error_code sec;
    PersonaConfig persona = fs::exists(settings_file, sec) ? PersonaConfig::from_file(settings_file, std::move(prompt))
                                                           : PersonaConfig::default_with_prompt(stem, std::move(prompt));
    base::log_debug(kTarget, "Loaded persona: " + stem);
    out.insert_or_assign(std::move(stem), std::move(persona));
  });
  return out;
}

std::map<std::string, std::string> PromptManager::load_templates(const fs::path& dir) {
  std::map<std::string, std::string> out;
  const fs::path folder = dir / "templates";
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for_each_markdown(folder, "templates", [&](std::string stem, const fs::path& path) {
    std::string text = read_text_file(path);
    base::log_debug(kTarget, "Loaded template: " + stem);
    out.insert_or_assign(std::move(stem), std::move(text));
  });
  return out;
}

std::string PromptManager::load_system_prompt(const fs::path& dir) {
  const fs::path file = dir / "system.md";
  std::error_code ec;
  if (fs::exists(file, ec)) {
    try {
      std::string text = read_text_file(file);
      base::log_info(kTarget, "Loaded system prompt from " + quote_path(file));
      return text;
    } catch (const PromptError& e) {
      // The loader's error text is "<path>: <cause>"; the warning names only the cause.
      std::string cause = e.text();
      std::string prefix = file.string() + ": ";
      if (cause.rfind(prefix, 0) == 0) cause.erase(0, prefix.size());
      base::log_warn(kTarget, "Failed to load system.md: " + cause + ", using fallback");
    }
  }
  base::log_debug(kTarget, "system.md not found, using fallback prompt");
  return std::string(embedded_system_prompt());
}

PromptManager PromptManager::from_dir(const fs::path& dir) {
  if (!exists_entry(dir)) {
    base::log_warn(kTarget, "Prompts directory not found: " + quote_path(dir) + ", using embedded defaults");
    return PromptManager();
  }
  PromptManager m;
  m.personas_ = load_personas(dir);
  m.templates_ = load_templates(dir);
  m.system_prompt_ = load_system_prompt(dir);
  // "coder" when present or when nothing was loaded; otherwise the first name in order, so the
  // same folder always gives the same persona.
  if (!m.personas_.empty() && !m.personas_.contains("coder")) m.current_persona_ = m.personas_.begin()->first;
  m.prompts_dir_ = dir;
  base::log_info(kTarget, "Loaded " + std::to_string(m.personas_.size()) + " personas and " +
                              std::to_string(m.templates_.size()) + " templates from " + quote_path(dir));
  return m;
}

PromptManager PromptManager::from_candidates(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (exists_entry(candidate)) {
      base::log_debug(kTarget, "Loading prompts from: " + quote_path(candidate));
      return from_dir(candidate);
    }
  }
  base::log_info(kTarget, "No prompts directory found, using embedded defaults");
  return PromptManager();
}

PromptManager PromptManager::from_standard_locations() {
  return from_candidates({fs::path("prompts"), data_dir() / "prompts", fs::path("/etc/tolvo/prompts")});
}

void PromptManager::set_persona(const std::string& name) {
  if (name != "coder" && !personas_.contains(name)) throw PromptError::persona_not_found(name);
  current_persona_ = name;
  base::log_info(kTarget, "Switched to persona: " + name);
}

std::vector<std::string> PromptManager::list_personas() const {
  std::vector<std::string> names;
  names.reserve(personas_.size());
  for (const auto& [name, persona] : personas_) names.push_back(name);
  return names;
}

const PersonaConfig* PromptManager::get_current_persona() const {
  auto it = personas_.find(current_persona_);
  return it == personas_.end() ? nullptr : &it->second;
}

std::string PromptManager::build_system_prompt(const PromptContext& context) const {
  std::string out;
  if (const PersonaConfig* persona = get_current_persona()) {
    out += persona->system_prompt;
    out += "\n\n";
    if (!persona->templates.empty() && !templates_.empty()) {
      for (const auto& name : persona->templates) {
        auto it = templates_.find(name);
        if (it == templates_.end()) continue;
        out += it->second;
        out += "\n\n";
      }
    }
  } else {
    out += system_prompt_;
    out += "\n\n";
  }
  out += "## Current Context\n\n";
  out += "- Working directory: " + base::utf8_lossy(context.working_dir.native()) + "\n";
  out += "- Model: " + context.model + "\n";
  out += "- Date: " + context.date + "\n";
  if (!context.tools.empty()) {
    out += "- Available tools: ";
    for (std::size_t i = 0; i < context.tools.size(); ++i) {
      if (i) out += ", ";
      out += context.tools[i];
    }
    out += "\n";
  }
  if (context.project_prompt) {
    out += "\n## Project Instructions\n\n";
    out += *context.project_prompt;
    out += "\n";
  }
  return out;
}

}  // namespace tolvo::infra
