#pragma once
// The engine's configuration record, as the host builds it (defaults, setters or the environment).

#include "llm/default_model.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvo::core {

class EnvSnapshot;

struct LlmSettings {
  std::string provider = "anthropic";
  std::string model = std::string(llm::kDefaultModel);
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<double> temperature;
  std::uint64_t max_tokens = 8192;

  // "TOLVO_LLM_MODEL" of the environment taken at the host's call when set, else the
  // configured model.
  std::string effective_model(const EnvSnapshot& env) const;
  // "TOLVO_LLM_TEMPERATURE" there when it is a whole floating-point number, else the configured
  // temperature, else 0.7.
  double effective_temperature(const EnvSnapshot& env) const;
};

struct ToolsSettings {
  std::uint64_t bash_timeout = 120;  // seconds
};

struct TolvoConfig {
  LlmSettings llm;
  ToolsSettings tools;
  std::filesystem::path working_dir;
  std::optional<std::filesystem::path> prompts_dir;
  std::string persona = "coder";
  std::optional<std::string> project_prompt;

  // Every default; the working directory is the current one (empty when unreadable).
  static TolvoConfig defaults();
  // The defaults with provider, model, API key and base URL taken from the environment.
  static TolvoConfig from_env(const EnvSnapshot& env);
};

// Parses a whole text as a floating-point number: optional sign, then digits with an optional
// fraction and exponent (".5" and "5." allowed) or inf / infinity / nan in any case. No blanks.
std::optional<double> parse_float_strict(std::string_view text);

}  // namespace tolvo::core
