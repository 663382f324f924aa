#pragma once
// A persona: its prompt and the settings that restrict a run (disabled tools, read-only shell,
// iteration limit, reflection switch), read from an optional TOML file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::infra {

struct PersonaConfig {
  std::string name;
  std::string description;
  std::string system_prompt;
  std::vector<std::string> templates;
  std::vector<std::string> disabled_tools;
  bool bash_readonly = false;
  std::optional<std::uint64_t> max_iterations;
  bool reflection_enabled = false;

  // A persona without a settings file.
  static PersonaConfig default_with_prompt(std::string name, std::string prompt);
  // Reads a settings file looked up in `folder` (read_text_file); throws PromptError (Load when
  // unreadable, Parse when not TOML or when a setting that restricts a run has the wrong type).
  static PersonaConfig from_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                                 std::string prompt);
  // The same from settings text; `origin` names it in the error.
  static PersonaConfig from_toml(std::string_view text, const std::string& origin, std::string prompt);

  friend bool operator==(const PersonaConfig&, const PersonaConfig&) = default;
};

}  // namespace tolvo::infra
