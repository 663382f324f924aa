#pragma once
// Decides before a tool call runs whether it may run at once, must be refused or needs the
// user's confirmation, and remembers the user's approvals for a while.

#include "tools/shell/site.hpp"
#include "tools/tool.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace re2 {
class RE2;
}

namespace tolvo::tools {

std::vector<std::string> default_whitelist_rules();
std::vector<std::string> default_safe_tools();
std::vector<std::string> default_dangerous_patterns();

struct PermissionConfig {
  std::vector<std::string> allowed_patterns;
  std::vector<std::string> blocked_patterns{"rm\\s+-rf\\s+/\\s*$", "rm\\s+-rf\\s+/\\s+--"};
  std::vector<std::string> safe_tools = default_safe_tools();
  std::vector<std::string> dangerous_patterns = default_dangerous_patterns();
  std::vector<std::string> whitelist_rules = default_whitelist_rules();
  std::uint64_t confirmation_ttl_secs = 300;
};

// One rule of the form Tool(prefix:pattern), e.g. "Bash(git:*)".
struct WhitelistRule {
  std::string tool;     // lower-cased
  std::string prefix;   // the command prefix
  std::string pattern;  // "*", or a literal start of the rest of the command

  static std::optional<WhitelistRule> parse(std::string_view text);
  // Compared with a command's words as bash passes them: the prefix's words are its first
  // words ("gitk" is not "git"), the pattern a literal start of the rest, its words joined by
  // one blank.
  bool matches(std::string_view tool_name, const std::vector<std::string>& words) const;
};

struct PermissionResult {
  enum class Kind { Allowed, NeedsConfirmation, Denied };
  Kind kind = Kind::Allowed;
  ConfirmationLevel level = ConfirmationLevel::None;  // NeedsConfirmation
  std::string reason;                                 // Denied
  // A bash call's one judgement of its command, which the call runs on (ToolContext::shell_verdict).
  std::shared_ptr<const ShellVerdict> verdict;

  static PermissionResult allowed() { return {}; }
  static PermissionResult needs_confirmation(ConfirmationLevel level) { return {Kind::NeedsConfirmation, level, {}, {}}; }
  static PermissionResult denied(std::string reason) {
    return {Kind::Denied, ConfirmationLevel::None, std::move(reason), {}};
  }
  // The answer alone, whatever judgement came with it.
  friend bool operator==(const PermissionResult& a, const PermissionResult& b) {
    return a.kind == b.kind && a.level == b.level && a.reason == b.reason;
  }
};

class PermissionManager {
 public:
  explicit PermissionManager(PermissionConfig config);
  PermissionManager() : PermissionManager(PermissionConfig{}) {}

  // `site` is where the tools run: a bash command is judged there (shell/verdict.hpp) once,
  // before an allowed pattern or a whitelist rule may let it through, and the judgement comes
  // with the answer. What the tool would refuse anyway is refused here, before any question: a
  // command holding a NUL byte, with `bash_readonly` one that read-only mode refuses
  // (bash_refusal), and a write or edit whose path the tool's own check refuses (a secret by
  // name or through a link; not a parent folder that is missing, nor a path to confirm). That
  // work touches the file system (bounded, nothing opened): call it from blocking work.
  PermissionResult check(std::string_view tool_name, const Json& args, ConfirmationLevel level,
                         const ShellSite& site, bool bash_readonly = false) const;
  // Whether check() would look paths up for this call (a bash call with a command that no
  // blocked pattern refuses; a write or edit with a path): the only cases that need blocking
  // work. Nothing is parsed.
  bool looks_up_paths(std::string_view tool_name, const Json& args) const;
  void record_confirmation(std::string_view tool_name, const Json& args);

  // The call's canonical text: the name's length, ":", the name, then the compact JSON text of
  // args (keys in order). Approvals are kept under the text itself, so no other call can share
  // one.
  static std::string call_key(std::string_view tool_name, const Json& args);

 private:
  struct Pattern {
    std::string text;
    std::shared_ptr<const re2::RE2> re;
  };
  static std::vector<Pattern> compile(const std::vector<std::string>& texts);
  static bool any_match(const std::vector<Pattern>& patterns, std::string_view text);
  bool is_safe_tool(std::string_view tool_name) const;

  std::vector<Pattern> allowed_;
  std::vector<Pattern> blocked_;
  std::vector<Pattern> dangerous_;
  std::vector<std::string> safe_tools_;
  std::vector<WhitelistRule> whitelist_;
  std::chrono::steady_clock::duration confirmation_ttl_;
  // Tasks check and record from several threads at once; the sections never suspend.
  mutable std::mutex confirmations_mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> confirmations_;  // guarded
};

}  // namespace tolvo::tools
