#include "agent/agent_loop.hpp"

#include "agent/context_budget.hpp"
#include "agent/host_questions.hpp"
#include "agent/loop_guards.hpp"
#include "agent/reflector.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/strand_race.hpp"
#include "base/timeout.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>
#include <variant>

namespace tolvo::agent {

namespace {

constexpr std::string_view kTarget = "tolvo_agent::agent";
// Events of a reply held back at most before they go to the host together.
constexpr std::size_t kMaxReadyEvents = 256;

// What the wait for a reply can end in.
using RequestOutcome = std::variant<llm::LlmEventStream, llm::LlmError, std::string>;

// The wait's end: no outcome when the scope was cancelled or the per-request time-out passed.
struct RequestResult {
  std::optional<RequestOutcome> outcome;
  bool timed_out = false;
};

// A reply read to its end: its text and tool calls, or the error that ends the run.
struct Reply {
  std::string answer;
  std::vector<ToolCall> calls;
  std::optional<AgentError> error;
};

// A duration of that many seconds, or none when it cannot be represented (no limit then).
std::optional<std::chrono::steady_clock::duration> seconds_or_none(std::uint64_t secs) {
  using D = std::chrono::steady_clock::duration;
  constexpr auto max_secs = std::chrono::duration_cast<std::chrono::seconds>(D::max()).count() / 2;
  if (secs > static_cast<std::uint64_t>(max_secs)) return std::nullopt;
  return std::chrono::duration_cast<D>(std::chrono::seconds(static_cast<std::int64_t>(secs)));
}

struct Run {
  explicit Run(RunSetup setup)
      : s(std::move(setup)),
        clock(s.clock ? s.clock : AgentClock::system()),
        scope(s.scope),
        questions(s.executor, s.permission_manager, s.confirmation_handler, s.events) {}

  RunSetup s;
  AgentClockPtr clock;
  std::shared_ptr<base::TaskScope> scope;
  HostQuestions questions;
  // Set by the deadline timer just before it cancels the scope.
  std::shared_ptr<std::atomic<bool>> deadline_passed = std::make_shared<std::atomic<bool>>(false);
  std::vector<llm::ChatMessage> conversation;
  // One estimate per message of the conversation: messages never change once appended.
  std::vector<std::uint64_t> estimates;
  std::uint64_t estimated_total = 0;

  void append(llm::ChatMessage message) {
    const std::uint64_t e = estimate_message_tokens(message);
    estimates.push_back(e);
    estimated_total += e;
    conversation.push_back(std::move(message));
  }
  std::uint64_t iteration = 0;
  std::chrono::steady_clock::time_point start;
  std::unordered_map<std::string, std::uint64_t> call_counts;
  std::optional<std::uint64_t> completed_at;
  Reflector reflector;
  std::vector<llm::ToolDef> tool_defs;
  llm::LlmConfig llm_config;

  asio::awaitable<void> send(AgentEvent event) {
    AgentStreamItem item(std::move(event));
    co_await s.events.send(std::move(item));  // a consumer that left is no reason to stop
  }

  asio::awaitable<void> send_all(std::vector<AgentStreamItem> items) {
    if (!items.empty()) co_await s.events.send_all(std::move(items));
  }

  // The events held back, to be sent; the next ones get room for as many at once (a reply's
  // events tend to come at a steady rate), rather than growing their vector item by item.
  static std::vector<AgentStreamItem> take_ready(std::vector<AgentStreamItem>& ready) {
    std::vector<AgentStreamItem> out = std::move(ready);
    ready = std::vector<AgentStreamItem>();
    ready.reserve(out.size());
    return out;
  }

  // An event without fields ("ThinkingStart", "Cancelled"), built before the await: g++ 12 may
  // destroy a temporary of that full expression twice.
  template <typename Marker>
  asio::awaitable<void> send_marker() {
    AgentEvent event = Marker();
    co_await send(std::move(event));
  }

  // An event the loop reports just before it ends the run with `error`.
  asio::awaitable<std::optional<AgentError>> fail(std::string message, AgentError error) {
    AgentEvent event = AgentEvent::Error{std::move(message)};
    co_await send(std::move(event));
    co_return std::optional<AgentError>(std::move(error));
  }

  // The run's total time limit covers every wait, a reply that stalls mid-stream included: when it
  // passes, the scope is cancelled, which ends whatever the run waits for.
  void arm_deadline(asio::any_io_executor executor) {
    auto limit = seconds_or_none(s.config.loop_protection.max_duration_secs);
    if (!limit) return;
    // A real timer, not the run's clock: a test clock fires its sleeps together, and the
    // per-request time-out must not meet the deadline there.
    auto timer = [limit = *limit, passed = deadline_passed, stop = scope->token()]() -> asio::awaitable<void> {
      auto race = [sleep = base::sleep_for(limit), cancelled = stop.wait()]() mutable
          -> asio::awaitable<std::variant<std::monostate, std::monostate>> {
        using namespace asio::experimental::awaitable_operators;
        co_return co_await (std::move(sleep) || std::move(cancelled));
      };
      auto first = co_await base::race_on_strand(std::move(race));
      if (first.index() == 0 && !stop.is_cancelled()) {
        passed->store(true, std::memory_order_release);
        stop.cancel();
      }
    };
    scope->spawn(executor, std::move(timer));
  }

  // Why the scope was cancelled, once it was: an abort (the run's token), else the deadline.
  std::optional<AgentError> stopped() const {
    if (s.token.is_cancelled()) return AgentError::aborted();
    if (deadline_passed->load(std::memory_order_acquire)) return AgentError::timeout(s.config.loop_protection.max_duration_secs);
    if (scope->token().is_cancelled()) return AgentError::aborted();
    return std::nullopt;
  }

  // The reply was cut short by the scope: an abort reports "Cancelled", the deadline ends the
  // run with its error alone, as the limit check at an iteration's start does.
  asio::awaitable<std::optional<AgentError>> end_early() {
    std::optional<AgentError> why = stopped();
    if (!why || why->kind() == AgentError::Kind::Aborted) {
      co_await send_marker<AgentEvent::Cancelled>();
      co_return AgentError::aborted();
    }
    co_return why;
  }

  void set_up() {
    start = clock->now();
    std::vector<std::string> names;
    for (auto& def : s.executor->get_tool_definitions()) {
      names.push_back(def.name);
      tool_defs.push_back(llm::ToolDef{std::move(def.name), std::move(def.description), std::move(def.parameters)});
    }
    auto context = infra::PromptContext::builder(s.config.local_date)
                       .working_dir(s.config.working_dir)
                       .model(s.config.model)
                       .project_prompt(s.config.project_prompt)
                       .tools(std::move(names))
                       .build();
    llm_config.model = s.config.model;
    llm_config.max_tokens = s.config.max_tokens;
    llm_config.temperature = s.config.temperature;
    llm_config.system_prompt = s.prompt_manager ? s.prompt_manager->build_system_prompt(context)
                                                : infra::PromptManager().build_system_prompt(context);
    llm_config.cache_enabled = true;
    conversation.reserve(s.history.size() + 1);
    for (auto& h : s.history) append(llm::ChatMessage{h.role, std::move(h.content)});
    s.history.clear();
    append(llm::ChatMessage::user(std::move(s.input)));
  }

  // Sends the request as a task of its own and waits for the reply stream, the per-request
  // time-out or an abort, whichever comes first. A request left behind is dropped when it
  // completes, which ends its transfer.
  asio::awaitable<RequestResult> request(std::vector<llm::ChatMessage> messages) {
    auto executor = co_await asio::this_coro::executor;
    auto pair = base::make_stream<RequestOutcome>(1);
    auto sender = std::move(pair.sender);
    auto outcomes = std::move(pair.stream);
    // The request goes out in the run's scope, whose child reads the reply: an abort, the
    // deadline or the run's end closes its connection at once, whether it waits for the answer's
    // head or streams the reply, and the scope's owner waits for the reader too.
    auto job = [provider = s.provider, messages = std::move(messages), tools = tool_defs, config = llm_config,
                scope = scope, sender]() mutable -> asio::awaitable<void> {
      std::optional<RequestOutcome> outcome;
      try {
        outcome.emplace(co_await provider->chat_stream(std::move(messages), std::move(tools), std::move(config),
                                                       scope));
      } catch (const llm::LlmError& e) {
        outcome.emplace(e);
      } catch (...) {
        outcome.emplace(base::exception_text(std::current_exception()));
      }
      co_await sender.send(std::move(*outcome));
    };
    RequestResult result;
    if (!scope->spawn(executor, std::move(job))) co_return result;
    sender = {};

    // A per-request time-out too large to represent means none; the scope's token (abort,
    // deadline) then still ends the wait.
    auto per_request = seconds_or_none(s.config.loop_protection.iteration_timeout_secs);
    auto limit = [clock = clock, per_request, stop = scope->token()]() -> asio::awaitable<void> {
      if (per_request) {
        co_await clock->sleep(*per_request);
      } else {
        co_await stop.wait();
      }
    };
    auto race = [next = outcomes.next(), limit = limit(), stop = scope->token().wait()]() mutable
        -> asio::awaitable<std::variant<std::optional<RequestOutcome>, std::monostate, std::monostate>> {
      using namespace asio::experimental::awaitable_operators;
      co_return co_await (std::move(next) || std::move(limit) || std::move(stop));
    };
    auto first = co_await race();
    result.timed_out = first.index() == 1 && per_request && !scope->token().is_cancelled();
    if (first.index() == 0 && !scope->token().is_cancelled()) result.outcome = std::move(std::get<0>(first));
    co_return result;
  }

  // Forwards a reply's events and collects its text and tool calls; `error` is set when the
  // reply ends the run. The events of the items at hand go out together, before the loop waits
  // for more or ends the reply.
  asio::awaitable<Reply> read_reply(llm::LlmEventStream stream) {
    Reply reply;
    std::unordered_map<std::string, std::string> names;
    std::vector<AgentStreamItem> ready;
    // A reply that stalls must still end on an abort or the deadline: cancelling the scope ends
    // the reply, which wakes a pending wait for its next item. One registration for the whole
    // reply keeps the per-item path free of a race (and of the exception its loser throws).
    base::CancelRegistration wake(scope->token(), stream.closer());
    for (;;) {
      std::optional<llm::LlmStreamItem> item = stream.try_next();
      if (!item || ready.size() >= kMaxReadyEvents) co_await send_all(take_ready(ready));
      if (!item) item = co_await stream.next();
      if (scope->token().is_cancelled() || !item || std::holds_alternative<llm::LlmError>(*item)) {
        co_await send_all(take_ready(ready));
      }
      if (scope->token().is_cancelled()) {
        reply.error = co_await end_early();
        co_return reply;
      }
      if (!item) co_return reply;
      if (auto* error = std::get_if<llm::LlmError>(&*item)) {
        reply.error = co_await fail(error->message(), AgentError::llm_error(error->message()));
        co_return reply;
      }
      auto& event = std::get<llm::LlmEvent>(*item);
      if (auto* d = std::get_if<llm::LlmEvent::TextDelta>(&event.value)) {
        reply.answer += d->text;
        ready.emplace_back(AgentEvent(AgentEvent::TextDelta{std::move(d->text)}));
      } else if (event.is<llm::LlmEvent::ThinkingStart>()) {
        ready.emplace_back(AgentEvent(AgentEvent::ThinkingStart()));
      } else if (auto* t = std::get_if<llm::LlmEvent::ThinkingDelta>(&event.value)) {
        ready.emplace_back(AgentEvent(AgentEvent::Thinking{std::move(t->text)}));
      } else if (auto* u = std::get_if<llm::LlmEvent::ToolUseStart>(&event.value)) {
        names.insert_or_assign(u->id, u->name);
        ready.emplace_back(AgentEvent(AgentEvent::ToolCallStart{u->id, u->name, base::Json()}));
      } else if (auto* end = std::get_if<llm::LlmEvent::ToolUseEnd>(&event.value)) {
        std::string name = std::move(end->name);
        auto it = names.find(end->id);
        if (it != names.end()) {
          if (name.empty()) name = std::move(it->second);
          names.erase(it);
        }
        reply.calls.push_back(ToolCall{std::move(end->id), std::move(name), std::move(end->input)});
      } else if (auto* usage = std::get_if<llm::LlmEvent::Usage>(&event.value)) {
        ready.emplace_back(AgentEvent(AgentEvent::TokenUsage{usage->input_tokens, usage->output_tokens,
                                                             usage->cache_read_tokens, usage->cache_creation_tokens}));
      } else if (auto* err = std::get_if<llm::LlmEvent::Error>(&event.value)) {
        co_await send_all(take_ready(ready));
        reply.error = co_await fail(err->text, AgentError::llm_error(err->text));
        co_return reply;
      }
    }
  }

  asio::awaitable<std::optional<AgentError>> run() {
    arm_deadline(co_await asio::this_coro::executor);
    set_up();
    const auto& limits = s.config.loop_protection;
    for (;;) {
      ++iteration;
      if (auto error = check_loop_protection(limits, iteration, start, s.token, clock->now())) co_return error;

      if (completed_at) {
        std::uint64_t since = iteration > *completed_at ? iteration - *completed_at : 0;
        if (since > limits.post_completion_iterations) {
          base::log_info(kTarget, "Gracefully stopping: task completed and post-completion iterations exceeded",
                         {{"iteration", iteration},
                          {"completed_at", *completed_at},
                          {"post_completion_iterations", limits.post_completion_iterations}});
          AgentEvent done = AgentEvent::Done{"Task completed successfully. Stopping to avoid unnecessary iterations."};
          co_await send(std::move(done));
          co_return std::nullopt;
        }
      }

      co_await send_marker<AgentEvent::ThinkingStart>();

      const std::uint64_t total = estimated_total;
      const std::uint64_t budget = available_tokens(kLoopContextLimit);
      const auto warn_at = static_cast<std::uint64_t>(static_cast<double>(budget) * 0.8);
      if (total > warn_at) {
        AgentEvent warning = AgentEvent::ContextWarning{total, budget};
        co_await send(std::move(warning));
      }
      TrimmedRequest trimmed = trim_request(conversation, estimates, kLoopContextLimit);
      if (trimmed.messages.size() < conversation.size()) {
        AgentEvent compressed = AgentEvent::ContextCompressed{conversation.size(), trimmed.messages.size(),
                                                              total > trimmed.tokens ? total - trimmed.tokens : 0};
        co_await send(std::move(compressed));
      }

      RequestResult requested = co_await request(std::move(trimmed.messages));
      std::optional<RequestOutcome>& outcome = requested.outcome;
      if (!outcome) {
        if (requested.timed_out) {
          co_return co_await fail("Iteration timeout after " + std::to_string(limits.iteration_timeout_secs) + "s",
                                  AgentError::timeout(limits.iteration_timeout_secs));
        }
        co_return co_await end_early();
      }
      if (auto* e = std::get_if<llm::LlmError>(&*outcome)) {
        co_return co_await fail("LLM error: " + e->message(), AgentError::llm_error(e->message()));
      }
      if (auto* text = std::get_if<std::string>(&*outcome)) {
        co_return co_await fail("LLM error: " + *text, AgentError::llm_error(*text));
      }
      llm::LlmEventStream stream = std::move(std::get<llm::LlmEventStream>(*outcome));
      // The stream goes with the reader: the transfer ends there, not after the tools.
      Reply reply = co_await read_reply(std::move(stream));
      if (reply.error) co_return std::move(reply.error);
      std::string& answer = reply.answer;
      std::vector<ToolCall>& calls = reply.calls;

      if (calls.empty()) {
        if (answer.empty()) {
          AgentEvent done = AgentEvent::Done{};
          co_await send(std::move(done));
        } else {
          append(llm::ChatMessage::assistant(answer));
          AgentEvent done = AgentEvent::Done{std::move(answer)};
          co_await send(std::move(done));
        }
        co_return std::nullopt;
      }
      std::vector<llm::ContentBlock> blocks;
      blocks.reserve(calls.size() + 1);
      if (!answer.empty()) blocks.emplace_back(llm::ContentBlock::Text{std::move(answer)});
      for (const auto& c : calls) blocks.emplace_back(llm::ContentBlock::ToolUse{c.id, c.name, c.input});
      append(llm::ChatMessage::blocks(llm::ChatRole::Assistant, std::move(blocks)));

      if (auto error = co_await handle_calls(std::move(calls))) co_return error;
    }
  }

  // Counts the reply's calls; the complaint about the first one seen more often than its limit
  // allows.
  std::optional<std::string> count_calls(const std::vector<ToolCall>& calls, const std::vector<std::string>& keys) {
    const auto& limits = s.config.loop_protection;
    if (!limits.enabled) return std::nullopt;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      std::uint64_t count = ++call_counts[keys[i]];
      auto limit_it = limits.tool_limits.find(calls[i].name);
      std::uint64_t limit = limit_it != limits.tool_limits.end() ? limit_it->second : limits.max_repeated_calls;
      if (count > limit) {
        return "Repeated tool call detected: " + calls[i].name + " (called " + std::to_string(count) +
               " times, limit " + std::to_string(limit) + ")";
      }
    }
    return std::nullopt;
  }

  asio::awaitable<std::optional<AgentError>> handle_calls(std::vector<ToolCall> calls) {
    std::vector<std::string> keys;
    keys.reserve(calls.size());
    for (const auto& c : calls) keys.push_back(c.name + ":" + normalize_json(c.input));
    if (auto text = count_calls(calls, keys)) co_return co_await fail(*text, AgentError::llm_error(*text));

    std::vector<llm::ContentBlock> results;
    results.reserve(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // After an abort (or the deadline) no further call of this reply runs.
      if (auto why = stopped()) co_return why;
      ToolCall& call = calls[i];
      const std::string& key = keys[i];
      Authorisation authorised = co_await questions.authorise(call, key);
      bool executed = false;
      ToolResult result;

      if (authorised.refusal) {
        result = std::move(*authorised.refusal);
      } else {
        AgentEvent executing = AgentEvent::ToolExecuting{call.id, call.name};
        co_await send(std::move(executing));
        // The call runs on the judgement it was authorised on.
        result = co_await s.executor->execute(call, scope, authorised.verdict);
        if (result.path_confirmation && !stopped()) {
          result = co_await questions.confirm_path(call, std::move(result), scope, authorised.verdict);
        }
        executed = true;
      }

      AgentEvent reported = AgentEvent::ToolResult{call.id, result.content, result.is_error};
      co_await send(std::move(reported));
      // An abort or the deadline during the call ends the run here: no failure analysis (and no
      // "Recovery") of a call that was cut short.
      if (auto why = stopped()) co_return why;

      if (executed) {
        if (!completed_at && !result.is_error && call.name == "bash" &&
            is_test_command_success(call.input, result.content)) {
          completed_at = iteration;
          base::log_info(kTarget, "Task completion detected: tests passed", {{"iteration", iteration}});
        }
        reflector.record_result(result);
        if (result.is_error && s.config.reflection.enabled) {
          ReflectionResult analysis = reflector.analyze(result);
          if (auto error = co_await reflect(std::move(analysis))) co_return error;
        }
      }
      results.push_back(result.to_block());
    }
    append(llm::ChatMessage::blocks(llm::ChatRole::User, std::move(results)));
    co_return std::nullopt;
  }

  // Reports the recovery the analysis of a failed call chose, or ends the run.
  asio::awaitable<std::optional<AgentError>> reflect(ReflectionResult analysis) {
    using A = RecoveryAction;
    std::optional<AgentEvent> recovery;
    if (auto* r = std::get_if<A::Retry>(&analysis.action.value)) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(r->delay).count();
      recovery = AgentEvent::Recovery{"Retrying after " + std::to_string(ms) + "ms (max " +
                                          std::to_string(r->max_retries) + " retries)",
                                      analysis.suggestion};
    } else if (auto* w = std::get_if<A::ContinueWithWarning>(&analysis.action.value)) {
      recovery = AgentEvent::Recovery{"Continuing despite error", w->message};
    } else if (auto* t = std::get_if<A::TryAlternative>(&analysis.action.value)) {
      recovery = AgentEvent::Recovery{"Trying alternative approach", t->message};
    } else if (auto* c = std::get_if<A::CompressContext>(&analysis.action.value)) {
      recovery = AgentEvent::Recovery{"Attempting context compression", c->message};
    } else if (auto* a = std::get_if<A::Abort>(&analysis.action.value)) {
      co_return co_await fail("Stopping: " + a->reason, AgentError::planning_error(a->reason));
    }
    if (recovery) co_await send(std::move(*recovery));

    const std::uint64_t failures = reflector.consecutive_failures();
    const std::uint64_t max = s.config.reflection.max_consecutive_failures;
    if (failures != 0 && failures >= max) {
      std::string text = "Too many consecutive failures: " + std::to_string(failures) + " (max: " +
                         std::to_string(max) + ")";
      co_return co_await fail(text, AgentError::planning_error(text));
    }
    co_return std::nullopt;
  }
};

}  // namespace

asio::awaitable<std::optional<AgentError>> run_agent_loop(RunSetup setup) {
  if (!setup.scope) throw AgentError::llm_error("No task scope to run the agent in");
  // The run's races (`a || b`) cancel their losers through cancellation slots, which may not be
  // assigned and signalled from two threads at once: the whole run goes on one strand.
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto body = [run = std::make_unique<Run>(std::move(setup))]() -> asio::awaitable<std::optional<AgentError>> {
    // However the run ends (an exception included), whatever it left behind (a request or an
    // attempt abandoned at its time-out, the deadline timer) is told to stop.
    struct EndOfRun {
      std::shared_ptr<base::TaskScope> scope;
      ~EndOfRun() {
        scope->close();
        scope->cancel();
      }
    } end_of_run{run->scope};
    co_return co_await run->run();
  };
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

}  // namespace tolvo::agent
