#pragma once
// A copy of the process environment, taken by the binding on the host's thread when a call
// arrives and handed to the work it starts. Nothing below the binding calls getenv or reads
// environ: the host may be assigning to the environment at the same time, and the C library
// does not guard that.
//
// Names and values are bytes as the process holds them. Only the engine's own settings treat a
// value that is not valid UTF-8 as unset (get()); children and paths get the bytes unchanged.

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

  // An engine setting: the value, or none when unset or not valid UTF-8 (an empty value counts
  // as set).
  std::optional<std::string> get(const std::string& name) const;
  // Every variable, byte for byte.
  const std::map<std::string, std::string>& vars() const { return vars_; }
  // Every variable byte for byte but the engine's own keys: the environment a tool and every
  // process it starts sees.
  std::map<std::string, std::string> tool_vars() const;

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

  // Today's local date ("%Y-%m-%d") as the host's own Date gave it when the snapshot was taken
  // (none: not taken). A run's prompt shows it: below the binding no local-time conversion
  // happens, since the C library may read TZ from the environment for one (musl at every call).
  const std::optional<std::string>& local_date() const { return local_date_; }
  void set_local_date(std::string date) { local_date_ = std::move(date); }

 private:
  std::map<std::string, std::string> vars_;
  std::optional<std::string> local_date_;
};

}  // namespace tolvo::core
