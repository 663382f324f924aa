/*
 * Declares the verdict types and the class that produces them. A caller passes each ToolResult to
 * record_result and then to analyze, and carries out the RecoveryAction in the returned
 * ReflectionResult. The order matters, since analyze sees only what has been recorded so far. The
 * counts belong to one Reflector object and are not locked, so use from several threads needs
 * outside synchronisation.
 */
#pragma once
// The failure bookkeeping of one run: counts failed tool calls and their error patterns and, for
// a failed call, classifies the failure and proposes a recovery. It retries nothing itself.

#include "agent/agent_config.hpp"
#include "agent/tool_call.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace tolvo::agent {

// Drives both the suggestion and the recovery in analyze; a new value needs a case in both
// switches there.
enum class ErrorCategory {
  ToolNotFound,
  InvalidInput,
  PermissionDenied,
  NotFound,
  Network,
  Timeout,
  RateLimit,
  ContextLimit,
  // A failure whose text matched no rule, which is not the same as the empty category of a
  // success.
  Unknown,
};

struct RecoveryAction {
  struct Retry {
    std::uint64_t max_retries;
    // Kept in nanoseconds; whole seconds convert to it implicitly and without loss.
    std::chrono::nanoseconds delay;
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  struct Continue {
    friend bool operator==(const Continue&, const Continue&) = default;
  };
  struct ContinueWithWarning {
    std::string message;
    friend bool operator==(const ContinueWithWarning&, const ContinueWithWarning&) = default;
  };
  struct TryAlternative {
    std::string message;
    friend bool operator==(const TryAlternative&, const TryAlternative&) = default;
  };
  struct CompressContext {
    std::string message;
    friend bool operator==(const CompressContext&, const CompressContext&) = default;
  };
  struct Abort {
    std::string reason;
    friend bool operator==(const Abort&, const Abort&) = default;
  };

  // The first alternative is the default, so an untouched RecoveryAction is a Retry with zero
  // retries and zero delay, not a Continue. analyze therefore assigns a value on each of its
  // paths.
  std::variant<Retry, Continue, ContinueWithWarning, TryAlternative, CompressContext, Abort> value;

  friend bool operator==(const RecoveryAction&, const RecoveryAction&) = default;
};

struct ReflectionResult {
  // Set only for Network, Timeout and RateLimit failures.
  std::optional<std::uint64_t> retry_delay_secs;
  RecoveryAction action;
  std::optional<std::string> suggestion;
  bool success = false;
  bool transient = false;
  // Empty for a success; analyze fills it for each failure, if only with Unknown.
  std::optional<ErrorCategory> category;
};

class Reflector {
 public:
  Reflector() : Reflector(ReflectorConfig{}) {}
  explicit Reflector(ReflectorConfig config) : config_(std::move(config)) {}
  static Reflector with_config(ReflectorConfig config) { return Reflector(std::move(config)); }

  void record_result(const ToolResult& result);
  ReflectionResult analyze(const ToolResult& result) const;

  // The line of a failure that names it, lower-cased, at most 500 characters, with every run of
  // four or more ASCII digits replaced by "N".
  static std::string extract_pattern(std::string_view text);
  static bool is_test_failure(std::string_view text);
  bool is_pattern_repeating(std::string_view text, std::uint64_t threshold) const;

  std::uint64_t consecutive_failures() const { return consecutive_failures_; }
  std::uint64_t total_calls() const { return total_calls_; }
  std::uint64_t total_failures() const { return total_failures_; }
  const ReflectorConfig& config() const { return config_; }

 private:
  std::unordered_map<std::string, std::uint64_t> tool_calls_;
  std::unordered_map<std::string, std::uint64_t> tool_failures_;
  // Keyed by the output of extract_pattern. Counts only grow, so a pattern that reached its
  // threshold stays repeating for the life of the object.
  std::unordered_map<std::string, std::uint64_t> error_patterns_;
  // Failures since the last success; record_result sets it back to 0 on the next one.
  std::uint64_t consecutive_failures_ = 0;
  std::uint64_t total_calls_ = 0;
  std::uint64_t total_failures_ = 0;
  ReflectorConfig config_;
};

}  // namespace tolvo::agent
