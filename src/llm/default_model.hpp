#pragma once
// The model a configuration names when the host names none: one the Anthropic service still
// serves, and the first entry of its catalogue. The host picks another with TOLVO_LLM_MODEL or
// setModel.

#include <string_view>

namespace tolvo::llm {

inline constexpr std::string_view kDefaultModel = "claude-sonnet-4-6";

}  // namespace tolvo::llm
