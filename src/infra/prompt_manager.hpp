#pragma once
// Everything a run's system prompt is assembled from: a base prompt, personas, templates and the
// current persona's name, loaded from a prompts directory or the embedded defaults. Once shared
// it is never changed: runs share the one they started with, and a persona switch makes a new
// one, so it never reaches a running one.

#include "infra/persona_config.hpp"
#include "infra/prompt_context.hpp"
#include "infra/prompt_error.hpp"
#include "infra/prompt_files.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::infra {

// The most a system prompt takes from the prompt files (the persona's prompt and its templates);
// a template that would go beyond it is left out with a warning.
inline constexpr std::size_t kMaxPromptFilesBytes = 8 * 1024 * 1024;

// The built-in base system prompt.
std::string_view embedded_system_prompt();

class PromptManager {
 public:
  // The embedded defaults: persona "coder", no prompts path, the built-in prompt, no personas
  // or templates.
  PromptManager();

  // Loads a prompts directory (a missing one gives the defaults); throws PromptError.
  static PromptManager from_dir(const std::filesystem::path& dir);
  // The first existing of "prompts", the data directory's "prompts" and "/etc/tolvo/prompts";
  // the defaults when none exists. Throws PromptError.
  static PromptManager from_standard_locations(const std::filesystem::path& data_dir);
  // As above with the candidates given (tests).
  static PromptManager from_candidates(const std::vector<std::filesystem::path>& candidates);

  // Each throws PromptError; what they keep is counted in `budget`.
  static std::map<std::string, PersonaConfig> load_personas(const std::filesystem::path& dir, PromptBudget& budget);
  static std::map<std::string, std::string> load_templates(const std::filesystem::path& dir, PromptBudget& budget);
  // Never fails: "system.md", else the embedded prompt.
  static std::string load_system_prompt(const std::filesystem::path& dir);

  PromptManager clone() const { return *this; }

  // Throws PromptError::PersonaNotFound for a name neither loaded nor "coder".
  void set_persona(const std::string& name);
  // Loaded persona names, in ascending order.
  std::vector<std::string> list_personas() const;
  // The persona of the current name, or null when none of that name was loaded.
  const PersonaConfig* get_current_persona() const;
  const std::string& current_persona() const { return current_persona_; }

  // The persona's prompt and each of its templates once (else the base prompt), then the run's
  // context. Never fails.
  std::string build_system_prompt(const PromptContext& context) const;

  const std::filesystem::path& prompts_dir() const { return prompts_dir_; }
  const std::string& system_prompt() const { return system_prompt_; }
  const std::map<std::string, PersonaConfig>& personas() const { return personas_; }
  const std::map<std::string, std::string>& templates() const { return templates_; }

 private:
  std::string current_persona_ = "coder";
  std::filesystem::path prompts_dir_;
  std::string system_prompt_;
  // Ordered maps: listing, and the persona chosen when none is "coder", are the same every time.
  std::map<std::string, PersonaConfig> personas_;
  std::map<std::string, std::string> templates_;
};

}  // namespace tolvo::infra
