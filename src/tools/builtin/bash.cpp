#include "tools/builtin/bash.hpp"

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/builtin/shell_output.hpp"
#include "tools/description.hpp"
#include "tools/shell/verdict.hpp"

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

namespace tolvo::tools {
namespace {

// Time-outs beyond this are as good as none (and stay clear of clock overflow).
constexpr std::uint64_t kMaxTimeoutSeconds = 100ull * 365 * 24 * 3600;

struct Collected {
  std::mutex mutex;
  ShellOutput out{BashTool::kMaxKeptBytes};
  ShellOutput err{BashTool::kMaxKeptBytes};
};

}  // namespace

bool is_blocked_in_read_only_mode(std::string_view command) {
  return judge_shell_words(parse_shell_line(command), command).read_only_refused;
}

std::string BashTool::description() const {
  static const std::string desc = ToolDescriptions::get("bash", kBashDescription);
  return desc;
}

Json BashTool::parameters_schema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"command", {{"type", "string"}, {"description", "The bash command to execute"}}},
                {"timeout", {{"type", "integer"}, {"description", "Timeout in seconds (default: 120)"}}}}},
              {"required", Json::array({"command"})}};
}

// The text alone says nothing sure about a command: what it deletes or discards is the
// permission check's judgement of its parse, which raises the question to Dangerous.
ConfirmationLevel BashTool::confirmation_level(const Json&) const { return ConfirmationLevel::Once; }

asio::awaitable<ToolOutput> BashTool::execute(Json args, ToolContext ctx) const {
  std::string command = required_string(args, "command");
  // The permission check refuses both before any question; a call made without it still is.
  if (command.find('\0') != std::string::npos) throw ToolError::invalid_parameters(std::string(kNulRefusal));
  if (ctx.bash_readonly) {
    // The judgement the call was asked about, when it comes with the call.
    const bool refused = ctx.shell_verdict && ctx.shell_verdict->command == command
                             ? ctx.shell_verdict->read_only_refused
                             : is_blocked_in_read_only_mode(command);
    if (refused) throw ToolError::permission_denied(std::string(kReadOnlyRefusal));
  }
  const std::uint64_t timeout = optional_u64(args, "timeout").value_or(ctx.bash_timeout);
  base::log_debug("tolvo_tools::builtin::bash", "Executing bash command",
                  {{"command", command}, {"timeout", timeout}});

  // An empty working directory is no directory at all, not the host's current one.
  if (ctx.working_dir.empty()) {
    throw ToolError::execution_failed("Failed to spawn process: " + std::system_category().message(ENOENT));
  }
  auto collected = std::make_shared<Collected>();
  base::ProcessOptions options;
  options.program = "bash";
  options.args = {"-c", command};
  options.cwd = ctx.working_dir.native();
  if (timeout <= kMaxTimeoutSeconds) options.timeout = std::chrono::seconds(timeout);
  options.cancel = ctx.cancel_token;
  options.scope = ctx.scope;
  // The context's environment is the command's whole environment (the facade leaves the
  // engine's own keys out of it).
  options.env = ctx.env;
  // No list of commands survives quoting: where the kernel can hold a read-only shell to its
  // word, it does (the list above still answers first).
  options.confine_writes = ctx.bash_readonly && base::write_confinement_available();
  options.on_output = [collected](base::OutputStream stream, std::string_view bytes) {
    std::lock_guard lock(collected->mutex);
    (stream == base::OutputStream::Stdout ? collected->out : collected->err).feed(bytes);
  };

  base::ProcessResult result;
  try {
    result = co_await base::run_process(std::move(options));
  } catch (const base::ProcessError& e) {
    throw ToolError::execution_failed(std::string("Failed to spawn process: ") + e.what());
  }
  if (result.end == base::ProcessEnd::TimedOut) throw ToolError::timeout(timeout);
  if (result.end == base::ProcessEnd::Cancelled) throw ToolError::execution_failed("Command cancelled");

  std::lock_guard lock(collected->mutex);
  collected->out.finish();
  collected->err.finish();
  CombinedOutput combined = combine_shell_output(collected->out, collected->err);
  const int code = result.end == base::ProcessEnd::Exited ? result.exit_code : -1;
  ToolOutput output;
  output.omitted_bytes = combined.omitted;
  if (code == 0) {
    output.content = std::move(combined.text);
  } else {
    output.content = "Exit code: " + std::to_string(code) + "\n" + combined.text;
    output.is_error = true;
  }
  co_return output;
}

}  // namespace tolvo::tools
