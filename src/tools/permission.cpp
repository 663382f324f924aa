#include "tools/permission.hpp"

#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/builtin/bash.hpp"
#include "tools/security.hpp"
#include "tools/shell/verdict.hpp"

#include <re2/re2.h>

#include <algorithm>

namespace tolvo::tools {
namespace {

// The tools that change a file's content, whose path is checked before they touch it.
bool changes_a_file(std::string_view tool_name) { return tool_name == "write" || tool_name == "edit"; }

// Why the write or edit tool will refuse this call's path whatever the user answers: the tool's
// own check, run as the tool runs it, with the run's HOME for the secrets it links elsewhere.
std::optional<std::string> file_change_refusal(std::string_view tool_name, const Json& args, const ShellSite& site) {
  if (!changes_a_file(tool_name)) return std::nullopt;
  const auto path = optional_string(args, "file_path");
  if (!path) return std::nullopt;
  ToolContext ctx;
  ctx.working_dir = site.working_dir;
  if (site.home) ctx.env.emplace("HOME", *site.home);
  return security::refusal_before_asking(tool_name == "write" ? security::FileChange::Write : security::FileChange::Edit, *path, ctx);
}

}  // namespace

std::vector<std::string> default_whitelist_rules() {
  return {"Bash(git:*)",    "Bash(npm:*)",     "Bash(npm run:*)",  "Bash(npx:*)",    "Bash(yarn:*)",
          "Bash(pnpm:*)",   "Bash(cargo:*)",   "Bash(pip:*)",      "Bash(pip3:*)",   "Bash(make:*)",
          "Bash(cmake:*)",  "Bash(ls:*)",      "Bash(pwd:*)",      "Bash(cd:*)",     "Bash(cat:*)",
          "Bash(head:*)",   "Bash(tail:*)",    "Bash(echo:*)",     "Bash(which:*)",  "Bash(whoami:*)",
          "Bash(python:*)", "Bash(python3:*)", "Bash(node:*)",     "Bash(go:*)",     "Bash(rustc:*)",
          "Bash(pytest:*)", "Bash(jest:*)",    "Bash(curl:*localhost:*)", "Bash(curl:*127.0.0.1:*)"};
}

std::vector<std::string> default_safe_tools() { return {"read", "glob", "grep"}; }

std::vector<std::string> default_dangerous_patterns() {
  return {"rm\\s+-rf",   "rm\\s+.*\\*",    "sudo\\s+",       "chmod\\s+777",          ">\\s*/dev/",
          "mkfs\\.",     "dd\\s+if=",      ":(){ :|:& };:",  "curl.*\\|\\s*(ba)?sh", "wget.*\\|\\s*(ba)?sh"};
}

std::optional<WhitelistRule> WhitelistRule::parse(std::string_view text) {
  text = base::trim(text);
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  std::string_view inside = text.substr(open + 1, close - open - 1);
  auto colon = inside.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  WhitelistRule rule;
  rule.tool = base::to_lower(base::trim(text.substr(0, open)));
  rule.prefix = std::string(base::trim(inside.substr(0, colon)));
  rule.pattern = std::string(base::trim(inside.substr(colon + 1)));
  return rule;
}

bool WhitelistRule::matches(std::string_view tool_name, const std::vector<std::string>& words) const {
  if (base::to_lower(tool_name) != tool) return false;
  std::size_t at = 0;
  for (std::string_view rest = prefix;;) {
    rest = base::trim_start(rest);
    if (rest.empty()) break;
    const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
    if (at >= words.size() || words[at] != word) return false;
    ++at;
    rest.remove_prefix(word.size());
  }
  if (at == 0) return false;
  if (at == words.size()) return pattern.empty() || pattern == "*";
  if (pattern == "*") return true;
  std::string rest;
  for (std::size_t i = at; i < words.size(); ++i) {
    if (i > at) rest.push_back(' ');
    rest += words[i];
  }
  return rest.compare(0, pattern.size(), pattern) == 0;
}

PermissionManager::PermissionManager(PermissionConfig config)
    : allowed_(compile(config.allowed_patterns)),
      blocked_(compile(config.blocked_patterns)),
      dangerous_(compile(config.dangerous_patterns)),
      safe_tools_(std::move(config.safe_tools)),
      confirmation_ttl_(std::chrono::seconds(static_cast<std::int64_t>(
          std::min<std::uint64_t>(config.confirmation_ttl_secs, std::uint64_t{1} << 40)))) {
  for (const auto& text : config.whitelist_rules) {
    if (auto rule = WhitelistRule::parse(text)) whitelist_.push_back(std::move(*rule));
  }
}

std::vector<PermissionManager::Pattern> PermissionManager::compile(const std::vector<std::string>& texts) {
  std::vector<Pattern> out;
  RE2::Options options;
  options.set_log_errors(false);
  for (const auto& text : texts) {
    auto re = std::make_shared<const RE2>(text, options);
    if (re->ok()) out.push_back(Pattern{text, std::move(re)});
  }
  return out;
}

bool PermissionManager::any_match(const std::vector<Pattern>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const Pattern& p) { return RE2::PartialMatch(text, *p.re); });
}

bool PermissionManager::is_safe_tool(std::string_view tool_name) const {
  return std::find(safe_tools_.begin(), safe_tools_.end(), tool_name) != safe_tools_.end();
}

bool PermissionManager::looks_up_paths(std::string_view tool_name, const Json& args) const {
  if (changes_a_file(tool_name)) return !is_safe_tool(tool_name) && optional_string(args, "file_path").has_value();
  if (tool_name != "bash") return false;
  auto command = optional_string(args, "command");
  return command && !any_match(blocked_, *command);
}

PermissionResult PermissionManager::check(std::string_view tool_name, const Json& args, ConfirmationLevel level,
                                          const ShellSite& site, bool bash_readonly) const {
  const bool bash = tool_name == "bash";
  std::optional<std::string> command;
  if (bash) command = optional_string(args, "command");

  if (command) {
    for (const auto& p : blocked_) {
      if (RE2::PartialMatch(*command, *p.re)) return PermissionResult::denied("Command matches blocked pattern: " + p.text);
    }
  }
  // One judgement of the line, where it runs (as confined as it will be); every rule below reads
  // it, and the call runs on it.
  std::shared_ptr<const ShellVerdict> verdict;
  if (command) {
    ShellSite judged_at = site;
    judged_at.read_only = judged_at.read_only || bash_readonly;
    verdict = std::make_shared<const ShellVerdict>(judge_bash_command(*command, judged_at));
  }
  auto with_verdict = [&](PermissionResult result) {
    result.verdict = verdict;
    return result;
  };
  if (verdict) {
    if (auto refused = bash_refusal(*verdict, bash_readonly)) return with_verdict(PermissionResult::denied(refused->text()));
  }
  if (is_safe_tool(tool_name)) return with_verdict(PermissionResult::allowed());
  if (auto refused = file_change_refusal(tool_name, args, site)) return PermissionResult::denied(std::move(*refused));
  if (command) {
    // Each command of a pipeline must be one a rule names, in a form its program's table vouches
    // for; an allowed pattern still needs a line read exactly that reads no secret.
    const bool by_rule = verdict->vouched && std::all_of(verdict->commands.begin(), verdict->commands.end(),
                                                         [&](const std::vector<std::string>& words) {
                                                           return std::any_of(whitelist_.begin(), whitelist_.end(),
                                                                              [&](const WhitelistRule& rule) {
                                                                                return rule.matches("bash", words);
                                                                              });
                                                         });
    if (by_rule || (verdict->plain && any_match(allowed_, *command))) return with_verdict(PermissionResult::allowed());
  }
  if (level == ConfirmationLevel::None) return with_verdict(PermissionResult::allowed());
  if (verdict && (verdict->dangerous || any_match(dangerous_, *command))) {
    return with_verdict(PermissionResult::needs_confirmation(ConfirmationLevel::Dangerous));
  }
  if (level == ConfirmationLevel::Once) {
    const std::string key = call_key(tool_name, args);
    std::lock_guard lock(confirmations_mutex_);
    auto it = confirmations_.find(key);
    if (it != confirmations_.end() && std::chrono::steady_clock::now() - it->second < confirmation_ttl_) {
      return with_verdict(PermissionResult::allowed());
    }
  }
  return with_verdict(PermissionResult::needs_confirmation(level));
}

void PermissionManager::record_confirmation(std::string_view tool_name, const Json& args) {
  std::string key = call_key(tool_name, args);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(confirmations_mutex_);
  // An expired approval is never honoured again: dropping it keeps the memory to the calls
  // approved within one time-to-live, however long the run.
  std::erase_if(confirmations_, [&](const auto& entry) { return now - entry.second >= confirmation_ttl_; });
  confirmations_.insert_or_assign(std::move(key), now);
}

std::string PermissionManager::call_key(std::string_view tool_name, const Json& args) {
  std::string key = std::to_string(tool_name.size());
  key.push_back(':');
  key.append(tool_name);
  key += base::dump_compact(args);
  return key;
}

}  // namespace tolvo::tools
