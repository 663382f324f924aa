#include "agent/host_questions.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "tools/shell/site.hpp"
#include "tools/shell/verdict.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tolvo::agent {

namespace {

constexpr std::string_view kTarget = "tolvo_agent::agent";
using Level = tools::ConfirmationLevel;

}  // namespace

HostQuestions::HostQuestions(ToolExecutorPtr executor, std::shared_ptr<GuardedPermissionManager> permissions,
                             ConfirmationHandlerPtr handler, base::Sender<AgentStreamItem> events)
    : executor_(std::move(executor)),
      permissions_(std::move(permissions)),
      handler_(std::move(handler)),
      events_(std::move(events)) {}

asio::awaitable<void> HostQuestions::send(AgentEvent event) {
  AgentStreamItem item(std::move(event));
  co_await events_.send(std::move(item));  // a consumer that left is no reason to stop
}

asio::awaitable<Authorisation> HostQuestions::authorise(ToolCall call, std::string key) {
  const Level level = executor_->get_confirmation_level(call);
  // A command's paths, and the path a write or edit names, are looked up where the tools run,
  // with the run's HOME: file-system work, so it runs on the blocking pool when there is any.
  // The manager guards its own approvals.
  const tools::ToolContext& ctx = executor_->context();
  tools::ShellSite site = tools::shell_site(ctx.working_dir, ctx.env);
  auto judge = [permissions = permissions_, name = call.name, input = call.input, level, site = std::move(site),
                readonly = ctx.bash_readonly] { return permissions->manager.check(name, input, level, site, readonly); };
  tools::PermissionResult permission;
  if (permissions_->manager.looks_up_paths(call.name, call.input)) {
    permission = co_await base::blocking(std::move(judge));
  } else {
    permission = judge();
  }
  Authorisation out{std::nullopt, permission.verdict};
  if (permission.kind == tools::PermissionResult::Kind::Denied) {
    out.refusal = ToolResult::error(call.id, "Tool denied: " + permission.reason);
    co_return out;
  }
  if (permission.kind != tools::PermissionResult::Kind::NeedsConfirmation) co_return out;
  if (auto it = rejected_.find(key); it != rejected_.end()) {
    out.refusal = ToolResult::error(call.id, "Tool '" + call.name +
                                                 "' was previously rejected in this session. Reason: " + it->second +
                                                 ". Please try a different approach or ask the user for guidance.");
    co_return out;
  }
  // Ask with the stricter of the tool's own level and the one the rules decided, so a command
  // the rules rate Dangerous is shown as Dangerous.
  const Level ask = std::max(level, permission.level);
  // The event carries the call as the model sent it; why a command asks is told here, so that a
  // user who reads the log can find it.
  std::vector<base::LogField> fields{{"tool", call.name}, {"call_id", call.id},
                                     {"level", tools::confirmation_level_name(ask)}};
  if (permission.verdict) {
    // A line the verdict vouches for asks only because no whitelist rule names its commands.
    const std::string& reason = permission.verdict->reason;
    fields.emplace_back("reason", reason.empty() ? "no whitelist rule names each of its commands" : reason);
  }
  base::log_info(kTarget, "Tool requires confirmation", std::move(fields));
  AgentEvent question = AgentEvent::ConfirmationRequired{call.id, call.name, call.input, ask};
  co_await send(std::move(question));
  bool approved = false;
  if (!handler_) {
    base::log_warn(kTarget, "Tool requires confirmation but no handler configured, skipping",
                   {{"tool", call.name}, {"level", tools::confirmation_level_name(ask)}});
  } else {
    approved = co_await confirm(call.id, call.name, call.input, ask,
                                "Confirmation handler error, treating as rejection");
  }
  if (approved) {
    std::lock_guard lock(permissions_->mutex);
    permissions_->manager.record_confirmation(call.name, call.input);
    co_return out;
  }
  rejected_.insert_or_assign(std::move(key), "User declined");
  out.refusal = ToolResult::error(call.id, "Tool '" + call.name +
                                               "' was rejected by user. DO NOT call this tool again with the same "
                                               "parameters. Try a different approach or ask the user for guidance.");
  co_return out;
}

// Asks the handler; a failing handler counts as a refusal.
asio::awaitable<bool> HostQuestions::confirm(std::string id, std::string tool, base::Json params, Level level,
                                             std::string failure_log) {
  std::string error_text;
  try {
    co_return co_await handler_->request_confirmation(std::move(id), tool, std::move(params), level);
  } catch (const AgentError& e) {
    error_text = e.message();
  } catch (...) {
    error_text = base::exception_text(std::current_exception());
  }
  base::log_warn(kTarget, failure_log, {{"tool", tool}, {"error", error_text}});
  co_return false;
}

asio::awaitable<ToolResult> HostQuestions::confirm_path(ToolCall call, ToolResult first,
                                                       std::shared_ptr<base::TaskScope> scope,
                                                       std::shared_ptr<const tools::ShellVerdict> verdict) {
  const std::string path = first.path_confirmation->path;
  const std::string reason = first.path_confirmation->reason;
  base::log_info(kTarget, "Path confirmation required for tool", {{"tool", call.name}, {"path", path}});
  base::Json event_params = base::Json::object();
  event_params["_type"] = "path_confirmation";
  event_params["path"] = path;
  event_params["reason"] = reason;
  AgentEvent question = AgentEvent::ConfirmationRequired{call.id, call.name, std::move(event_params), Level::Once};
  co_await send(std::move(question));

  bool approved = false;
  if (!handler_) {
    base::log_warn(kTarget, "Path confirmation required but no handler configured, denying", {{"tool", call.name}});
  } else {
    base::Json params = base::Json::object();
    params["path"] = path;
    params["reason"] = reason;
    approved = co_await confirm(call.id, call.name, std::move(params), Level::Once,
                                "Path confirmation handler error, treating as rejection");
  }
  if (!approved) co_return ToolResult::error(call.id, "Path access denied by user: " + path);

  co_await executor_->confirm_path(path);
  base::log_info(kTarget, "Path confirmed, retrying tool", {{"tool", call.name}, {"path", path}});
  ToolResult second = co_await executor_->execute(call, scope, std::move(verdict));
  if (second.path_confirmation) {
    // Asked again after an approval: one question per call, so this ends the call as a
    // failure with the tool's new reason rather than as an empty success.
    auto again = std::move(*second.path_confirmation);
    co_return ToolResult::error(call.id, again.reason.empty() ? "Path access denied: " + again.path
                                                              : std::move(again.reason));
  }
  co_return second;
}

}  // namespace tolvo::agent
