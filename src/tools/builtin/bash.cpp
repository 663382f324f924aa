#include "tools/builtin/bash.hpp"

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/builtin/shell_output.hpp"
#include "tools/description.hpp"
#include "tools/shell/site.hpp"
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

const std::array<std::string_view, 15> kDangerousCommands = {
    "rm -rf /\n", "rm -rf / ",   "rm -rf /$",   "rm -rf ~",  "rm -rf /*",   "sudo rm -rf /", "mkfs",        "dd if=",
    "> /dev/",    "chmod 777 /", ":(){:|:&};:", "curl | sh", "curl | bash", "wget | sh",     "wget | bash",
};

ShellVerdict judge_bash_command(std::string_view command, const ShellSite& site) {
  // bash cannot receive such a text: nothing of it is looked up (bash_refusal refuses it).
  if (command.find('\0') != std::string_view::npos) return judge_shell_words(parse_shell_line(command), command);
  return judge_shell_line(parse_shell_line(command), command, site);
}

std::optional<ToolError> bash_refusal(const ShellVerdict& verdict, bool read_only) {
  if (verdict.command.find('\0') != std::string::npos) return ToolError::invalid_parameters(std::string(kNulRefusal));
  if (read_only && verdict.read_only_refused) return ToolError::permission_denied(std::string(kReadOnlyRefusal));
  return std::nullopt;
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

ConfirmationLevel BashTool::confirmation_level(const Json& args) const {
  const auto command = optional_string(args, "command");
  if (!command) return ConfirmationLevel::Once;
  const std::string_view text = *command;
  auto holds = [](std::string_view in, std::string_view part) { return in.find(part) != std::string_view::npos; };
  if (holds(text, "rm -rf /") || holds(text, "rm -rf ~")) {
    // Only the root or the home folder itself: "rm -rf /tmp/build" and "rm -rf /$HOME" are not.
    const std::string_view trimmed = base::trim(text);
    if (trimmed.ends_with("rm -rf /") || trimmed.ends_with("rm -rf ~") || holds(trimmed, "rm -rf / ") ||
        holds(trimmed, "rm -rf ~ ") || holds(trimmed, "rm -rf /*")) {
      return ConfirmationLevel::Dangerous;
    }
  }
  for (std::string_view entry : kDangerousCommands) {
    if (!entry.starts_with("rm -rf") && holds(text, entry)) return ConfirmationLevel::Dangerous;
  }
  return ConfirmationLevel::Once;
}

asio::awaitable<ToolOutput> BashTool::execute(Json args, ToolContext ctx) const {
  std::string command = required_string(args, "command");
  // The call runs on the permission check's judgement of this very text. Without one (a caller
  // that skipped the check, or a judgement of another text) the tool judges the line itself, as
  // the check would where the command runs.
  std::shared_ptr<const ShellVerdict> verdict = ctx.shell_verdict;
  if (!verdict || verdict->command != command) {
    auto judge = [command, working_dir = ctx.working_dir, env = ctx.env, read_only = ctx.bash_readonly] {
      ShellSite site = shell_site(working_dir, env);
      site.read_only = read_only;
      return std::make_shared<const ShellVerdict>(judge_bash_command(command, site));
    };
    verdict = co_await base::blocking(std::move(judge));
  }
  if (auto refused = bash_refusal(*verdict, ctx.bash_readonly)) throw std::move(*refused);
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
  // word, it does (the judgement above still answers first).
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
