#pragma once
// The "bash" tool: runs one command line through bash -c in the working directory.

#include "tools/tool.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// True when a read-only context must refuse the command (the shell verdict's answer): an entry
// of the read-only list, a program that writes by name or option (also quoted or hidden behind
// "$IFS" or braces: sed -i, find -delete, truncate, ln, git commit in any option order, ...), or
// a redirection, substitution or chained command ("echo > f", "$(...)", "a; b", "a | b").
bool is_blocked_in_read_only_mode(std::string_view command);

class BashTool : public Tool {
 public:

  std::string name() const override { return "bash"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
  // Once: the permission check's judgement of the command raises it to Dangerous.
  ConfirmationLevel confirmation_level(const Json& args) const override;

  // Bytes of each stream kept in memory; the rest is only counted.
  static constexpr std::size_t kMaxKeptBytes = 1u << 20;
};

}  // namespace tolvo::tools
