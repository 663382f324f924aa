/*
 * Builds errors whose display text is fixed at construction. Each factory passes its kind and just
 * the payload that kind uses to the one private constructor, which composes the text that what(),
 * message() and operator== later read. debug() ignores that text and formats the stored fields
 * afresh.
 */
#include "agent/agent_error.hpp"

#include <utility>

namespace tolvo::agent {

// Composing the text here lets the noexcept what() return a pointer into display_ without
// allocating. The switch must read the members, because the parameters were moved from in the
// initialiser list. It has no default: a new kind needs a case here and in debug(), or both give
// an empty string.
AgentError::AgentError(Kind kind, std::string text, std::string tool, std::uint64_t number)
    : kind_(kind), text_(std::move(text)), tool_(std::move(tool)), number_(number) {
  switch (kind_) {
    case Kind::LlmError: display_ = "LLM error: " + text_; break;
    // tool_error("bash", "exit 1") displays "Tool error: bash - exit 1".
    case Kind::ToolError: display_ = "Tool error: " + tool_ + " - " + text_; break;
    case Kind::ToolRejected: display_ = "Tool confirmation rejected: " + text_; break;
    case Kind::ContextOverflow: display_ = "Context overflow"; break;
    case Kind::Aborted: display_ = "Agent aborted"; break;
    case Kind::PlanningError: display_ = "Planning failed: " + text_; break;
    case Kind::MaxIterations: display_ = "Max iterations exceeded: " + std::to_string(number_); break;
    case Kind::Timeout: display_ = "Timeout after " + std::to_string(number_) + " seconds"; break;
    case Kind::SessionError: display_ = "Session error: " + text_; break;
  }
}

AgentError AgentError::llm_error(std::string text) { return {Kind::LlmError, std::move(text), {}, 0}; }
AgentError AgentError::tool_error(std::string tool, std::string message) {
  // The message goes into the shared text slot, so the arguments swap order here.
  return {Kind::ToolError, std::move(message), std::move(tool), 0};
}
AgentError AgentError::tool_rejected(std::string text) { return {Kind::ToolRejected, std::move(text), {}, 0}; }
AgentError AgentError::context_overflow() { return {Kind::ContextOverflow, {}, {}, 0}; }
AgentError AgentError::aborted() { return {Kind::Aborted, {}, {}, 0}; }
AgentError AgentError::planning_error(std::string text) { return {Kind::PlanningError, std::move(text), {}, 0}; }
AgentError AgentError::max_iterations(std::uint64_t limit) { return {Kind::MaxIterations, {}, {}, limit}; }
AgentError AgentError::timeout(std::uint64_t seconds) { return {Kind::Timeout, {}, {}, seconds}; }
AgentError AgentError::session_error(std::string text) { return {Kind::SessionError, std::move(text), {}, 0}; }

// Payloads are inserted as they are, without quoting or escaping: timeout(300) gives
// "Timeout(300)".
std::string AgentError::debug() const {
  switch (kind_) {
    case Kind::LlmError: return "LlmError(" + text_ + ")";
    case Kind::ToolError: return "ToolError { tool: " + tool_ + ", message: " + text_ + " }";
    case Kind::ToolRejected: return "ToolRejected(" + text_ + ")";
    case Kind::ContextOverflow: return "ContextOverflow";
    case Kind::Aborted: return "Aborted";
    case Kind::PlanningError: return "PlanningError(" + text_ + ")";
    case Kind::MaxIterations: return "MaxIterations(" + std::to_string(number_) + ")";
    case Kind::Timeout: return "Timeout(" + std::to_string(number_) + ")";
    case Kind::SessionError: return "SessionError(" + text_ + ")";
  }
  // Reached only if kind_ holds none of the enumerators.
  return {};
}

}  // namespace tolvo::agent
