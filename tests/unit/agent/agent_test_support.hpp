#pragma once
// Pieces the agent tests share: a scripted model provider, a clock the test moves by hand,
// small tools with scripted behaviour, a scripted confirmation handler, and a way to run an
// agent to the end of its stream.

#include "agent/agent_clock.hpp"
#include "agent/agent_event.hpp"
#include "agent/confirmation_handler.hpp"
#include "agent/core_agent.hpp"
#include "agent/tool_executor.hpp"
#include "base/cancellation.hpp"
#include "base/runtime.hpp"
#include "base/stream.hpp"
#include "base/task_scope.hpp"
#include "llm/provider.hpp"
#include "tools/registry.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvo::agent::test {

using base::Json;
using llm::LlmEvent;
using llm::LlmStreamItem;

// ---- model replies ----

inline LlmStreamItem text(std::string t) { return LlmEvent(LlmEvent::TextDelta{std::move(t)}); }
inline std::vector<LlmStreamItem> tool_call(std::string id, std::string name, Json input) {
  return {LlmEvent(LlmEvent::ToolUseStart{id, name}), LlmEvent(LlmEvent::ToolUseEnd{id, name, std::move(input)})};
}

// One scripted answer to chat_stream.
struct Reply {
  enum class Kind { Items, Fail, Hang, StallAfterItems };
  Kind kind = Kind::Items;
  std::vector<LlmStreamItem> items;
  std::optional<llm::LlmError> error;

  static Reply of(std::vector<LlmStreamItem> items) { return Reply{Kind::Items, std::move(items), std::nullopt}; }
  static Reply calls(std::vector<std::vector<LlmStreamItem>> calls) {
    Reply r;
    for (auto& c : calls) r.items.insert(r.items.end(), c.begin(), c.end());
    return r;
  }
  static Reply fail(llm::LlmError e) { return Reply{Kind::Fail, {}, std::move(e)}; }
  // chat_stream never answers.
  static Reply hang() { return Reply{Kind::Hang, {}, std::nullopt}; }
  // The stream yields these items and then nothing more, without ending.
  static Reply stall_after(std::vector<LlmStreamItem> items) {
    return Reply{Kind::StallAfterItems, std::move(items), std::nullopt};
  }
};

struct RecordedRequest {
  std::vector<llm::ChatMessage> messages;
  std::vector<llm::ToolDef> tools;
  llm::LlmConfig config;
};

class ScriptedProvider : public llm::LlmProvider {
 public:
  explicit ScriptedProvider(std::vector<Reply> replies) : replies_(replies.begin(), replies.end()) {}

  std::string id() const override { return "scripted"; }
  std::string name() const override { return "Scripted"; }
  std::vector<llm::ModelInfo> supported_models() const override { return {}; }

  asio::awaitable<llm::LlmEventStream> chat_stream(std::vector<llm::ChatMessage> messages,
                                                   std::vector<llm::ToolDef> tools, llm::LlmConfig config,
                                                   std::shared_ptr<base::TaskScope> scope) override {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({std::move(messages), std::move(tools), std::move(config)});
      if (replies_.empty()) {
        reply = Reply::of({text("(no more replies)")});
      } else {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    switch (reply.kind) {
      case Reply::Kind::Items: co_return llm::LlmEventStream::from_items(std::move(reply.items));
      case Reply::Kind::Fail: throw *reply.error;
      case Reply::Kind::Hang: {
        // Until released, or abandoned by the run (as a real request's transfer would be).
        base::CancelRegistration wake(scope->token(), [never = never_] { never.cancel(); });
        co_await never_.wait();
        if (scope->token().is_cancelled()) {
          std::lock_guard lock(mutex_);
          ++abandoned_;
        }
        co_return llm::LlmEventStream::from_items({});
      }
      case Reply::Kind::StallAfterItems: {
        auto pair = base::make_stream<llm::LlmStreamBatch>(1);
        if (!reply.items.empty()) co_await pair.sender.send(std::move(reply.items));
        {
          std::lock_guard lock(mutex_);
          stalled_.push_back(pair.sender);  // kept open: the reply never ends
        }
        co_return llm::LlmEventStream(std::move(pair.stream));
      }
    }
    co_return llm::LlmEventStream::from_items({});
  }

  // Lets a hanging request finish, so its task does not outlive the test.
  void release() { never_.cancel(); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Hanging requests that ended because their run abandoned them.
  std::size_t abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<RecordedRequest> requests_;
  std::vector<base::Sender<llm::LlmStreamBatch>> stalled_;
  base::CancellationToken never_;
  std::size_t abandoned_ = 0;
};

// ---- clock ----

// Time stands still until the test moves it; every sleep (the per-request time-out) completes
// only when the test fires the time-outs.
class ManualClock : public AgentClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return base_ + std::chrono::milliseconds(offset_ms_.load());
  }
  asio::awaitable<void> sleep(std::chrono::steady_clock::duration) const override {
    co_await fire_.wait();
  }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  void fire_timeouts() { fire_.cancel(); }

 private:
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> offset_ms_{0};
  base::CancellationToken fire_;
};

// ---- tools ----

// What one call of a ScriptedTool does.
struct Step {
  enum class Kind { Output, ErrorOutput, Throw, AskPath, WaitForCancel };
  Kind kind = Kind::Output;
  std::string text;  // the output, the error text, the reason of a path request
  std::string path;  // AskPath: the path that must be confirmed
  std::uint64_t omitted = 0;

  static Step ok(std::string t) { return {Kind::Output, std::move(t), {}, 0}; }
  static Step fail(std::string t) { return {Kind::ErrorOutput, std::move(t), {}, 0}; }
  static Step raise(std::string t) { return {Kind::Throw, std::move(t), {}, 0}; }
  // Asks for the path unless the context already has it confirmed; then answers "read <path>".
  static Step ask_path(std::string path, std::string reason) { return {Kind::AskPath, std::move(reason), std::move(path), 0}; }
  static Step wait_for_cancel() { return {Kind::WaitForCancel, {}, {}, 0}; }
};

// A tool whose calls follow a script (the last step repeats); it records every context it got.
class ScriptedTool : public tools::Tool {
 public:
  ScriptedTool(std::string name, std::vector<Step> steps, tools::ConfirmationLevel level = tools::ConfirmationLevel::None,
               tools::RetryConfig retry = {})
      : name_(std::move(name)), steps_(std::move(steps)), level_(level), retry_(retry) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "Test tool " + name_; }
  Json parameters_schema() const override { return Json{{"type", "object"}}; }
  tools::ConfirmationLevel confirmation_level(const Json&) const override { return level_; }
  tools::RetryConfig retry_config() const override { return retry_; }

  asio::awaitable<tools::ToolOutput> execute(Json args, tools::ToolContext ctx) const override {
    Step step;
    {
      std::lock_guard lock(mutex_);
      step = steps_.empty() ? Step::ok("ok") : steps_[std::min(calls_, steps_.size() - 1)];
      ++calls_;
      contexts_.push_back(ctx);
      inputs_.push_back(args);
    }
    switch (step.kind) {
      case Step::Kind::Output: {
        tools::ToolOutput out = tools::ToolOutput::success(step.text);
        out.metadata = Json{{"matches", 3}};
        out.omitted_bytes = step.omitted;
        co_return out;
      }
      case Step::Kind::ErrorOutput: co_return tools::ToolOutput::error(step.text);
      case Step::Kind::Throw: throw tools::ToolError::permission_denied(step.text);
      case Step::Kind::AskPath:
        if (!ctx.confirmed_paths.contains(step.path)) throw tools::ToolError::path_confirmation_required(step.path, step.text);
        co_return tools::ToolOutput::success("read " + step.path);
      case Step::Kind::WaitForCancel: {
        co_await ctx.cancel_token.wait();
        cancelled_seen_ = true;
        co_return tools::ToolOutput::error("stopped");
      }
    }
    co_return tools::ToolOutput::success("");
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<tools::ToolContext> contexts() const {
    std::lock_guard lock(mutex_);
    return contexts_;
  }
  bool cancelled_seen() const { return cancelled_seen_; }

 private:
  std::string name_;
  std::vector<Step> steps_;
  tools::ConfirmationLevel level_;
  tools::RetryConfig retry_;
  mutable std::mutex mutex_;
  mutable std::size_t calls_ = 0;
  mutable std::vector<tools::ToolContext> contexts_;
  mutable std::vector<Json> inputs_;
  mutable std::atomic<bool> cancelled_seen_{false};
};

// ---- confirmations ----

struct Question {
  std::string id;
  std::string tool;
  Json params;
  tools::ConfirmationLevel level;
};

// Answers from a script (the last answer repeats); "throw" answers fail with an AgentError.
class ScriptedHandler : public ConfirmationHandler {
 public:
  enum class Answer { Yes, No, Throw };
  explicit ScriptedHandler(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  asio::awaitable<bool> request_confirmation(std::string id, std::string tool, Json params,
                                             tools::ConfirmationLevel level) override {
    Answer a;
    {
      std::lock_guard lock(mutex_);
      questions_.push_back({id, tool, params, level});
      a = answers_.empty() ? Answer::No : answers_[std::min(asked_++, answers_.size() - 1)];
    }
    if (a == Answer::Throw) throw AgentError::tool_rejected("handler gone");
    co_return a == Answer::Yes;
  }
  std::vector<Question> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
  std::size_t asked_ = 0;
  std::vector<Question> questions_;
};

// ---- running ----

inline std::shared_ptr<tools::ToolRegistry> registry_of(std::vector<std::shared_ptr<tools::Tool>> tools) {
  auto r = std::make_shared<tools::ToolRegistry>();
  for (auto& t : tools) r->register_tool(t);
  return r;
}

inline ToolExecutorPtr executor_of(std::vector<std::shared_ptr<tools::Tool>> tools,
                                   std::filesystem::path wd = "/tmp") {
  tools::ToolContext ctx;
  ctx.working_dir = std::move(wd);
  return std::make_shared<ToolExecutor>(registry_of(std::move(tools)), std::move(ctx));
}

// Every item of a stream, up to its end.
inline std::vector<AgentStreamItem> drain(base::Runtime& rt, AgentEventStream stream) {
  auto shared = std::make_shared<AgentEventStream>(std::move(stream));
  auto job = [shared]() -> asio::awaitable<std::vector<AgentStreamItem>> {
    std::vector<AgentStreamItem> out;
    while (auto item = co_await shared->next()) out.push_back(std::move(*item));
    co_return out;
  };
  return asio::co_spawn(rt.executor(), std::move(job), asio::use_future).get();
}

// A run started in a scope of the test's own, made with the run's token as its parent as the
// facade makes it: an abort through the agent's slot reaches every wait of the run.
struct StartedRun {
  AgentEventStream stream;
  std::shared_ptr<base::TaskScope> scope;

  // Every item up to the end of the stream; then everything the run started must end too.
  std::vector<AgentStreamItem> finish(base::Runtime& rt) {
    auto items = drain(rt, std::move(stream));
    EXPECT_TRUE(scope->wait_for(std::chrono::seconds(60))) << "the run left work behind";
    return items;
  }
};

inline StartedRun start_run(const CoreAgent& agent, std::string input, std::vector<HistoryMessage> history = {}) {
  base::CancellationToken token;
  auto scope = std::make_shared<base::TaskScope>(token);
  AgentEventStream stream = agent.start(std::move(input), std::move(history), token, scope);
  return StartedRun{std::move(stream), std::move(scope)};
}

inline std::vector<AgentStreamItem> run_agent(base::Runtime& rt, const CoreAgent& agent, std::string input,
                                              std::vector<HistoryMessage> history = {}) {
  return start_run(agent, std::move(input), std::move(history)).finish(rt);
}

// One line per item, for comparing whole runs.
inline std::vector<std::string> lines(const std::vector<AgentStreamItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(describe(i));
  return out;
}

template <class T>
std::vector<T> events_of(const std::vector<AgentStreamItem>& items) {
  std::vector<T> out;
  for (const auto& i : items) {
    if (const auto* e = std::get_if<AgentEvent>(&i)) {
      if (const auto* t = e->get_if<T>()) out.push_back(*t);
    }
  }
  return out;
}

inline std::optional<AgentError> final_error(const std::vector<AgentStreamItem>& items) {
  if (!items.empty()) {
    if (const auto* e = std::get_if<AgentError>(&items.back())) return *e;
  }
  return std::nullopt;
}

}  // namespace tolvo::agent::test
