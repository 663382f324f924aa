// Agent runs through the facade: everything a run is built from is copied out of the facade
// under short lock holds, then the run starts and its events are handed to the host.

#include "agent/agent_error.hpp"
#include "agent/agent_event.hpp"
#include "agent/confirmation_handler.hpp"
#include "agent/core_agent.hpp"
#include "agent/history_message.hpp"
#include "agent/project_analysis.hpp"
#include "agent/project_analyzer.hpp"
#include "agent/tool_executor.hpp"
#include "base/log.hpp"
#include "base/timeout.hpp"
#include "core/error.hpp"
#include "core/sdk.hpp"
#include "infra/prompt_manager.hpp"

namespace tolvo::core {
namespace {

constexpr std::string_view kTarget = "tolvo_core::sdk";

// Tells what `scope` started to stop and waits, at most `limit`, until none of it is left. What
// is left past it stays in the scope, where the facade's shutdown finds it again.
asio::awaitable<bool> stop_within(std::shared_ptr<base::TaskScope> scope, std::chrono::steady_clock::duration limit,
                                  std::string_view what) {
  scope->close();
  scope->cancel();
  // Bound to a name first: as an if's condition, this co_await (which hands a temporary awaitable
  // on) crashes or never resumes with g++ 12.
  const bool emptied = co_await base::with_timeout(scope->wait(), limit);
  if (emptied) co_return true;
  base::log_warn(kTarget, std::string(what) + " is over, but work it started did not stop in time; left running",
                 {{"tasks", scope->size()}});
  co_return false;
}

// The facade's confirmation handler: asks through the run's questions, which give every question
// a confirmation id the facade never handed out before.
class SdkConfirmationHandler final : public agent::ConfirmationHandler {
 public:
  explicit SdkConfirmationHandler(std::shared_ptr<RunQuestions> questions) : questions_(std::move(questions)) {}
  asio::awaitable<bool> request_confirmation(std::string id, std::string, base::Json,
                                             tools::ConfirmationLevel) override {
    co_return co_await questions_->ask(std::move(id));
  }

 private:
  std::shared_ptr<RunQuestions> questions_;
};

class AgentRunEvents final : public RunEvents {
 public:
  AgentRunEvents(agent::AgentEventStream stream, std::shared_ptr<RunQuestions> questions,
                 base::CancellationToken token, std::shared_ptr<base::TaskScope> scope)
      : stream_(std::move(stream)),
        questions_(std::move(questions)),
        token_(std::move(token)),
        scope_(std::move(scope)) {}

  // Delivery ends with the first final event: a run that was cancelled can still see its model
  // stream fail on the way out, and the host must not hear of a second ending.
  asio::awaitable<std::optional<AgentEvent>> next() override {
    while (!ended_ && stream_) {
      std::optional<agent::AgentStreamItem> item = take_ready();
      if (!item) item = co_await stream_->next();
      if (!item) co_return std::nullopt;
      if (std::optional<AgentEvent> event = admit(std::move(*item))) co_return event;
    }
    co_return std::nullopt;
  }

  std::optional<AgentEvent> try_next() override {
    while (!ended_ && stream_) {
      std::optional<agent::AgentStreamItem> item = take_ready();
      if (!item) return std::nullopt;
      if (std::optional<AgentEvent> event = admit(std::move(*item))) return event;
    }
    return std::nullopt;
  }

  std::function<void()> stopper() const override {
    return [token = token_] { token.cancel(); };
  }

  asio::awaitable<bool> finish(std::chrono::steady_clock::duration limit) override {
    // The run may still send (its final error item): without a receiver that fails at once
    // instead of waiting for room that nobody makes.
    stream_.reset();
    taken_.clear();
    at_ = 0;
    co_return co_await stop_within(scope_, limit, "A run");
  }

 private:
  // An item taken earlier, else everything the stream holds now, taken under one lock.
  std::optional<agent::AgentStreamItem> take_ready() {
    if (at_ == taken_.size()) {
      taken_.clear();
      at_ = 0;
      if (!stream_ || !stream_->try_take_all(taken_)) return std::nullopt;
    }
    return std::move(taken_[at_++]);
  }

  // The host's form of a stream item; none for what the host does not hear of.
  std::optional<AgentEvent> admit(agent::AgentStreamItem item) {
    if (auto* error = std::get_if<agent::AgentError>(&item)) {
      ended_ = true;
      return AgentEvent(AgentEvent::Error{error->what()});
    }
    AgentEvent& e = std::get<AgentEvent>(item);
    // The engine's to-do events are its own business.
    if (e.is<AgentEvent::TodoAdded>() || e.is<AgentEvent::TodoCompleted>() || e.is<AgentEvent::TodoUpdate>()) {
      return std::nullopt;
    }
    // The question is parked before the host hears of it, under the id the host will answer
    // with, so that an answer given at once is kept for the run.
    if (auto* ask = std::get_if<AgentEvent::ConfirmationRequired>(&e.value)) ask->id = questions_->announce(ask->id);
    if (is_final(e)) ended_ = true;
    return std::move(e);
  }

  std::optional<agent::AgentEventStream> stream_;  // none once finished
  std::vector<agent::AgentStreamItem> taken_;  // taken from the stream, handed out from at_ on
  std::size_t at_ = 0;
  std::shared_ptr<RunQuestions> questions_;
  base::CancellationToken token_;
  std::shared_ptr<base::TaskScope> scope_;
  bool ended_ = false;
};

std::vector<agent::HistoryMessage> to_agent_history(std::vector<HistoryEntry> history) {
  std::vector<agent::HistoryMessage> out;
  out.reserve(history.size());
  for (auto& h : history) {
    out.push_back(agent::HistoryMessage{h.assistant ? llm::ChatRole::Assistant : llm::ChatRole::User,
                                        std::move(h.content)});
  }
  return out;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : "\"") + names[i] + "\"";
  return out + "]";
}

}  // namespace

struct TolvoSDK::RunPlan {
  agent::AgentConfig agent_config;
  tools::ToolContext context;
  std::shared_ptr<llm::LlmProvider> provider;  // null: none serves the model
  std::shared_ptr<const infra::PromptManager> prompts;
  std::vector<std::string> disabled_tools;
  std::optional<std::uint64_t> max_iterations;
  bool reflection = true;
  base::CancellationToken token;
  std::shared_ptr<base::TaskScope> scope;
};

TolvoSDK::RunPlan TolvoSDK::plan_run(const EnvSnapshot& env, bool with_persona, RunTicket ticket) const {
  RunPlan plan;
  plan.token = std::move(ticket.token);
  plan.scope = std::move(ticket.scope);
  {
    std::lock_guard lock(mutex_);
    agent::AgentConfig& a = plan.agent_config;
    a.model = config_.llm.effective_model(env);
    a.working_dir = config_.working_dir;
    a.project_prompt = config_.project_prompt;
    a.max_tokens = config_.llm.max_tokens;
    a.temperature = config_.llm.effective_temperature(env);
    a.local_date = env.local_date();
    plan.context.working_dir = config_.working_dir;
    plan.context.bash_timeout = config_.tools.bash_timeout;
    plan.prompts = prompt_manager_;
  }
  plan.context.env = env.tool_vars();
  plan.provider = provider_registry_.get_for_model(plan.agent_config.model);
  if (with_persona) {
    if (const infra::PersonaConfig* persona = plan.prompts->get_current_persona()) {
      plan.disabled_tools = persona->disabled_tools;
      plan.context.bash_readonly = persona->bash_readonly;
      plan.max_iterations = persona->max_iterations;
      plan.reflection = persona->reflection_enabled;
    }
  }
  return plan;
}

asio::awaitable<std::unique_ptr<RunEvents>> TolvoSDK::process(std::string message, EnvSnapshot env,
                                                             std::optional<RunTicket> ticket) {
  co_return co_await start_run(std::move(message), std::nullopt, std::move(env), std::move(ticket));
}

asio::awaitable<std::unique_ptr<RunEvents>> TolvoSDK::process_with_history(std::string message,
                                                                          std::vector<HistoryEntry> history,
                                                                          EnvSnapshot env,
                                                                          std::optional<RunTicket> ticket) {
  co_return co_await start_run(std::move(message), std::move(history), std::move(env), std::move(ticket));
}

// `history` given: the caller's history, no persona options, the session left alone.
asio::awaitable<std::unique_ptr<RunEvents>> TolvoSDK::start_run(std::string message,
                                                               std::optional<std::vector<HistoryEntry>> history,
                                                               EnvSnapshot env, std::optional<RunTicket> ticket) {
  const bool with_persona = !history.has_value();
  RunPlan plan = plan_run(env, with_persona, ticket ? std::move(*ticket) : reserve_run());

  // The history the run sends and the message it stores come from one hold of the session.
  std::string model = plan.agent_config.model;
  const bool has_provider = plan.provider != nullptr;
  std::optional<std::string> stored;
  if (with_persona) stored = message;
  std::function<void()> check = [has_provider, model] {
    if (!has_provider) throw TolvoError::no_provider(model);
  };
  std::vector<HistoryEntry> session_history = co_await begin_turn(std::move(stored), std::move(check));
  std::vector<HistoryEntry> run_history = history ? std::move(*history) : std::move(session_history);

  tools::ToolContext context = std::move(plan.context);
  if (context.bash_readonly) base::log_info(kTarget, "Persona security: bash_readonly mode enabled");
  auto registry = std::make_shared<tools::ToolRegistry>(*tool_registry_);
  if (!plan.disabled_tools.empty()) {
    for (const auto& name : plan.disabled_tools) registry->unregister(name);
    base::log_info(kTarget, "Persona security: disabled tools filtered from registry",
                   {{"disabled_tools", join_names(plan.disabled_tools)}});
  }
  auto executor = std::make_shared<agent::ToolExecutor>(registry, std::move(context));

  agent::AgentConfig agent_config = std::move(plan.agent_config);
  if (plan.max_iterations) {
    agent_config.loop_protection.max_iterations = *plan.max_iterations;
    base::log_info(kTarget, "Persona security: max_iterations override applied",
                   {{"max_iterations", *plan.max_iterations}});
  }
  if (with_persona) {
    agent_config.reflection.enabled = plan.reflection;
    if (!plan.reflection) base::log_info(kTarget, "Persona security: reflection disabled");
  }

  auto questions = std::make_shared<RunQuestions>(pending_);
  auto handler = std::make_shared<SdkConfirmationHandler>(questions);
  // The run shares the facade's prompt manager as it was when planned: a persona switch replaces
  // the facade's whole, never this one.
  agent::CoreAgent agent =
      agent::CoreAgent::with_prompt_manager(std::move(plan.provider), std::move(executor), std::move(agent_config),
                                            std::move(plan.prompts))
          .with_confirmation_handler(std::move(handler));
  std::optional<agent::AgentEventStream> stream;
  std::optional<std::string> error;
  try {
    stream.emplace(co_await agent.process_with_history(std::move(message), to_agent_history(std::move(run_history)),
                                                       plan.token, plan.scope));
  } catch (const agent::AgentError& e) {
    error = e.what();
  }
  if (error) throw TolvoError::agent(*error);
  co_return std::make_unique<AgentRunEvents>(std::move(*stream), std::move(questions), std::move(plan.token),
                                             std::move(plan.scope));
}

asio::awaitable<std::string> TolvoSDK::init_project(EnvSnapshot env) {
  std::string model;
  std::filesystem::path working_dir;
  {
    std::lock_guard lock(mutex_);
    model = config_.llm.effective_model(env);
    working_dir = config_.working_dir;
  }
  std::shared_ptr<llm::LlmProvider> provider = provider_registry_.get_for_model(model);
  if (!provider) throw TolvoError::no_provider(model);
  auto registry = std::make_shared<tools::ToolRegistry>(*tool_registry_);
  agent::ProjectAnalyzer analyzer(std::move(working_dir), std::move(model), std::move(provider), std::move(registry));
  if (env.local_date()) analyzer.set_local_date(*env.local_date());
  // An analysis is a run of the facade's too: its shutdown stops it (abort does not reach it).
  auto scope = std::make_shared<base::TaskScope>();
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) scope->close();
    runs_.push_back(scope);
  }
  std::optional<agent::ProjectAnalysis> analysis;
  std::optional<TolvoError> error;
  try {
    analysis = co_await analyzer.analyze(scope);
  } catch (const std::exception& e) {
    error = TolvoError::agent(e.what());
  }
  // The analysis is over however it ended: what its run left behind stops before the call
  // settles, so no tool of it still reads the folder while the notes file is written or after
  // (unless it is stuck past the limit, which the log then says).
  co_await stop_within(scope, kStopLimit, "A project analysis");
  if (error) throw *error;
  try {
    co_await analyzer.generate_tolvo_md(*analysis);
  } catch (const std::exception& e) {
    error = TolvoError::storage(e.what());
  }
  if (error) throw *error;
  std::string json;
  try {
    json = agent::project_analysis_json(*analysis);
  } catch (...) {
    json = "{}";
  }
  co_return json;
}

}  // namespace tolvo::core
