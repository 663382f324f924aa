#pragma once
// The questions a run asks its host about its tool calls: whether a call the rules do not allow
// outright may run, and whether a path a tool stopped at may be used. Each question is announced
// as a ConfirmationRequired event, then put to the confirmation handler; without a handler, or
// when the handler fails, the answer is no.

#include "agent/agent_event.hpp"
#include "agent/confirmation_handler.hpp"
#include "agent/core_agent.hpp"
#include "agent/tool_call.hpp"
#include "agent/tool_executor.hpp"
#include "base/json.hpp"
#include "base/stream.hpp"
#include "base/task_scope.hpp"
#include "tools/tool.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tolvo::agent {

// Whether a call may run, and the judgement it runs on.
struct Authorisation {
  std::optional<ToolResult> refusal;  // the result that refuses the call; none: it may run
  std::shared_ptr<const tools::ShellVerdict> verdict;  // a bash call's judgement of its command
};

class HostQuestions {
 public:
  HostQuestions(ToolExecutorPtr executor, std::shared_ptr<GuardedPermissionManager> permissions,
                ConfirmationHandlerPtr handler, base::Sender<AgentStreamItem> events);

  // Whether a call may run. Asks the host when the rules want a confirmation; what the tool would
  // refuse anyway is refused without a question; a refusal is remembered under `key` for the
  // rest of the run and given again without asking.
  asio::awaitable<Authorisation> authorise(ToolCall call, std::string key);

  // `first` stopped at a path the user may still allow: asks for it and, once allowed, runs the
  // call again as a child of `scope`, on the same judgement.
  asio::awaitable<ToolResult> confirm_path(ToolCall call, ToolResult first, std::shared_ptr<base::TaskScope> scope,
                                           std::shared_ptr<const tools::ShellVerdict> verdict);

 private:
  asio::awaitable<void> send(AgentEvent event);
  asio::awaitable<bool> confirm(std::string id, std::string tool, base::Json params, tools::ConfirmationLevel level,
                                std::string failure_log);

  ToolExecutorPtr executor_;
  std::shared_ptr<GuardedPermissionManager> permissions_;
  ConfirmationHandlerPtr handler_;  // may be null
  base::Sender<AgentStreamItem> events_;
  std::unordered_map<std::string, std::string> rejected_;
};

}  // namespace tolvo::agent
