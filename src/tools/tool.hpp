#pragma once
// The tool interface: what every tool is, the per-call context it runs with, what it
// returns and how it fails.

#include "base/cancellation.hpp"
#include "base/json.hpp"
#include "base/task_scope.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvo::tools {

using base::Json;  // sorted keys: schemas and arguments print in ascending key order

struct ShellVerdict;  // shell/verdict.hpp

// One byte, values fixed: the host sees the level by its name and mirrors it value for value.
enum class ConfirmationLevel : std::uint8_t { None = 0, Once = 1, Always = 2, Dangerous = 3 };

// "None", "Once", "Always", "Dangerous".
std::string_view confirmation_level_name(ConfirmationLevel level);

// How the executor retries a failed call. All zero: no retries.
struct RetryConfig {
  std::uint64_t base_delay_ms = 0;
  std::uint32_t max_retries = 0;
  bool exponential = false;

  // The wait before retry `attempt` (counted from 0); saturates instead of overflowing.
  std::chrono::milliseconds delay_before(std::uint32_t attempt) const;

  friend bool operator==(const RetryConfig&, const RetryConfig&) = default;
};

struct ToolOutput {
  std::string content;
  std::optional<Json> metadata;  // dropped by the executor; never reaches the model
  bool is_error = false;         // a failure the model should see (non-zero exit status, ...)
  // Bytes of the real output that the tool did not keep in `content` (it caps what it holds in
  // memory); the executor's truncation notice must count them as not shown.
  std::uint64_t omitted_bytes = 0;

  static ToolOutput success(std::string content) { return ToolOutput{std::move(content), std::nullopt, false, 0}; }
  static ToolOutput error(std::string content) { return ToolOutput{std::move(content), std::nullopt, true, 0}; }
};

// The one error type of the tools layer. what() is the display text the model sees.
class ToolError : public std::exception {
 public:
  enum class Kind {
    ToolNotFound,
    InvalidParameters,
    ExecutionFailed,
    Timeout,
    PermissionDenied,
    PathConfirmationRequired,
    Io,
  };

  static ToolError tool_not_found(std::string name);
  static ToolError invalid_parameters(std::string text);
  static ToolError execution_failed(std::string text);
  static ToolError timeout(std::uint64_t seconds);
  static ToolError permission_denied(std::string text);
  static ToolError path_confirmation_required(std::string path, std::string reason);
  static ToolError io(std::error_code ec);
  static ToolError io(std::string os_error_text);

  Kind kind() const { return kind_; }
  // The payload text (the name, the detail, the path for a path confirmation, the OS text).
  const std::string& text() const { return text_; }
  // Only for PathConfirmationRequired.
  const std::string& path() const { return text_; }
  const std::string& reason() const { return reason_; }
  // Only for Timeout.
  std::uint64_t seconds() const { return seconds_; }

  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const { return display_; }

 private:
  ToolError(Kind kind, std::string text, std::string reason, std::uint64_t seconds);

  Kind kind_;
  std::string text_;
  std::string reason_;
  std::uint64_t seconds_ = 0;
  std::string display_;
};

// The context of one tool call; the executor copies it for every call.
struct ToolContext {
  std::filesystem::path working_dir;
  // The environment of the run: every process a tool starts gets exactly this, and the user's
  // folders (HOME, XDG_CONFIG_HOME) are found through it. Nothing reads the process's own.
  std::map<std::string, std::string> env;
  std::set<std::filesystem::path> confirmed_paths;
  std::uint64_t bash_timeout = 120;  // seconds
  bool bash_readonly = false;
  // The run's token: an abort, the executor's time-out or runtime shutdown cancels it, and every
  // tool stops its work (walks, transfers, child processes) promptly when it is.
  base::CancellationToken cancel_token;
  // The run's scope: what a tool leaves running once it has returned (a command's background
  // jobs) counts as the run's work until it is gone. None: nobody waits for it.
  std::shared_ptr<base::TaskScope> scope;
  // The permission check's judgement of this call's shell command, handed on so that the bash
  // tool runs on the judgement the question was asked on instead of judging again. None: the
  // tool judges the command itself.
  std::shared_ptr<const ShellVerdict> shell_verdict;

  // The process's current directory (empty when unknown), an empty environment (the caller
  // puts in what commands may see), no confirmed paths, 120 seconds, writable shell. Never fails.
  static ToolContext defaults();
};

// A tool as described to the model.
struct ToolDef {
  std::string name;
  std::string description;
  Json parameters;
};

// Every tool is shared between runs and threads: implementations must be safe to call
// concurrently, hence the const operations.
class Tool {
 public:
  virtual ~Tool() = default;

  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual Json parameters_schema() const = 0;
  // Throws ToolError. Arguments and context are taken by value: the coroutine outlives the
  // caller's expression.
  virtual asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const = 0;
  virtual ConfirmationLevel confirmation_level(const Json& args) const;
  virtual RetryConfig retry_config() const;
  virtual ToolDef to_def() const;
};

using ToolPtr = std::shared_ptr<Tool>;

}  // namespace tolvo::tools
