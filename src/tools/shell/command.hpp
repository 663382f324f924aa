#pragma once
// Judgements of a shell command line by its words alone (see line.hpp for the reading):
// what it names, whether git is told to look or run outside its repository, what an rm in it
// would remove. Nothing here touches the file system; paths.hpp looks the words up.

#include "tools/shell/line.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// True when a word, after brace expansion, names a path the read side refuses as sensitive
// (relative words judged as if under some folder; "--file=.env" by its value too) or a
// process's environment under /proc, or is a glob pattern that could: one reaching outside the
// folder (absolute, "~", "$", climbing above its start), into hidden names (a part spelling a
// leading "."), or to a secret file name ("*", "*.json", "x.*"). A word that cannot be judged
// (too many brace expansions) counts too.
bool may_name_sensitive_path(const ShellLine& line);

// True when some git in the line is told to step outside what the whitelist can judge: a
// configuration, a program folder or another repository of the caller's choosing ("-c",
// "--config-env", "--exec-path", "-C", "--git-dir", "--work-tree"); a way past its index
// ("--no-index", "--untracked", "--no-exclude-standard"); a program to run ("grep -O",
// "--upload-pack", "--receive-pack", "--exec", "--extcmd", "rebase -x", "clone -u") or a file
// to write ("--output"), long options abbreviated or not; or a subcommand that runs commands,
// changes git's configuration or hands out credentials ("config", "bisect", "submodule",
// "difftool", "credential", ...). Either could run a command or print a secret unasked.
bool git_leaves_its_repository(const ShellLine& line);

// When the command runs rm with both a recursive and a force option, in any spelling or order
// ("-rf", "-fr", "-r -f", "--recursive --force"): its operands. nullopt otherwise.
std::optional<std::vector<std::string>> forced_recursive_rm(const ShellLine& line);

// The last part of a command word's path: "rm" of "/bin/rm".
std::string_view program_name(std::string_view word);

// Where git's subcommand stands among a simple command's words, git's own being at `git_at`: past
// git's options and the values of those that take one ("git -C dir commit"); words.size() when
// there is none.
std::size_t git_subcommand_at(const std::vector<std::string>& words, std::size_t git_at);

// Each simple command's words after brace expansion, as the shell passes them (unescaped); a
// word too wide to expand is split at its brace characters instead.
std::vector<std::vector<std::string>> expanded_words(const ShellLine& line);

}  // namespace tolvo::tools
