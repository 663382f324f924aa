#include "agent/tool_executor.hpp"

#include "base/strand_race.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/stream.hpp"
#include "base/timeout.hpp"
#include "base/utf8.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <list>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

namespace tolvo::agent {

namespace {

constexpr std::string_view kTarget = "tolvo_agent::executor";

using Outcome = std::variant<tools::ToolOutput, tools::ToolError>;

std::string excerpt(const std::string& output) {
  if (output.size() <= 500) return output;
  return std::string(base::truncate_at_char_boundary(output, 500)) + "...";
}

}  // namespace

ToolExecutor::ToolExecutor(std::shared_ptr<tools::ToolRegistry> tools, tools::ToolContext context)
    : context_(std::move(context)),
      tools_(tools ? std::move(tools) : std::make_shared<tools::ToolRegistry>()),
      confirmed_paths_(std::make_shared<ConfirmedPaths>()) {}

std::string ToolExecutor::truncate_output(std::string output, std::uint64_t omitted_bytes) const {
  if (output.size() <= max_output_bytes_ && omitted_bytes == 0) return output;
  std::size_t cut = output.size();
  if (output.size() > max_output_bytes_) {
    cut = static_cast<std::size_t>(max_output_bytes_);
    while (cut > 0 && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) --cut;
  }
  const std::uint64_t hidden = (output.size() - cut) + omitted_bytes;
  output.resize(cut);
  output += "\n\n... (output truncated, ";
  output += std::to_string(hidden);
  output += " more bytes not shown)";
  return output;
}

tools::ConfirmationLevel ToolExecutor::get_confirmation_level(const ToolCall& call) const {
  auto tool = tools_->get(call.name);
  return tool ? tool->confirmation_level(call.input) : tools::ConfirmationLevel::None;
}

std::vector<tools::ToolDef> ToolExecutor::get_tool_definitions() const { return tools_->all_defs(); }

asio::awaitable<void> ToolExecutor::confirm_path(std::string path) const {
  base::log_info(kTarget, "Path confirmed by user", {{"path", path}});
  auto paths = confirmed_paths_;
  auto guard = co_await paths->lock.write();
  paths->paths.insert(std::filesystem::path(std::move(path)));
}

asio::awaitable<ToolResult> ToolExecutor::execute(ToolCall call, std::shared_ptr<base::TaskScope> scope,
                                                  std::shared_ptr<const tools::ShellVerdict> verdict) const {
  const base::CancellationToken run_token = scope->token();
  base::log_info(kTarget, "Executing tool", {{"tool", call.name}, {"call_id", call.id}});
  if (base::log_enabled()) {
    std::string params;
    try {
      params = base::dump_pretty(call.input);
    } catch (...) {
      params = base::dump_compact(call.input);
    }
    base::log_debug(kTarget, "Tool call parameters", {{"tool", call.name}, {"call_id", call.id}, {"params", params}});
  }

  tools::ToolPtr tool = tools_->get(call.name);
  if (!tool) {
    base::log_warn(kTarget, "Tool not found", {{"tool", call.name}});
    co_return ToolResult::error(call.id, "Tool not found: " + call.name);
  }

  const tools::RetryConfig retry = tool->retry_config();
  std::uint32_t retries = 0;

  tools::ToolContext ctx = context_;
  ctx.shell_verdict = std::move(verdict);
  {
    auto paths = confirmed_paths_;
    auto guard = co_await paths->lock.read();
    ctx.confirmed_paths = paths->paths;
  }

  auto executor = co_await asio::this_coro::executor;
  const auto timeout_secs = std::chrono::duration_cast<std::chrono::seconds>(timeout_).count();
  const auto cancelled = [&call] { return ToolResult::error(call.id, "Tool execution cancelled"); };
  // The wait before a retry, cut short by an abort: true when the retry may go ahead.
  const auto pause = [run_token](std::chrono::milliseconds delay) -> asio::awaitable<bool> {
    auto race = [delay, stop = run_token.wait()]() mutable -> asio::awaitable<std::variant<std::monostate, std::monostate>> {
      using namespace asio::experimental::awaitable_operators;
      co_return co_await (base::sleep_for(delay) || std::move(stop));
    };
    auto first = co_await base::race_on_strand(std::move(race));
    co_return first.index() == 0 && !run_token.is_cancelled();
  };
  // The wait before the next attempt, counted and logged; none when the retries are used up.
  const auto next_retry = [&](std::string_view message,
                              const std::string* error) -> std::optional<std::chrono::milliseconds> {
    if (retry.max_retries == 0 || retries >= retry.max_retries) return std::nullopt;
    auto delay = retry.delay_before(retries);
    ++retries;
    std::vector<base::LogField> fields{{"tool", call.name},
                                       {"attempt", retries},
                                       {"max_retries", retry.max_retries},
                                       {"delay_ms", static_cast<std::int64_t>(delay.count())}};
    if (error) fields.emplace_back("error", *error);
    base::log_info(kTarget, message, std::move(fields));
    return delay;
  };

  for (;;) {
    if (run_token.is_cancelled()) co_return cancelled();
    // Each attempt gets a token of its own: cancelled by the scope's (an abort, the run's end,
    // shutdown) for as long as anything of the attempt holds it, whether or not this call still
    // waits for it, so that also what the tool left running when it returned (a command's
    // background jobs) is reached; and cancelled by this call when the deadline passes.
    base::CancellationToken attempt_token = run_token.child();
    ctx.cancel_token = attempt_token;
    ctx.scope = scope;

    // The tool runs as a task of its own, so a tool that ignores its token can be left behind at
    // the deadline instead of holding the run.
    auto [sender, outcomes] = base::make_stream<Outcome>(1);
    auto job = [tool, args = call.input, ctx, sender]() mutable -> asio::awaitable<void> {
      std::optional<Outcome> outcome;
      try {
        outcome.emplace(co_await tool->execute(std::move(args), std::move(ctx)));
      } catch (const tools::ToolError& e) {
        outcome.emplace(e);
      } catch (...) {
        outcome.emplace(tools::ToolError::execution_failed(base::exception_text(std::current_exception())));
      }
      co_await sender.send(std::move(*outcome));
    };
    // On the pool, not on the caller's strand: a tool that works synchronously for a while must
    // not hold up the deadline. A child of the run's scope, so the run's end and shutdown reach
    // an attempt left behind.
    base::Runtime* rt = base::Runtime::of(executor);
    if (!scope->spawn(rt ? rt->executor() : executor, std::move(job))) co_return cancelled();
    sender = {};

    // An abort ends the wait at once, also for a tool that does not watch its token.
    auto race = [next = outcomes.next(), deadline = base::sleep_for(timeout_), stop = run_token.wait()]() mutable
        -> asio::awaitable<std::variant<std::optional<Outcome>, std::monostate, std::monostate>> {
      using namespace asio::experimental::awaitable_operators;
      co_return co_await (std::move(next) || std::move(deadline) || std::move(stop));
    };
    auto first = co_await base::race_on_strand(std::move(race));

    std::optional<Outcome> outcome;
    if (first.index() == 0) outcome = std::move(std::get<0>(first));
    if (!outcome) attempt_token.cancel();  // the shell kills its whole process group
    if (!outcome && run_token.is_cancelled()) co_return cancelled();

    std::optional<std::chrono::milliseconds> delay;
    if (!outcome) {
      delay = next_retry("Retrying tool execution after timeout", nullptr);
      if (!delay) {
        std::string text = "Tool execution timed out after " + std::to_string(timeout_secs) + "s";
        if (retries != 0) text += " (after " + std::to_string(retries) + " retries)";
        co_return ToolResult::error(call.id, std::move(text));
      }
    } else if (auto* error = std::get_if<tools::ToolError>(&*outcome)) {
      if (error->kind() == tools::ToolError::Kind::PathConfirmationRequired) {
        base::log_info(kTarget, "Path confirmation required",
                       {{"tool", call.name}, {"call_id", call.id}, {"path", error->path()}});
        co_return ToolResult{call.id, {}, PathConfirmation{error->path(), error->reason()}, false};
      }
      base::log_warn(kTarget, "Tool execution failed",
                     {{"tool", call.name}, {"call_id", call.id}, {"error", error->display()}});
      if (run_token.is_cancelled()) co_return cancelled();
      delay = next_retry("Retrying tool execution after error", &error->display());
      if (!delay) co_return ToolResult::error(call.id, error->display());
    } else {
      auto& output = std::get<tools::ToolOutput>(*outcome);
      std::string content = truncate_output(std::move(output.content), output.omitted_bytes);
      if (!output.is_error) {
        base::log_info(kTarget, "Tool execution succeeded",
                       {{"tool", call.name}, {"call_id", call.id}, {"output_len", content.size()}});
        if (base::log_enabled()) {
          base::log_debug(kTarget, "Tool output (truncated if > 500 chars)",
                          {{"tool", call.name}, {"output", excerpt(content)}});
        }
        co_return ToolResult{call.id, std::move(content), std::nullopt, false};
      }
      if (run_token.is_cancelled()) co_return cancelled();
      delay = next_retry("Retrying tool execution after error", nullptr);
      if (!delay) {
        base::log_warn(kTarget, "Tool execution returned error",
                       {{"tool", call.name}, {"call_id", call.id}, {"output_len", content.size()}});
        base::log_debug(kTarget, "Tool error output", {{"tool", call.name}, {"error_output", content}});
        co_return ToolResult::error(call.id, std::move(content));
      }
    }
    if (!co_await pause(*delay)) co_return cancelled();
  }
}

}  // namespace tolvo::agent
