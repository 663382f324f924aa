#pragma once
// A copy of the process environment, taken on the host's thread when a call arrives and handed
// to the work it starts. Worker threads never call getenv: the host may be assigning to the
// environment at the same time, and the C library does not guard that.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>

namespace tolvo::core {

// The engine's own credentials: never in a tool's environment.
inline constexpr const char* kEngineKeys[] = {"TOLVO_LLM_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY",
                                              "BRAVE_SEARCH_API_KEY"};

class EnvSnapshot {
 public:
  EnvSnapshot() = default;
  explicit EnvSnapshot(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}

  // Every variable of the process.
  static EnvSnapshot capture();
  // Only the named variables (the others read as unset).
  static EnvSnapshot capture(std::initializer_list<const char*> names);

  // The value, or none when unset or not valid UTF-8 (an empty value counts as set).
  std::optional<std::string> get(const std::string& name) const;
  // Every variable whose name and value are valid UTF-8, but the engine's own keys: the
  // environment a tool and every process it starts sees.
  std::map<std::string, std::string> tool_vars() const;

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace tolvo::core
