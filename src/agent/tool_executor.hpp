#pragma once
// Runs one tool call of a run and always turns it into a result: looks the tool up, gives it a
// context with the run's confirmed paths and a cancellation token of its own, bounds each
// attempt by a fixed time-out (cancelling the tool when it passes), retries as the tool asks,
// cuts long output, and hands a path the user may still allow back to the loop.

#include "agent/tool_call.hpp"
#include "base/cancellation.hpp"
#include "base/rw_lock.hpp"
#include "base/task_scope.hpp"
#include "tools/registry.hpp"
#include "tools/tool.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvo::agent {

// The paths the user allowed during a run, behind an asynchronous reader-writer lock.
struct ConfirmedPaths {
  base::AsyncRwLock lock;
  std::set<std::filesystem::path> paths;
};

class ToolExecutor {
 public:
  static constexpr std::uint64_t kMaxOutputBytes = 51200;
  static constexpr std::chrono::seconds kTimeout{120};

  ToolExecutor(std::shared_ptr<tools::ToolRegistry> tools, tools::ToolContext context);

  // Runs every attempt as a child of the run's scope, with a token that is cancelled when the
  // scope's is (an abort, the run's end, shutdown), also after the tool has returned, and when
  // the attempt's deadline passes. The tool gets the scope for what it leaves running. Once
  // the scope's token is cancelled no retry follows and no retry delay is waited: the call ends
  // with "Tool execution cancelled". `verdict` is the permission check's judgement of the call's
  // shell command, handed to the tool in its context.
  asio::awaitable<ToolResult> execute(ToolCall call, std::shared_ptr<base::TaskScope> scope,
                                      std::shared_ptr<const tools::ShellVerdict> verdict = nullptr) const;

  // Adds a path that every later call sees as confirmed.
  asio::awaitable<void> confirm_path(std::string path) const;

  // At most 51200 bytes cut back to a character boundary, then a notice of how many bytes are
  // not shown: those cut here plus `omitted_bytes` the tool itself did not keep.
  std::string truncate_output(std::string output, std::uint64_t omitted_bytes = 0) const;

  // The tool's own level for the call's input; None for a name the registry does not hold.
  tools::ConfirmationLevel get_confirmation_level(const ToolCall& call) const;

  // Every registered tool's definition, in registration order.
  std::vector<tools::ToolDef> get_tool_definitions() const;

  const tools::ToolContext& context() const { return context_; }
  const std::shared_ptr<tools::ToolRegistry>& tools() const { return tools_; }
  std::chrono::steady_clock::duration timeout() const { return timeout_; }
  std::uint64_t max_output_bytes() const { return max_output_bytes_; }
  const std::shared_ptr<ConfirmedPaths>& confirmed_paths() const { return confirmed_paths_; }

  // Tests shorten the per-attempt deadline; nothing else changes it.
  void set_timeout_for_testing(std::chrono::steady_clock::duration timeout) { timeout_ = timeout; }

 private:
  tools::ToolContext context_;
  std::chrono::steady_clock::duration timeout_ = kTimeout;
  std::shared_ptr<tools::ToolRegistry> tools_;
  std::shared_ptr<ConfirmedPaths> confirmed_paths_;
  std::uint64_t max_output_bytes_ = kMaxOutputBytes;
};

using ToolExecutorPtr = std::shared_ptr<ToolExecutor>;

}  // namespace tolvo::agent
