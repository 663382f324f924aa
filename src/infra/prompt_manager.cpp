/*
 * Loads personas, templates and the system prompt from a folder and assembles the prompt text for
 * a run. from_standard_locations names the candidates, from_candidates takes the first that
 * exists, and from_dir fills the maps under one shared PromptBudget. An unreadable persona or
 * template fails the whole load by exception, whereas an unreadable system.md gives way to the
 * embedded text. Afterwards set_persona chooses a name, and build_system_prompt uses that
 * persona's prompt, or the system prompt when the name has no entry.
 */
#include "infra/prompt_manager.hpp"

#include "base/file_system.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "infra/prompt_files.hpp"

#include <set>
#include <system_error>

namespace tolvo::infra {

namespace {

constexpr std::string_view kTarget = "tolvo_infra::prompt";

namespace fs = std::filesystem;

// A failed query counts as absent, so callers get no exception for a path that cannot be
// inspected.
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
  // A failed increment turns the iterator into the end one, so the loop stops and the check after
  // it reports the error.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".md") continue;
    std::string stem = path.stem().native();
    // One name that is not UTF-8 ends the whole load rather than being skipped.
    if (stem.empty() || !base::is_valid_utf8(stem)) throw PromptError::load("Invalid filename");
    fn(std::move(stem), path);
  }
  if (ec) throw PromptError::load(base::os_error_text(ec.value()));
}

// The folder of the persona settings: "configs/personas" beside the prompts folder, in the
// folder that holds it ("/etc/tolvo/prompts": "/etc/tolvo"; "prompts": the current folder).
fs::path settings_folder(const fs::path& dir) {
  // "/etc/tolvo/prompts/" loses its trailing slash below and gives "/etc/tolvo/configs/personas";
  // "prompts" has no parent, so it gives "./configs/personas"; "." takes the first branch and
  // gives "./../configs/personas".
  fs::path d = dir.lexically_normal();
  if (!d.has_filename() && d.has_relative_path()) d = d.parent_path();  // "prompts/"
  fs::path parent;
  if (d.filename() == "." || d.filename() == ".." || d.filename().empty()) {
    parent = d / "..";  // "." holds no name to strip
  } else {
    parent = d.parent_path();
    if (parent.empty()) parent = ".";
  }
  return parent / "configs" / "personas";
}

// What an entry of a map costs besides its text.
constexpr std::size_t kEntryBytes = 256;

// For a 1000-byte prompt with stem and name "coder" and description "coder persona", the part
// before the lists is 256 + 5 + 5 + 13 + 1000 = 1279 bytes; each list entry then adds its string
// object and its text.
std::size_t kept_bytes(const std::string& stem, const PersonaConfig& p) {
  std::size_t n = kEntryBytes + stem.size() + p.name.size() + p.description.size() + p.system_prompt.size();
  for (const auto& t : p.templates) n += sizeof t + t.size();
  for (const auto& t : p.disabled_tools) n += sizeof t + t.size();
  return n;
}

}  // namespace

PromptManager::PromptManager() : system_prompt_(embedded_system_prompt()) {}

std::map<std::string, PersonaConfig> PromptManager::load_personas(const fs::path& dir, PromptBudget& budget) {
  std::map<std::string, PersonaConfig> out;
  const fs::path folder = dir / "personas";
  std::error_code ec;
  // A prompts folder without personas is valid and gives an empty map.
  if (!fs::exists(folder, ec)) return out;
  const fs::path settings = settings_folder(dir);
  for_each_markdown(folder, "personas", [&](std::string stem, const fs::path& path) {
    std::string prompt = read_text_file(dir, path);
    // Paired by stem: "personas/reviewer.md" takes its settings from "reviewer.toml". A settings
    // file that exists but cannot be used throws, because falling back to defaults would drop its
    // restrictions.
    fs::path settings_file = settings / (stem + ".toml");
    PersonaConfig persona = exists_entry(settings_file)
                                ? PersonaConfig::from_file(settings, settings_file, std::move(prompt))
                                : PersonaConfig::default_with_prompt(stem, std::move(prompt));
    // Charged before the entry is stored. stem is still needed here and in the log, so it is moved
    // only at the insertion.
    budget.take(path, kept_bytes(stem, persona));
    base::log_debug(kTarget, "Loaded persona: " + stem);
    out.insert_or_assign(std::move(stem), std::move(persona));
  });
  return out;
}

std::map<std::string, std::string> PromptManager::load_templates(const fs::path& dir, PromptBudget& budget) {
  std::map<std::string, std::string> out;
  const fs::path folder = dir / "templates";
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  for_each_markdown(folder, "templates", [&](std::string stem, const fs::path& path) {
    std::string text = read_text_file(dir, path);
    budget.take(path, kEntryBytes + stem.size() + text.size());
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
      std::string text = read_text_file(dir, file);
      base::log_info(kTarget, "Loaded system prompt from " + quote_path(file));
      return text;
    } catch (const PromptError& e) {
      // The loader's error text is "<path>: <cause>"; the warning names only the cause.
      std::string cause = e.text();
      std::string prefix = file.string() + ": ";
      // Cut only when it stands at the start, so a text of another form is logged whole.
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
  PromptBudget budget;
  m.personas_ = load_personas(dir, budget);
  m.templates_ = load_templates(dir, budget);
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
      // The first existing folder decides: it is not merged with later ones, and an exception from
      // it is not answered by trying the next.
      return from_dir(candidate);
    }
  }
  base::log_info(kTarget, "No prompts directory found, using embedded defaults");
  return PromptManager();
}

PromptManager PromptManager::from_standard_locations(const fs::path& data_dir) {
  return from_candidates({fs::path("prompts"), data_dir / "prompts", fs::path("/etc/tolvo/prompts")});
}

void PromptManager::set_persona(const std::string& name) {
  // "coder" is accepted even when no such persona was loaded; the prompt then comes from
  // system_prompt_. An unknown name throws before current_persona_ changes.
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

// The pointer refers into personas_, so it is valid only while this manager and its entry live. It
// is null when the current name was not loaded.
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
      // Each template once, in the order first listed, and only while the prompt stays within
      // its bound: a template listed many times must not multiply every request.
      std::set<std::string_view> used;
      for (const auto& name : persona->templates) {
        auto it = templates_.find(name);
        if (it == templates_.end() || !used.insert(name).second) continue;
        // The 2 counts the line breaks appended after the text. A template that does not fit is
        // skipped without ending the loop, so a shorter one later can still go in.
        if (out.size() + it->second.size() + 2 > kMaxPromptFilesBytes) {
          base::log_warn(kTarget, "Template " + name + " left out: the system prompt would exceed " +
                                      std::to_string(kMaxPromptFilesBytes) + " bytes");
          continue;
        }
        out += it->second;
        out += "\n\n";
      }
    }
  } else {
    out += system_prompt_;
    out += "\n\n";
  }
  out += "## Current Context\n\n";
  // A path may hold bytes that are not UTF-8; the lossy form keeps the prompt valid text.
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
  // A project prompt that is present but empty still writes the heading.
  if (context.project_prompt) {
    out += "\n## Project Instructions\n\n";
    out += *context.project_prompt;
    out += "\n";
  }
  return out;
}

}  // namespace tolvo::infra
