// Agent runs through the facade: everything a run is built from is copied out of the facade
// under short lock holds, then the run starts and its events are restated for the host.

#include "agent/agent_error.hpp"
#include "agent/agent_event.hpp"
#include "agent/confirmation_handler.hpp"
#include "agent/core_agent.hpp"
#include "agent/history_message.hpp"
#include "agent/project_analysis.hpp"
#include "agent/project_analyzer.hpp"
#include "agent/tool_executor.hpp"
#include "base/log.hpp"
#include "core/error.hpp"
#include "core/sdk.hpp"
#include "infra/prompt_manager.hpp"

namespace tolvo::core {
namespace {

constexpr std::string_view kTarget = "tolvo_core::sdk";

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// The agent's event in the facade's terms; none for the engine's internal to-do events.
std::optional<AgentEvent> from_agent(agent::AgentEvent e) {
  using A = agent::AgentEvent;
  return std::visit(
      Overloaded{
          [](A::ThinkingStart&) -> std::optional<AgentEvent> { return event::ThinkingStart{}; },
          [](A::Thinking& x) -> std::optional<AgentEvent> { return event::Thinking{std::move(x.content)}; },
          [](A::TextDelta& x) -> std::optional<AgentEvent> { return event::TextDelta{std::move(x.delta)}; },
          [](A::ToolCallStart& x) -> std::optional<AgentEvent> {
            return event::ToolCallStart{std::move(x.id), std::move(x.name), std::move(x.input)};
          },
          [](A::ToolExecuting& x) -> std::optional<AgentEvent> {
            return event::ToolExecuting{std::move(x.id), std::move(x.name)};
          },
          [](A::ToolResult& x) -> std::optional<AgentEvent> {
            return event::ToolResult{std::move(x.id), std::move(x.output), x.is_error};
          },
          [](A::ConfirmationRequired& x) -> std::optional<AgentEvent> {
            return event::ConfirmationRequired{std::move(x.id), std::move(x.tool), std::move(x.params), x.level};
          },
          [](A::TodoAdded&) -> std::optional<AgentEvent> { return std::nullopt; },
          [](A::TodoCompleted&) -> std::optional<AgentEvent> { return std::nullopt; },
          [](A::TodoUpdate&) -> std::optional<AgentEvent> { return std::nullopt; },
          [](A::Done& x) -> std::optional<AgentEvent> { return event::Done{std::move(x.summary)}; },
          [](A::Cancelled&) -> std::optional<AgentEvent> { return event::Cancelled{}; },
          [](A::Error& x) -> std::optional<AgentEvent> { return event::Error{std::move(x.message)}; },
          [](A::Recovery& x) -> std::optional<AgentEvent> {
            return event::Recovery{std::move(x.action), std::move(x.suggestion)};
          },
          [](A::ContextWarning& x) -> std::optional<AgentEvent> {
            return event::ContextWarning{x.current_tokens, x.limit};
          },
          [](A::ContextCompressed& x) -> std::optional<AgentEvent> {
            return event::ContextCompressed{x.messages_before, x.messages_after, x.tokens_saved};
          },
          [](A::TokenUsage& x) -> std::optional<AgentEvent> {
            return event::TokenUsage{x.input_tokens, x.output_tokens, x.cache_read_tokens, x.cache_creation_tokens};
          },
      },
      e.value);
}

class AgentCancelSlot final : public RunCancelSlot {
 public:
  explicit AgentCancelSlot(std::shared_ptr<agent::CancelSlot> slot) : slot_(std::move(slot)) {}
  void cancel() override { slot_->cancel(); }
  bool is_cancelled() const override { return slot_->get().is_cancelled(); }

 private:
  std::shared_ptr<agent::CancelSlot> slot_;
};

// The facade's confirmation handler: parks a reply slot in the shared table and waits.
class SdkConfirmationHandler final : public agent::ConfirmationHandler {
 public:
  explicit SdkConfirmationHandler(std::shared_ptr<PendingConfirmations> pending) : pending_(std::move(pending)) {}
  asio::awaitable<bool> request_confirmation(std::string id, std::string, base::Json,
                                             tools::ConfirmationLevel) override {
    co_return co_await pending_->request(std::move(id));
  }

 private:
  std::shared_ptr<PendingConfirmations> pending_;
};

class AgentRunEvents final : public RunEvents {
 public:
  AgentRunEvents(agent::AgentEventStream stream, std::shared_ptr<PendingConfirmations> pending,
                 std::shared_ptr<agent::CancelSlot> slot)
      : stream_(std::move(stream)), pending_(std::move(pending)), slot_(std::move(slot)) {}

  // Delivery ends with the first final event: a run that was cancelled can still see its model
  // stream fail on the way out, and the host must not hear of a second ending.
  asio::awaitable<std::optional<AgentEvent>> next() override {
    if (ended_) co_return std::nullopt;
    for (;;) {
      std::optional<agent::AgentStreamItem> item = co_await stream_.next();
      if (!item) co_return std::nullopt;
      if (auto* error = std::get_if<agent::AgentError>(&*item)) {
        ended_ = true;
        co_return AgentEvent(event::Error{error->what()});
      }
      std::optional<AgentEvent> e = from_agent(std::move(std::get<agent::AgentEvent>(*item)));
      if (!e) continue;
      // Park the reply slot before the host hears of the request, so that an answer given at
      // once is kept for the run instead of being refused as unknown.
      if (auto* ask = std::get_if<event::ConfirmationRequired>(&*e)) pending_->prepare(ask->id);
      if (is_final(*e)) ended_ = true;
      co_return e;
    }
  }

  std::function<void()> stopper() const override {
    return [slot = slot_] { slot->cancel(); };
  }

 private:
  agent::AgentEventStream stream_;
  std::shared_ptr<PendingConfirmations> pending_;
  std::shared_ptr<agent::CancelSlot> slot_;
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

asio::awaitable<std::unique_ptr<RunEvents>> TolvoSDK::process(std::string message, EnvSnapshot env) {
  co_return co_await start_run(std::move(message), std::nullopt, std::move(env));
}

asio::awaitable<std::unique_ptr<RunEvents>> TolvoSDK::process_with_history(std::string message,
                                                                          std::vector<HistoryEntry> history,
                                                                          EnvSnapshot env) {
  co_return co_await start_run(std::move(message), std::move(history), std::move(env));
}

// `history` given: the caller's history, no persona options, the session left alone.
asio::awaitable<std::unique_ptr<RunEvents>> TolvoSDK::start_run(std::string message,
                                                               std::optional<std::vector<HistoryEntry>> history,
                                                               EnvSnapshot env) {
  const bool with_persona = !history.has_value();
  {
    auto lock = co_await current_session_->lock.read();
    if (!current_session_->value) throw TolvoError::no_active_session();
  }

  agent::AgentConfig agent_config;
  tools::ToolContext context;
  {
    auto lock = co_await config_->lock.read();
    const TolvoConfig& c = config_->value;
    agent_config.model = c.llm.effective_model(env);
    agent_config.working_dir = c.working_dir;
    agent_config.project_prompt = c.project_prompt;
    agent_config.max_tokens = c.llm.max_tokens;
    agent_config.temperature = c.llm.effective_temperature(env);
    context.working_dir = c.working_dir;
    context.bash_timeout = c.tools.bash_timeout;
  }
  context.env = env.text_vars();
  // The engine's own keys are not the tools' business.
  for (const char* secret : {"TOLVO_LLM_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "BRAVE_SEARCH_API_KEY"}) {
    context.env.erase(secret);
  }

  std::shared_ptr<llm::LlmProvider> provider = provider_registry_.get_for_model(agent_config.model);
  if (!provider) throw TolvoError::no_provider(agent_config.model);

  // One short hold of the prompt manager: the persona's options and the run's copy. It is
  // released before any other lock is taken, so a run never waits for the session while
  // holding it (a status call holds the session and waits for the prompt manager).
  std::vector<std::string> disabled_tools;
  std::optional<std::uint64_t> max_iterations;
  bool reflection = true;
  std::shared_ptr<infra::PromptManager> prompts;
  {
    auto lock = co_await prompt_manager_->lock.read();
    if (with_persona) {
      if (const infra::PersonaConfig* persona = prompt_manager_->value.get_current_persona()) {
        disabled_tools = persona->disabled_tools;
        context.bash_readonly = persona->bash_readonly;
        max_iterations = persona->max_iterations;
        reflection = persona->reflection_enabled;
      }
    }
    prompts = std::make_shared<infra::PromptManager>(prompt_manager_->value.clone());
  }
  if (context.bash_readonly) base::log_info(kTarget, "Persona security: bash_readonly mode enabled");

  auto registry = std::make_shared<tools::ToolRegistry>();
  {
    auto lock = co_await tool_registry_->lock.read();
    *registry = tool_registry_->value;
  }
  if (!disabled_tools.empty()) {
    for (const auto& name : disabled_tools) registry->unregister(name);
    base::log_info(kTarget, "Persona security: disabled tools filtered from registry",
                   {{"disabled_tools", join_names(disabled_tools)}});
  }
  auto executor = std::make_shared<agent::ToolExecutor>(registry, std::move(context));

  if (max_iterations) {
    agent_config.loop_protection.max_iterations = *max_iterations;
    base::log_info(kTarget, "Persona security: max_iterations override applied", {{"max_iterations", *max_iterations}});
  }
  if (with_persona) {
    agent_config.reflection.enabled = reflection;
    if (!reflection) base::log_info(kTarget, "Persona security: reflection disabled");
  }

  auto handler = std::make_shared<SdkConfirmationHandler>(pending_);
  agent::CoreAgent agent =
      agent::CoreAgent::with_prompt_manager(std::move(provider), std::move(executor), std::move(agent_config),
                                            std::move(prompts))
          .with_confirmation_handler(std::move(handler));
  std::shared_ptr<agent::CancelSlot> slot = agent.cancellation_token();
  {
    auto lock = co_await cancellation_token_->lock.write();
    cancellation_token_->value = std::make_shared<AgentCancelSlot>(slot);
  }
  co_await set_dirty(true);

  std::vector<HistoryEntry> run_history;
  if (history) {
    run_history = std::move(*history);
  } else {
    {
      auto lock = co_await current_session_->lock.read();
      if (current_session_->value) {
        for (const auto& m : current_session_->value->messages) {
          if (m.role == session::MessageRole::System) continue;
          run_history.push_back(HistoryEntry{m.role == session::MessageRole::Assistant, m.content.text()});
        }
      }
    }
    auto lock = co_await current_session_->lock.write();
    if (current_session_->value) current_session_->value->add_message(session::Message::user(message));
  }

  // An abort that arrives while the run starts cancels the token in the slot just before the run
  // puts its own there; carry it over so that it is never lost.
  base::CancellationToken before_start = slot->get();
  std::optional<agent::AgentEventStream> stream;
  std::optional<std::string> error;
  try {
    stream.emplace(co_await agent.process_with_history(std::move(message), to_agent_history(std::move(run_history))));
  } catch (const agent::AgentError& e) {
    error = e.what();
  }
  if (error) throw TolvoError::agent(*error);
  // Also an abort that took the old token just before the run replaced it and cancels it only
  // now: the callback runs at once when it is cancelled already.
  before_start.on_cancel([slot] { slot->cancel(); });
  co_return std::make_unique<AgentRunEvents>(std::move(*stream), pending_, slot);
}

asio::awaitable<std::string> TolvoSDK::init_project(EnvSnapshot env) {
  std::string model;
  std::filesystem::path working_dir;
  {
    auto lock = co_await config_->lock.read();
    model = config_->value.llm.effective_model(env);
    working_dir = config_->value.working_dir;
  }
  std::shared_ptr<llm::LlmProvider> provider = provider_registry_.get_for_model(model);
  if (!provider) throw TolvoError::no_provider(model);
  auto registry = std::make_shared<tools::ToolRegistry>();
  {
    auto lock = co_await tool_registry_->lock.read();
    *registry = tool_registry_->value;
  }
  agent::ProjectAnalyzer analyzer(std::move(working_dir), std::move(model), std::move(provider), std::move(registry));
  std::optional<agent::ProjectAnalysis> analysis;
  std::optional<TolvoError> error;
  try {
    analysis = co_await analyzer.analyze();
  } catch (const std::exception& e) {
    error = TolvoError::agent(e.what());
  }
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
