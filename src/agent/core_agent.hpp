#pragma once
// The object through which a caller runs the agent: the run settings with the model provider,
// the tool executor, the prompt manager, a permission manager, the slot of the current run's
// cancellation token, a running flag and an optional confirmation handler.

#include "agent/agent_clock.hpp"
#include "agent/agent_config.hpp"
#include "agent/agent_error.hpp"
#include "agent/agent_event.hpp"
#include "agent/confirmation_handler.hpp"
#include "agent/history_message.hpp"
#include "agent/tool_executor.hpp"
#include "base/cancellation.hpp"
#include "base/stream.hpp"
#include "base/task_scope.hpp"
#include "infra/prompt_manager.hpp"
#include "llm/provider.hpp"
#include "tools/permission.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::agent {

using LlmProviderPtr = std::shared_ptr<llm::LlmProvider>;

// A run's events; the stream ends after the run's last item.
using AgentEventStream = base::Stream<AgentStreamItem>;

// The slot of the most recent run's token: cancelling the token found in it aborts that run.
struct CancelSlot {
  std::mutex mutex;
  base::CancellationToken token;

  base::CancellationToken get() {
    std::lock_guard lock(mutex);
    return token;
  }
  void cancel() { get().cancel(); }
};

struct GuardedPermissionManager {
  std::mutex mutex;
  tools::PermissionManager manager;
};

class CoreAgent {
 public:
  static constexpr std::size_t kEventCapacity = 100;

  CoreAgent(LlmProviderPtr provider, ToolExecutorPtr executor, AgentConfig config);
  // The prompt manager is shared, never changed: a persona switch replaces it whole.
  CoreAgent(LlmProviderPtr provider, ToolExecutorPtr executor, AgentConfig config,
            std::shared_ptr<const infra::PromptManager> prompt_manager);

  static CoreAgent with_prompt_manager(LlmProviderPtr provider, ToolExecutorPtr executor, AgentConfig config,
                                       std::shared_ptr<const infra::PromptManager> prompt_manager) {
    return CoreAgent(std::move(provider), std::move(executor), std::move(config), std::move(prompt_manager));
  }

  // Replaces any earlier handler.
  CoreAgent with_confirmation_handler(ConfirmationHandlerPtr handler) &&;
  // Tests drive the run's limits with a clock of their own.
  CoreAgent with_clock(AgentClockPtr clock) &&;

  // A shared handle to the token slot (not a copy of the token).
  std::shared_ptr<CancelSlot> cancellation_token() const { return cancel_token_; }

  // Starts a run and yields its event stream at once. Throws AgentError::LlmError "Agent is
  // already running" while an earlier run of this agent has not ended. The run watches `token`
  // (a new one when none is given), which is put into the agent's slot. Everything the run
  // starts, the run task first, is a child of `scope`, which the caller owns and awaits (made
  // with the token as its parent, so that an abort wakes every wait of the run); a closed scope
  // starts nothing and the call throws "Agent aborted".
  asio::awaitable<AgentEventStream> process_with_history(std::string input, std::vector<HistoryMessage> history,
                                                         std::optional<base::CancellationToken> token,
                                                         std::shared_ptr<base::TaskScope> scope) const;
  // The same without waiting (callable from any thread); the run task starts on the task pool
  // of the caller's runtime (base::Runtime::find).
  AgentEventStream start(std::string input, std::vector<HistoryMessage> history,
                         std::optional<base::CancellationToken> token,
                         std::shared_ptr<base::TaskScope> scope) const;

  bool is_running() const { return running_->load(std::memory_order_acquire); }

  const AgentConfig& config() const { return config_; }
  const LlmProviderPtr& provider() const { return provider_; }
  const ToolExecutorPtr& executor() const { return executor_; }
  const std::shared_ptr<const infra::PromptManager>& prompt_manager() const { return prompt_manager_; }
  const std::shared_ptr<GuardedPermissionManager>& permission_manager() const { return permission_manager_; }
  const ConfirmationHandlerPtr& confirmation_handler() const { return confirmation_handler_; }

 private:
  // Starts the run task on `executor`.
  AgentEventStream start_on(asio::any_io_executor executor, std::string input, std::vector<HistoryMessage> history,
                            std::optional<base::CancellationToken> token,
                            std::shared_ptr<base::TaskScope> scope) const;

  AgentConfig config_;
  LlmProviderPtr provider_;
  ToolExecutorPtr executor_;
  std::shared_ptr<const infra::PromptManager> prompt_manager_;
  std::shared_ptr<GuardedPermissionManager> permission_manager_;
  std::shared_ptr<CancelSlot> cancel_token_;
  std::shared_ptr<std::atomic<bool>> running_;
  ConfirmationHandlerPtr confirmation_handler_;
  AgentClockPtr clock_;
};

}  // namespace tolvo::agent
