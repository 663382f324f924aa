#include "tools/builtin/bash.hpp"

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/builtin/shell_output.hpp"
#include "tools/description.hpp"
#include "tools/shell/command.hpp"

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

namespace tolvo::tools {
namespace {

constexpr std::string_view kReadOnlyMessage =
    "Bash is in read-only mode. Write operations (rm, mv, cp, >, >>, tee, etc.) are blocked.";

// Time-outs beyond this are as good as none (and stay clear of clock overflow).
constexpr std::uint64_t kMaxTimeoutSeconds = 100ull * 365 * 24 * 3600;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Collected {
  std::mutex mutex;
  ShellOutput out{BashTool::kMaxKeptBytes};
  ShellOutput err{BashTool::kMaxKeptBytes};
};

// Commands that write without a redirection, by name (the list above only sees them with a
// blank after them, and quoting hides them from it).
constexpr std::string_view kWritingPrograms[] = {
    "rm",    "rmdir",   "mv",    "cp",    "touch",   "mkdir", "tee",  "nano",  "vim",   "vi",    "emacs",
    "chmod", "chown",   "chgrp", "sudo",  "dd",      "truncate", "ln", "unlink", "shred", "install", "rsync",
    "gzip",  "tar",     "apt",   "apt-get", "yum",   "dnf",   "pacman"};
// git commands that change the working tree, the index, refs or history.
constexpr std::string_view kWritingGitCommands[] = {
    "add",   "rm",    "mv",    "checkout", "switch", "restore", "reset", "clean", "stash",  "apply", "am",
    "cherry-pick", "revert", "merge", "rebase", "commit", "push", "tag", "init", "worktree", "pull", "fetch"};

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&list)[N]) {
  for (auto w : list) {
    if (word == w) return true;
  }
  return false;
}

bool short_options_hold(std::string_view word, char letter) {
  return word.size() > 1 && word[0] == '-' && word[1] != '-' && word.find(letter) != std::string_view::npos;
}

// True when some simple command of the line writes by its own name or options (the words as
// the shell passes them: quoting, "$IFS" and brace lists do not hide a name).
bool writes_by_name(const ShellLine& line) {
  for (auto& words : expanded_words(line)) {
    for (auto& w : words) w = base::to_lower(w);
    const std::size_t end = words.size();
    for (std::size_t i = 0; i < end; ++i) {
      std::string_view prog = program_name(words[i]);
      if (one_of(prog, kWritingPrograms) || prog.rfind("mkfs", 0) == 0) return true;
      const std::size_t at = i;
      // These read their own arguments: the next word looked at is past them, so each word is
      // read a bounded number of times however long the line.
      if (prog == "sed" || prog == "perl" || prog == "find" || prog == "git") i = end - 1;
      if (prog == "sed" || prog == "perl") {
        for (std::size_t k = at + 1; k < end; ++k) {
          if (short_options_hold(words[k], 'i') || words[k].rfind("--in-place", 0) == 0) return true;
        }
      } else if (prog == "find") {
        for (std::size_t k = at + 1; k < end; ++k) {
          std::string_view a = words[k];
          if (a == "-delete" || a == "-exec" || a == "-execdir" || a == "-ok" || a == "-okdir" ||
              a.rfind("-fprint", 0) == 0 || a == "-fls") {
            return true;
          }
        }
      } else if (prog == "git") {
        const std::size_t k = git_subcommand_at(words, at);
        if (k >= end) continue;
        std::string_view sub = words[k];
        if (one_of(sub, kWritingGitCommands)) return true;
        if (sub == "branch") {
          for (std::size_t j = k + 1; j < end; ++j) {
            std::string_view a = words[j];
            if (short_options_hold(a, 'd') || short_options_hold(a, 'm') || short_options_hold(a, 'c') ||
                a == "--delete" || a == "--move" || a == "--copy" || a == "--force") {
              return true;
            }
          }
        }
      }
    }
  }
  return false;
}

}  // namespace

const std::array<std::string_view, 46> kReadOnlyBlockedCommands = {
    "rm ",         "rm\t",          "rmdir ",      "mv ",          "mv\t",        "cp ",        "cp\t",
    "touch ",      "touch\t",       "mkdir ",      "mkdir\t",      " > ",         " >> ",       ">|",
    "tee ",        "tee\t",         "nano ",       "vim ",         "vi ",         "emacs ",     "apt ",
    "apt-get ",    "yum ",          "dnf ",        "pacman ",      "npm install", "npm uninstall",
    "npm remove",  "pip install",   "pip uninstall", "cargo install", "git push",  "git commit", "git add",
    "git rm",      "git mv",        "git reset",   "git revert",   "git merge",   "git rebase", "chmod ",
    "chown ",      "chgrp ",        "sudo ",       "dd ",          "mkfs",
};

bool is_blocked_in_read_only_mode(std::string_view command) {
  std::string lower = base::to_lower(command);
  for (auto entry : kReadOnlyBlockedCommands) {
    if (contains(lower, base::to_lower(entry))) return true;
  }
  if (writes_by_name(parse_shell_line(command))) return true;
  // Whatever the list misses, a redirection, a substitution or a second command can still
  // write: refuse them all.
  return command.find_first_of(">;&|`\n\r") != std::string_view::npos || contains(command, "$(") ||
         contains(command, "<(");
}

BashTool::BashTool()
    : dangerous_patterns_{"rm -rf /\n", "rm -rf / ",     "rm -rf /$", "rm -rf ~",     "rm -rf /*",
                          "sudo rm -rf /", "mkfs",        "dd if=",   "> /dev/",      "chmod 777 /",
                          ":(){:|:&};:",   "curl | sh",   "curl | bash", "wget | sh", "wget | bash"} {}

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
  auto command = optional_string(args, "command");
  if (!command) return ConfirmationLevel::Once;
  if (contains(*command, "rm -rf /") || contains(*command, "rm -rf ~")) {
    std::string_view trimmed = base::trim(*command);
    if (ends_with(trimmed, "rm -rf /") || ends_with(trimmed, "rm -rf ~") || contains(trimmed, "rm -rf / ") ||
        contains(trimmed, "rm -rf ~ ") || contains(trimmed, "rm -rf /*")) {
      return ConfirmationLevel::Dangerous;
    }
  }
  // The same removal spelt another way ("rm -fr /", "rm -r -f ~", "rm --recursive --force /").
  if (auto operands = forced_recursive_rm(parse_shell_line(*command))) {
    for (const auto& o : *operands) {
      if (o == "/" || o == "/*" || o == "~" || o == "~/" || o == "~/*") return ConfirmationLevel::Dangerous;
    }
  }
  for (const auto& pattern : dangerous_patterns_) {
    if (pattern.rfind("rm -rf", 0) == 0) continue;  // judged above
    if (contains(*command, pattern)) return ConfirmationLevel::Dangerous;
  }
  return ConfirmationLevel::Once;
}

asio::awaitable<ToolOutput> BashTool::execute(Json args, ToolContext ctx) const {
  std::string command = required_string(args, "command");
  if (ctx.bash_readonly && is_blocked_in_read_only_mode(command)) {
    throw ToolError::permission_denied(std::string(kReadOnlyMessage));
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
