#pragma once
// The body of one agent run: from the history and the user message to Done, Cancelled or an
// error, one streamed model request per iteration, with the tool calls of each reply handled in
// between.

#include "agent/agent_clock.hpp"
#include "agent/agent_config.hpp"
#include "agent/agent_error.hpp"
#include "agent/agent_event.hpp"
#include "agent/confirmation_handler.hpp"
#include "agent/core_agent.hpp"
#include "agent/history_message.hpp"
#include "agent/tool_executor.hpp"
#include "base/cancellation.hpp"
#include "base/stream.hpp"
#include "base/task_scope.hpp"
#include "infra/prompt_manager.hpp"
#include "llm/provider.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::agent {

// Everything one run owns or shares.
struct RunSetup {
  AgentConfig config;
  LlmProviderPtr provider;
  ToolExecutorPtr executor;
  std::shared_ptr<const infra::PromptManager> prompt_manager;
  std::shared_ptr<GuardedPermissionManager> permission_manager;
  ConfirmationHandlerPtr confirmation_handler;  // may be null
  std::string input;
  std::vector<HistoryMessage> history;
  base::Sender<AgentStreamItem> events;
  base::CancellationToken token;  // the run's abort
  // The run's children (the model request, the reply reader, tool attempts, the deadline
  // timer) are started here; its token is cancelled by an abort, the run's deadline and the
  // run's end. Never null: its owner awaits it.
  std::shared_ptr<base::TaskScope> scope;
  AgentClockPtr clock;  // null: the system clock
};

// The context window the loop budgets for.
inline constexpr std::uint64_t kLoopContextLimit = 200000;

// Nothing on a normal end; the error that ended the run otherwise (sent by the caller as the
// stream's last item).
asio::awaitable<std::optional<AgentError>> run_agent_loop(RunSetup setup);

}  // namespace tolvo::agent
