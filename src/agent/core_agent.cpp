/*
 * Starts agent runs and gives the caller each run's event stream. Both entry points end in
 * start_on, which takes the running flag, puts the run's token into the shared slot and spawns one
 * task in the caller's scope. That task drives run_agent_loop, sends a final error if there is
 * one, clears the flag and closes the stream. The flag is held through a shared pointer, so the
 * task can clear it without a pointer back to the agent.
 */
#include "agent/core_agent.hpp"

#include "agent/agent_loop.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"

#include <asio/this_coro.hpp>

#include <stdexcept>

namespace tolvo::agent {

namespace {

// Clears the running flag when a start fails after taking it (a closed scope, no memory). Once
// started, the run task is a child of a scope its owner awaits: it runs to its end, which clears
// the flag.
struct RunningReset {
  std::shared_ptr<std::atomic<bool>> running;
  ~RunningReset() {
    if (running) running->store(false, std::memory_order_release);
  }
};

}  // namespace

CoreAgent::CoreAgent(LlmProviderPtr provider, ToolExecutorPtr executor, AgentConfig config)
    : CoreAgent(std::move(provider), std::move(executor), std::move(config),
                std::make_shared<const infra::PromptManager>()) {}

// A null prompt manager is replaced by a default-built one, so a run gets one either way.
CoreAgent::CoreAgent(LlmProviderPtr provider, ToolExecutorPtr executor, AgentConfig config,
                     std::shared_ptr<const infra::PromptManager> prompt_manager)
    : config_(std::move(config)),
      provider_(std::move(provider)),
      executor_(std::move(executor)),
      prompt_manager_(prompt_manager ? std::move(prompt_manager) : std::make_shared<const infra::PromptManager>()),
      permission_manager_(std::make_shared<GuardedPermissionManager>()),
      cancel_token_(std::make_shared<CancelSlot>()),
      running_(std::make_shared<std::atomic<bool>>(false)),
      clock_(AgentClock::system()) {}

CoreAgent CoreAgent::with_confirmation_handler(ConfirmationHandlerPtr handler) && {
  confirmation_handler_ = std::move(handler);
  return std::move(*this);
}

// A null clock selects the system clock.
CoreAgent CoreAgent::with_clock(AgentClockPtr clock) && {
  clock_ = clock ? std::move(clock) : AgentClock::system();
  return std::move(*this);
}

asio::awaitable<AgentEventStream> CoreAgent::process_with_history(std::string input,
                                                                  std::vector<HistoryMessage> history,
                                                                  std::optional<base::CancellationToken> token,
                                                                  std::shared_ptr<base::TaskScope> scope) const {
  auto here = co_await asio::this_coro::executor;
  // The run task goes onto the awaiting coroutine's own executor. Only the start happens here; the
  // run itself is not awaited.
  co_return start_on(std::move(here), std::move(input), std::move(history), std::move(token), std::move(scope));
}

AgentEventStream CoreAgent::start(std::string input, std::vector<HistoryMessage> history,
                                  std::optional<base::CancellationToken> given,
                                  std::shared_ptr<base::TaskScope> scope) const {
  base::Runtime* rt = base::Runtime::find();
  // Thrown before the flag is touched, so a missing runtime does not mark the agent as running.
  if (!rt) throw AgentError::llm_error("No runtime to run the agent on");
  return start_on(rt->executor(), std::move(input), std::move(history), std::move(given), std::move(scope));
}

AgentEventStream CoreAgent::start_on(asio::any_io_executor executor, std::string input,
                                     std::vector<HistoryMessage> history,
                                     std::optional<base::CancellationToken> given,
                                     std::shared_ptr<base::TaskScope> scope) const {
  // The exchange tests and sets in one step: of two callers racing here, one reads false and goes
  // on, the other reads true and throws. The throw comes before the guard exists, so the refused
  // caller cannot clear the flag of the live run.
  if (running_->exchange(true, std::memory_order_acq_rel)) throw AgentError::llm_error("Agent is already running");
  RunningReset reset_on_failure{running_};
  if (!scope) throw AgentError::llm_error("No task scope to run the agent in");

  base::CancellationToken token = given ? std::move(*given) : base::CancellationToken();
  {
    std::lock_guard lock(cancel_token_->mutex);
    cancel_token_->token = token;  // the previous run's token is dropped, not cancelled
  }
  auto pair = base::make_stream<AgentStreamItem>(kEventCapacity);

  // The sender is copied into the setup before the next statement moves it out of the pair; in the
  // other order the loop would get a moved-from sender.
  RunSetup setup{config_,          provider_,          executor_,   prompt_manager_, permission_manager_,
                 confirmation_handler_, std::move(input), std::move(history), pair.sender, token, scope, clock_};
  auto sender = std::move(pair.sender);
  auto running = running_;
  auto task = [setup = std::move(setup), sender, running]() mutable -> asio::awaitable<void> {
    auto events = sender;
    // co_await is not allowed inside a catch handler, so a failure is kept here and sent after the
    // try block. Returned and thrown errors leave by the same path.
    std::optional<AgentError> error;
    try {
      error = co_await run_agent_loop(std::move(setup));
    } catch (const AgentError& e) {
      error = e;
    } catch (...) {
      std::string text = base::exception_text(std::current_exception());
      base::log_warn("tolvo_agent::agent", "Agent run failed", {{"error", text}});
      error = AgentError::llm_error("Internal error: " + text);
    }
    if (error) {
      AgentStreamItem item(std::move(*error));
      co_await events.send(std::move(item));
    }
    // The flag is cleared before the stream ends, so a caller that saw the end can start again.
    running->store(false, std::memory_order_release);
    events.close();
  };
  if (!scope->spawn(executor, std::move(task))) throw AgentError::aborted();
  // From here the task clears the flag. A guard still armed would clear it on return and let a
  // second run start beside this one.
  reset_on_failure.running.reset();
  return std::move(pair.stream);
}

}  // namespace tolvo::agent
