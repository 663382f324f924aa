#pragma once
// The settings of one agent run, with their defaults.

#include "llm/default_model.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tolvo::agent {

struct ReflectorConfig {
  std::uint64_t extra_count_a = 2;  // carried, unused
  // Consecutive failed tool calls after which the run gives up.
  std::uint64_t max_consecutive_failures = 5;
  std::uint64_t extra_count_b = 30;  // carried, unused
  // Occurrences of one error pattern after which the reflector answers Abort.
  std::uint64_t repeat_threshold = 3;
  // The same for texts that look like test failures.
  std::uint64_t test_repeat_threshold = 10;
  bool enabled = true;
  bool extra_flag = false;  // carried, unused

  friend bool operator==(const ReflectorConfig&, const ReflectorConfig&) = default;
};

struct LoopProtectionConfig {
  // Per-tool limit of identical calls; replaces max_repeated_calls for that tool.
  std::map<std::string, std::uint64_t> tool_limits;
  std::uint64_t max_iterations = 100;
  std::uint64_t iteration_timeout_secs = 300;
  std::uint64_t max_duration_secs = 3600;
  std::uint64_t max_repeated_calls = 5;
  std::uint64_t post_completion_iterations = 2;
  bool enabled = true;  // the repeated-call guard

  friend bool operator==(const LoopProtectionConfig&, const LoopProtectionConfig&) = default;
};

struct AgentConfig {
  std::string model = std::string(llm::kDefaultModel);
  // The process's current directory; empty when it cannot be read.
  std::filesystem::path working_dir = current_dir_or_empty();
  std::optional<std::string> project_prompt;
  ReflectorConfig reflection;
  LoopProtectionConfig loop_protection;
  std::uint64_t max_tokens = 8192;
  double temperature = 0.7;
  // The date the system prompt shows ("%Y-%m-%d"), taken where the host's call arrived; none: the
  // local date when the run starts.
  std::optional<std::string> local_date;

  static std::filesystem::path current_dir_or_empty();

  friend bool operator==(const AgentConfig&, const AgentConfig&) = default;
};

}  // namespace tolvo::agent
