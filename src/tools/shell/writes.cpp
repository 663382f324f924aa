#include "tools/shell/writes.hpp"

#include "base/unicode.hpp"

#include <algorithm>

namespace tolvo::tools {
namespace {

// The last part of a command word's path: "rm" of "/bin/rm".
std::string_view program_name(std::string_view word) {
  auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// git's own options that take the next word as their value.
constexpr std::string_view kGitOptionsWithValue[] = {"-C",          "-c",          "--git-dir",  "--work-tree",
                                                     "--namespace", "--super-prefix", "--exec-path", "--config-env"};

// Where git's subcommand stands among a simple command's words, git's own being at `git_at`.
std::size_t git_subcommand_at(const std::vector<std::string>& words, std::size_t git_at) {
  std::size_t k = git_at + 1;
  while (k < words.size() && words[k].size() > 1 && words[k].front() == '-') {
    const bool takes_value = std::find(std::begin(kGitOptionsWithValue), std::end(kGitOptionsWithValue), words[k]) !=
                             std::end(kGitOptionsWithValue);
    k += takes_value ? 2 : 1;
  }
  return std::min(k, words.size());
}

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

std::vector<std::vector<std::string>> expanded_words(const ShellLine& line) {
  std::vector<std::vector<std::string>> out;
  out.reserve(line.commands.size());
  for (const auto& command : line.commands) {
    auto& words = out.emplace_back();
    for (const auto& word : command.words) {
      if (!word.forms.empty()) {
        for (const auto& form : word.forms) words.push_back(unescape(form));
        continue;
      }
      // Too many expansions to make: the brace characters split it, as a reader of the raw text would.
      std::string piece;
      for (std::size_t i = 0; i <= word.pattern.size(); ++i) {
        if (i == word.pattern.size() || std::string_view("{},").find(word.pattern[i]) != std::string_view::npos) {
          if (!piece.empty()) words.push_back(std::move(piece));
          piece.clear();
        } else {
          if (word.pattern[i] == '\\' && i + 1 < word.pattern.size()) ++i;
          piece.push_back(word.pattern[i]);
        }
      }
    }
  }
  return out;
}

std::optional<std::vector<std::string>> forced_recursive_rm(const ShellLine& line) {
  bool found = false;
  std::vector<std::string> all_operands;
  for (auto& words : expanded_words(line)) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (program_name(words[i]) != "rm") continue;
      bool recursive = false, force = false, options_done = false;
      std::vector<std::string> operands;
      // GNU rm takes options after operands too: read to the end of this simple command.
      for (std::size_t k = i + 1; k < words.size(); ++k) {
        std::string_view a = words[k];
        if (!options_done && a == "--") {
          options_done = true;
        } else if (!options_done && a.size() > 2 && a.substr(0, 2) == "--") {
          if (a == "--recursive") recursive = true;
          else if (a == "--force") force = true;
        } else if (!options_done && a.size() > 1 && a.front() == '-') {
          for (char c : a.substr(1)) {
            if (c == 'r' || c == 'R') recursive = true;
            else if (c == 'f') force = true;
          }
        } else {
          operands.push_back(std::move(words[k]));
        }
      }
      if (recursive && force) {
        found = true;
        for (auto& o : operands) all_operands.push_back(std::move(o));
      }
      break;  // each word is read once, however long the line
    }
  }
  if (!found) return std::nullopt;
  return all_operands;
}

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

}  // namespace tolvo::tools
