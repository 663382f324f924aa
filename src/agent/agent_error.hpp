#pragma once
// The one error type of the agent engine. Each kind prints a fixed text followed by its payload;
// the facade takes it in by that text.

#include <cstdint>
#include <exception>
#include <string>

namespace tolvo::agent {

class AgentError : public std::exception {
 public:
  enum class Kind {
    LlmError,
    ToolError,
    ToolRejected,
    ContextOverflow,
    Aborted,
    PlanningError,
    MaxIterations,
    Timeout,
    SessionError,
  };

  static AgentError llm_error(std::string text);
  static AgentError tool_error(std::string tool, std::string message);
  static AgentError tool_rejected(std::string text);
  static AgentError context_overflow();
  static AgentError aborted();
  static AgentError planning_error(std::string text);
  static AgentError max_iterations(std::uint64_t limit);
  static AgentError timeout(std::uint64_t seconds);
  static AgentError session_error(std::string text);

  Kind kind() const { return kind_; }
  // The payload text (ToolError: the message).
  const std::string& text() const { return text_; }
  // ToolError only.
  const std::string& tool() const { return tool_; }
  // MaxIterations: the limit; Timeout: the seconds.
  std::uint64_t number() const { return number_; }

  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& message() const { return display_; }
  // The variant name ("Aborted", "ToolError { tool, message }"...), for logs.
  std::string debug() const;

  friend bool operator==(const AgentError& a, const AgentError& b) {
    return a.kind_ == b.kind_ && a.display_ == b.display_;
  }

 private:
  AgentError(Kind kind, std::string text, std::string tool, std::uint64_t number);

  Kind kind_;
  std::string text_;
  std::string tool_;
  std::uint64_t number_ = 0;
  std::string display_;
};

}  // namespace tolvo::agent
