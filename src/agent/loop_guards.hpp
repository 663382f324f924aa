#pragma once
// The pure checks of the agent loop: limits at the start of an iteration, the canonical text of a
// call's input (for call keys), and recognising a passing test run.

#include "agent/agent_config.hpp"
#include "agent/agent_error.hpp"
#include "base/cancellation.hpp"
#include "base/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvo::agent {

// Cancelled → Aborted; iteration above max_iterations → MaxIterations; more whole seconds than
// max_duration_secs between start and now → Timeout; else nothing.
std::optional<AgentError> check_loop_protection(const LoopProtectionConfig& config, std::uint64_t iteration,
                                                std::chrono::steady_clock::time_point start,
                                                const base::CancellationToken& token,
                                                std::chrono::steady_clock::time_point now);
std::optional<AgentError> check_loop_protection(const LoopProtectionConfig& config, std::uint64_t iteration,
                                                std::chrono::steady_clock::time_point start,
                                                const base::CancellationToken& token);

// Objects with their keys sorted and written raw, no white space; scalars as compact JSON.
std::string normalize_json(const base::Json& value);

// The input's "command" names a test run and the output shows the tests passed.
bool is_test_command_success(const base::Json& input, std::string_view output);

}  // namespace tolvo::agent
