#pragma once
// The "bash" tool: runs one command line through bash -c in the working directory.

#include "tools/tool.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools {

struct ShellSite;     // shell/site.hpp
struct ShellVerdict;  // shell/verdict.hpp

// The one judgement of a call's command, where it runs (shell/verdict.hpp): what the permission
// check asks on and the call runs on. A text holding a NUL byte is read, not looked up. Looks
// paths up: call it from blocking work.
ShellVerdict judge_bash_command(std::string_view command, const ShellSite& site);

// What the bash tool refuses whatever the user answers, read from the one judgement of the
// command (`verdict.command` is its text): a NUL byte, which bash cannot receive, and in
// read-only mode a line that mode refuses (a program that writes by its table, a redirection,
// a substitution, a chain of commands). The permission check refuses the same before any
// question. None: the command may run.
std::optional<ToolError> bash_refusal(const ShellVerdict& verdict, bool read_only);

// Command texts that make a call Dangerous, case-sensitive. The "rm -rf" ones are read by a rule
// of their own (see confirmation_level).
extern const std::array<std::string_view, 15> kDangerousCommands;

class BashTool : public Tool {
 public:

  std::string name() const override { return "bash"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
  // From the text alone: Dangerous when, trimmed, it ends with "rm -rf /" or "rm -rf ~" or
  // holds "rm -rf / ", "rm -rf ~ " or "rm -rf /*", or when it holds one of the other
  // kDangerousCommands; else Once. The question is asked at the higher of this and the
  // permission check's level, which its judgement of the parsed line gives.
  ConfirmationLevel confirmation_level(const Json& args) const override;

  // Bytes of each stream kept in memory; the rest is only counted.
  static constexpr std::size_t kMaxKeptBytes = 1u << 20;
};

}  // namespace tolvo::tools
