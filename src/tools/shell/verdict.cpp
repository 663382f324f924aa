#include "tools/shell/verdict.hpp"

#include "base/unicode.hpp"
#include "tools/shell/expansion.hpp"
#include "tools/shell/lookup.hpp"
#include "tools/shell/manifest.hpp"
#include "tools/shell/programs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>

namespace tolvo::tools {
namespace {

// The bash tool's read-only list: command substrings read-only mode refuses, written lower-case
// (the line is lower-cased before it is searched).
constexpr std::array<std::string_view, 46> kReadOnlyBlockedCommands = {
    "rm ",         "rm\t",          "rmdir ",      "mv ",          "mv\t",        "cp ",        "cp\t",
    "touch ",      "touch\t",       "mkdir ",      "mkdir\t",      " > ",         " >> ",       ">|",
    "tee ",        "tee\t",         "nano ",       "vim ",         "vi ",         "emacs ",     "apt ",
    "apt-get ",    "yum ",          "dnf ",        "pacman ",      "npm install", "npm uninstall",
    "npm remove",  "pip install",   "pip uninstall", "cargo install", "git push",  "git commit", "git add",
    "git rm",      "git mv",        "git reset",   "git revert",   "git merge",   "git rebase", "chmod ",
    "chown ",      "chgrp ",        "sudo ",       "dd ",          "mkfs",
};

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What an effect makes a command, for the reason it is not vouched for.
std::string_view what_it_does(Effects e) {
  if (e & does::Discards) return " discards work";
  if (e & does::RunsCode) return " runs what it is given";
  if (e & does::Network) return " reaches the network";
  if (e & does::WritesElsewhere) return " writes outside the working folder";
  if (e & does::ReadsUnnamed) return " reads files no word names";
  return " changes the working tree";
}

// A build target that installs what was built: it writes to the install prefix.
bool is_install_target(std::string_view target) { return target.starts_with("install") || target == "uninstall"; }

// One simple command's words read against its program's table: why it is not vouched for, what
// it does, whether it reads a file a word names. With no look-up (words only) it still finds
// what the command does.
class CommandReader {
 public:
  CommandReader(std::span<const std::string> words, PathLookup* lookup, ManifestScripts* manifest,
                const ShellSite* site, ShellVerdict& verdict)
      : words_(words), lookup_(lookup), manifest_(manifest), site_(site), verdict_(verdict) {}

  Effects effects() const { return does_; }
  bool reads_file() const { return reads_file_; }
  // The reading could not tell what the command is: read-only mode refuses it.
  bool unsure() const { return unsure_; }
  // Where the command this one runs starts among its words ("nice rm x", "sudo git push"); it is
  // read next, as a command of its own.
  std::optional<std::size_t> runs_at() const { return runs_at_; }

  // Why the command is not vouched for; empty when it is.
  std::string read() {
    if (words_.empty()) return "a command with no words";
    cur_ = find_program(words_[0]);
    if (!cur_) {
      refuse({"'", words_[0], "' is no program the whitelist has a table for"});
      // A program named by its path or in other case is still read for what it does; one with no
      // table may run the command its words hold ("nice rm x", "xargs rm").
      cur_ = find_program_loosely(words_[0]);
      if (!cur_) {
        run_command_at(1);
        return reason_;
      }
    }
    apply(cur_->does);
    if (!cur_->vouched) refuse({"'", cur_->name, "' is not a form the whitelist vouches for"});
    for (i_ = 1; i_ < words_.size() && !done_; ++i_) read_word(words_[i_]);
    finish();
    return reason_;
  }

 private:
  // Keeps the first reason, its parts joined.
  void refuse(std::initializer_list<std::string_view> why) {
    if (!reason_.empty()) return;
    for (auto part : why) reason_.append(part);
  }

  void apply(Effects e) { does_ |= e; }

  void finish() {
    if (done_) return;
    if (operands_ == 0 && !cur_->bare && !alone_) refuse({"'", cur_->name, "' needs more words"});
    // Still at a command that has subcommands: none followed ("git stash -u" stashes).
    if (!cur_->subcommands.empty()) apply(cur_->bare_does);
    if (operands_ > 0 && !listing_) apply(cur_->with_operands);
    if (cur_->forced_recursive_discards && recursive_ && forced_) apply(does::Discards);
    if (cur_->recursion_stays_inside && recursive_) {
      for (const auto& path : listed_) {
        if (lookup_ && !lookup_->stays_inside(path)) {
          refuse({"a recursive listing of '", path, "' is not in the working folder"});
        }
      }
    }
    if (!cur_->script.empty() && !(manifest_ && manifest_->defines(cur_->script))) {
      refuse({"the project's package.json has no '", cur_->script, "' script"});
    }
    if (cur_->compares_paths && lookup_ && lookup_->compares_folders(diff_paths_)) {
      refuse({"a git diff of paths that are not the repository's compares folders"});
    }
  }

  // The path as the command reaches it: relative to the folder an option moved it to.
  std::string here(std::string_view path) const {
    if (folder_.empty() || path.empty() || path.front() == '/') return std::string(path);
    std::string out = folder_;
    out.push_back('/');
    out.append(path);
    return out;
  }

  void secret(std::string_view path) {
    reads_file_ = true;
    if (lookup_ && lookup_->reaches_secret(here(path))) {
      verdict_.reaches_secret = true;
      refuse({"'", path, "' reaches what the read side refuses"});
    }
  }

  void inside(std::string_view path, std::string_view what) {
    if (path == "-" || (lookup_ && !lookup_->stays_inside(here(path)))) {
      refuse({what, " '", path, "' is not in the working folder"});
    }
    secret(path);
  }

  // A file or folder of the project: one that is there, in the working folder.
  void project_file(std::string_view path, std::string_view what) {
    if (path.empty() || !lookup_ || !lookup_->exists(here(path)) || !lookup_->stays_inside(here(path))) {
      refuse({what, " '", path, "' is no file of the project"});
    }
    secret(path);
  }

  // A word of a program that has no table, or handed on to a script: whatever in it may be a
  // path (the word, what follows "=", what follows a short option's letter).
  void look_up_any(std::string_view word) {
    secret(word);
    if (auto eq = word.find('='); eq != std::string_view::npos) secret(word.substr(eq + 1));
    if (word.size() > 2 && word[0] == '-' && word[1] != '-') secret(word.substr(2));
  }

  // The words from `k` on are a command this one runs: the first that names a program with a
  // table starts it; those before it are looked up.
  void run_command_at(std::size_t k) {
    done_ = true;
    for (; k < words_.size(); ++k) {
      if (find_program_loosely(words_[k])) {
        runs_at_ = k;
        return;
      }
      look_up_any(words_[k]);
    }
  }

  const OptionSpec* find_option(std::string_view name) const {
    for (const auto& option : cur_->options) {
      if (option.name == name) return &option;
    }
    return nullptr;
  }

  bool picks_by_option() const {
    return std::any_of(cur_->options.begin(), cur_->options.end(),
                       [](const OptionSpec& o) { return o.takes == Takes::Subcommand; });
  }

  void unknown_option(std::string_view key) {
    refuse({"option '", key, "' is not one the whitelist knows"});
    // Before its subcommand an option whose value is unknown hides which subcommand follows.
    if (!cur_->subcommands.empty() && !entered_) unsure_ = true;
  }

  // Enters the subcommand `name`; false when there is none of that name and the command's
  // first operand may be something else.
  bool enter(std::string_view name) {
    auto named = [&](bool exact) {
      return std::find_if(cur_->subcommands.begin(), cur_->subcommands.end(), [&](const CommandSpec& c) {
        return exact ? c.name == name : base::to_lower(c.name) == base::to_lower(name);
      });
    };
    auto it = named(true);
    if (it == cur_->subcommands.end()) {
      if (cur_->optional_subcommands) return false;
      refuse({"'", cur_->name, " ", name, "' is not a form the whitelist knows"});
      // "git COMMIT" runs "git commit" where file names ignore case.
      it = named(false);
      if (it == cur_->subcommands.end()) {
        rest_unknown_ = true;
        return true;
      }
    }
    cur_ = &*it;
    entered_ = true;
    operands_ = 0;
    options_done_ = false;
    alone_ = false;
    listing_ = false;
    apply(cur_->does);
    if (!cur_->vouched) refuse({"'", name, "' is not a form the whitelist vouches for"});
    return true;
  }

  // The next word as an option's value; none at the end.
  std::optional<std::string_view> next_value() {
    if (i_ + 1 >= words_.size()) return std::nullopt;
    return std::string_view(words_[++i_]);
  }

  // Whether the option takes the next word as its value when none is joined to it.
  bool takes_next_word(const OptionSpec& option) const {
    switch (option.takes) {
      case Takes::Nothing:
      case Takes::JoinedValue:
      case Takes::OptionalValue: return false;
      case Takes::MaybeValue: return i_ + 1 < words_.size() && !words_[i_ + 1].starts_with('-');
      default: return true;
    }
  }

  void take(const OptionSpec& option, std::string_view value) {
    if (option.alone) alone_ = true;
    if (option.lists) listing_ = true;
    if (option.takes == Takes::Subcommand) return (void)enter(value);
    if (cur_->forced_recursive_discards || cur_->recursion_stays_inside) {
      recursive_ = recursive_ || option.name == "-r" || option.name == "-R" || option.name == "--recursive";
      forced_ = forced_ || option.name == "-f" || option.name == "--force";
    }
    const std::string_view name = option.name;
    const bool named = std::find(option.names.begin(), option.names.end(), value) != option.names.end();
    switch (option.takes) {
      case Takes::File: secret(value); break;
      case Takes::InsideFile: inside(value, name); break;
      case Takes::ProjectFile: project_file(value, name); break;
      case Takes::Folder:
        inside(value, name);
        // Past the look-up's bound no later path is judged: the folder need not grow further.
        if (folder_.size() <= kMaxLookedUpBytes) folder_ = here(value);
        break;
      case Takes::Named:
        // What is not a name is loaded as a module: only a file of the project, spelt as a path
        // (a bare word names a package, found anywhere up the folders).
        if (named) break;
        if (value.starts_with("./") || value.starts_with("../") || value.starts_with('/')) {
          project_file(value, name);
        } else {
          refuse({name, " loads '", value, "', which is no file of the project"});
        }
        break;
      case Takes::Setting:
        if (named) return;
        break;
      case Takes::Target:
        target(value);
        more_targets_ = true;  // "--target a b": the words up to the next option are targets too
        break;
      case Takes::WarningFilter: {
        // action:message:category:module:lineno; a category with a dot is imported.
        std::string_view rest = value;
        for (int field = 0; field < 2 && rest.find(':') != std::string_view::npos; ++field) {
          rest.remove_prefix(rest.find(':') + 1);
        }
        const bool has_category = std::count(value.begin(), value.end(), ':') >= 2;
        if (has_category && rest.substr(0, rest.find(':')).find('.') != std::string_view::npos) {
          apply(does::RunsCode);
          refuse({name, " '", value, "' imports a module for its category"});
        }
        break;
      }
      default: break;
    }
    if (option.does != 0) {
      apply(option.does);
      refuse({name, what_it_does(option.does)});
    }
  }

  // "--name", "--name=value" (and Go's "-name[=value]").
  void read_long(std::string_view word) {
    auto eq = word.find('=');
    const std::string_view key = word.substr(0, eq);
    const OptionSpec* option = find_option(key);
    if (!option) return unknown_option(key);
    if (eq != std::string_view::npos) {
      if (option->takes == Takes::Nothing) return refuse({"option '", key, "' takes no value"});
      return take(*option, word.substr(eq + 1));
    }
    if (!takes_next_word(*option)) return take(*option, {});
    auto value = next_value();
    if (!value) return refuse({"option '", key, "' lacks its value"});
    take(*option, *value);
  }

  // "-abc": every letter an option; one that takes a value takes the rest, or the next word.
  void read_cluster(std::string_view word) {
    if (cur_->numeric_options && all_digits(word.substr(1))) return;
    for (std::size_t j = 1; j < word.size(); ++j) {
      const std::string key{'-', word[j]};
      const OptionSpec* option = find_option(key);
      if (!option) return unknown_option(key);
      if (option->takes == Takes::Nothing) {
        take(*option, {});
        continue;
      }
      std::string_view rest = word.substr(j + 1);
      if (rest.empty() && takes_next_word(*option)) {
        auto value = next_value();
        if (!value) return refuse({"option '", key, "' lacks its value"});
        rest = *value;
      }
      return take(*option, rest);
    }
  }

  void target(std::string_view word) {
    if (is_install_target(word)) {
      apply(does::WritesElsewhere);
      refuse({"the target '", word, "' installs outside the working folder"});
    }
  }

  // A word that starts with "@", for a program that reads it as a file of further arguments.
  void argument_file(std::string_view word) {
    secret(word.substr(1));
    refuse({"'", word, "' reads more words from a file"});
  }

  void read_operand(std::string_view word) {
    if (more_targets_) return target(word);
    if (!cur_->subcommands.empty() && operands_ == 0 && !picks_by_option() && !rest_unknown_ && enter(word)) {
      return;
    }
    const bool first = operands_++ == 0;
    switch (cur_->operands) {
      case Operands::None:
        if (!cur_->script.empty()) return refuse({"'", word, "' after the script's name reaches its programs"});
        return refuse({"'", cur_->name, "' takes no operand"});
      case Operands::Files:
        if (cur_->compares_paths) diff_paths_.push_back(here(word));
        if (cur_->recursion_stays_inside) listed_.push_back(here(word));
        // git reads "rev:path" as a file of a commit or of the index (":.env").
        if (auto colon = word.find(':'); colon != std::string_view::npos && lookup_ &&
                                          lookup_->names_secret(word.substr(colon + 1))) {
          verdict_.reaches_secret = true;
          refuse({"'", word, "' names what the read side refuses"});
        }
        return secret(word);
      case Operands::InsideFiles: return inside(word, "file");
      case Operands::Words: return;
      case Operands::Targets:
        if (word.find('=') != std::string_view::npos) refuse({"'", word, "' sets a make variable"});
        return target(word);
      case Operands::Script:
        if (!first) return look_up_any(word);
        rest_free_ = true;
        return inside(word, "script");
      case Operands::ProjectTool: return project_tool(word);
      case Operands::ManifestScript:
        if (!first) return refuse({"'", word, "' after the script's name reaches its programs"});
        if (!manifest_ || !manifest_->defines(word)) {
          refuse({"'", word, "' is no script of the project's package.json"});
        }
        return;
      case Operands::Handed: return look_up_any(word);
      case Operands::AddedFiles:
        // git reads its operands as pathspecs: a pattern, a ":" magic or a folder adds whatever
        // matches, untracked secrets included.
        if (word.empty() || word.front() == ':' || word.find_first_of("*?[") != std::string_view::npos ||
            (lookup_ && !lookup_->is_file_inside(here(word)))) {
          refuse({"git add of '", word, "', which is not one plain file of the project"});
        }
        return secret(word);
      case Operands::LocalPackages: {
        const bool local = (word == "." || word.starts_with("./") ||
                            (word.size() > 3 && word.ends_with(".go"))) &&
                           word.find('@') == std::string_view::npos;
        if (!local) return refuse({"'", word, "' is not a package of the working folder"});
        std::string_view dir = word;
        if (dir.ends_with("/...")) dir.remove_suffix(4);
        return inside(dir, "package");
      }
      case Operands::LocalModules: return local_module(word);
      case Operands::Checkout: return checkout(word, first);
      case Operands::Command: return run_command_at(i_);
    }
  }

  // npx's first operand: a tool the project installed. Its words after it are read by its own
  // table; a tool the whitelist has no table for runs unasked only bare.
  void project_tool(std::string_view word) {
    const bool plain_name =
        !word.empty() && word.front() != '.' && word.find_first_of("/@") == std::string_view::npos;
    if (!plain_name || (lookup_ && !lookup_->is_file_inside(here("node_modules/.bin/" + std::string(word))))) {
      refuse({"'", word, "' is not a tool the project installed"});
    }
    if (const CommandSpec* tool = find_project_tool(word)) {
      cur_ = tool;
      entered_ = true;
      operands_ = 0;
      options_done_ = false;
      apply(tool->does);
      return;
    }
    if (i_ + 1 < words_.size()) refuse({"the whitelist does not read the words of '", word, "'"});
    rest_free_ = true;
  }

  // A module or test file unittest imports: only the working folder's, whose names come first on
  // its path ("tests.test_x" from "tests/", "test_x" from "test_x.py").
  void local_module(std::string_view word) {
    reads_file_ = true;
    if (word.find('/') != std::string_view::npos || (word.size() > 3 && word.ends_with(".py"))) {
      return project_file(word, "test file");
    }
    const std::string_view first = word.substr(0, word.find('.'));
    const bool name = !first.empty() && !(first.front() >= '0' && first.front() <= '9') &&
                      std::all_of(first.begin(), first.end(), [](char c) {
                        return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                      });
    auto there = [&](const std::string& path) {
      return lookup_ && lookup_->exists(here(path)) && lookup_->stays_inside(here(path));
    };
    if (!name || !(there(std::string(first) + ".py") || there(std::string(first)))) {
      refuse({"'", word, "' is no module of the working folder"});
    }
  }

  // git checkout: one word that names no path is a branch to switch to; "--", a second word, a
  // path or a pathspec checks paths out, discarding their changes.
  void checkout(std::string_view word, bool first) {
    bool paths = options_done_ || !first || word.empty() || word == "." || word.front() == ':' ||
                 word.find_first_of("*?[") != std::string_view::npos || !site_;
    if (!paths) {
      // Without following links: a link that leads nowhere is a path git checks out too.
      std::filesystem::path full(here(word));
      if (full.is_relative()) full = site_->working_dir / full;
      struct stat st;
      paths = ::lstat(full.c_str(), &st) == 0;
    }
    if (paths) {
      apply(does::Discards);
      refuse({"git checkout of '", word, "' discards its changes"});
    }
  }

  void read_word(std::string_view word) {
    if (rest_unknown_ || rest_free_) return look_up_any(word);
    if ((cur_->does & does::ArgFiles) && word.starts_with('@')) return argument_file(word);
    const bool may_be_option = !options_done_ && cur_->syntax != OptionSyntax::None && word.size() > 1 &&
                               word.front() == '-' && (cur_->options_after_operands || operands_ == 0);
    if (may_be_option) more_targets_ = false;
    if (may_be_option && word == "--") {
      options_done_ = true;
      if (cur_->after_dashes) {
        cur_ = cur_->after_dashes;
        operands_ = 0;
        options_done_ = false;
        apply(cur_->does);
      }
      return;
    }
    if (!may_be_option) return read_operand(word);
    if (cur_->syntax == OptionSyntax::Go) {
      return read_long(word.substr(word.starts_with("--") ? 1 : 0));
    }
    if (word.starts_with("--")) return read_long(word);
    read_cluster(word);
  }

  std::span<const std::string> words_;
  PathLookup* lookup_;
  ManifestScripts* manifest_;
  const ShellSite* site_;
  ShellVerdict& verdict_;
  const CommandSpec* cur_ = nullptr;
  std::size_t i_ = 0;
  std::size_t operands_ = 0;   // of the current table
  Effects does_ = 0;
  bool reads_file_ = false;
  bool unsure_ = false;
  bool done_ = false;          // the rest is a command of its own
  std::optional<std::size_t> runs_at_;  // where that command starts
  bool entered_ = false;       // a subcommand (or an installed tool's table) was entered
  bool options_done_ = false;  // a "--" was read
  bool alone_ = false;         // an option that is a whole form was read
  bool listing_ = false;       // an option made the command list
  bool recursive_ = false, forced_ = false;
  bool more_targets_ = false;  // the operands are a target option's further targets
  bool rest_free_ = false;     // the rest belongs to a script or tool
  bool rest_unknown_ = false;  // the form is not known: the rest is only looked up
  std::vector<std::string> diff_paths_;
  std::vector<std::string> listed_;  // the folders a recursive listing would walk
  std::string folder_;  // where "-C" moved the command, relative to the working folder; empty: there
  std::string reason_;
};

// Redirections that only join a stream to another or drop it: "2>&1", ">/dev/null".
bool joins_or_drops(const ShellRedirection& r) {
  if (r.op == ">&") return (r.fd == -1 || r.fd == 1 || r.fd == 2) && (r.target.pattern == "1" || r.target.pattern == "2");
  const bool output = r.op == ">" || r.op == ">>" || r.op == "&>" || r.op == "&>>" || r.op == ">|";
  return output && r.target.pattern == "/dev/null";
}

bool in_read_only_list(std::string_view text) {
  const std::string lower = base::to_lower(text);
  return std::any_of(kReadOnlyBlockedCommands.begin(), kReadOnlyBlockedCommands.end(),
                     [&](std::string_view entry) { return lower.find(entry) != std::string::npos; });
}

// The command's words as the shell passes them when nothing is matched against files: each
// brace expansion with its quotes removed. `unsure` when a word's expansions are not known.
std::vector<std::string> words_as_written(const SimpleCommand& command, bool& unsure) {
  std::vector<std::string> out;
  for (const auto& word : command.words) {
    if (word.forms.empty()) {
      unsure = true;
      out.push_back(unescape(word.pattern));
    }
    for (const auto& form : word.forms) out.push_back(unescape(form));
  }
  return out;
}

ShellVerdict judge(const ShellLine& line, std::string_view text, const ShellSite* site) {
  ShellVerdict v;
  v.command = std::string(text);
  std::string reason;
  auto refuse = [&](std::string why) {
    if (reason.empty()) reason = std::move(why);
  };
  if (!line.complete) refuse("the line is not complete");
  if (line.unmodelled) refuse("the line holds what this reading does not model");
  if (line.substitutes) refuse("the line holds a substitution");
  if (line.commands.empty()) refuse("the line runs nothing");
  if (site && site->working_dir.empty()) refuse("there is no working folder to look its paths up in");
  bool joined_only = true;  // pipes and stream joins, nothing else
  for (const auto& command : line.commands) {
    if (command.separator != ShellSeparator::End && command.separator != ShellSeparator::Pipe &&
        command.separator != ShellSeparator::PipeBoth) {
      joined_only = false;
      refuse("the line runs commands one after another");
    }
    // "GIT_DIR=.. git log", "LD_PRELOAD=x ls": the variable changes what the program does.
    if (std::any_of(command.words.begin(), command.words.end(), [](const ShellWord& w) { return w.assignment; })) {
      refuse("an assignment comes with the command");
    }
    for (const auto& r : command.redirections) {
      if (!joins_or_drops(r)) {
        joined_only = false;
        refuse("a redirection reads or writes a file");
      }
    }
  }

  std::optional<PathLookup> lookup;
  std::optional<WordExpander> expander;
  std::optional<ManifestScripts> manifest;
  if (site) {
    lookup.emplace(*site);
    expander.emplace(*site);
    manifest.emplace(site->working_dir);
  }
  bool unsure = false;
  Effects all = 0;
  struct Stage {
    Effects does;
    bool reads_file;
  };
  std::vector<Stage> stages;
  v.commands.resize(line.commands.size());
  for (std::size_t c = 0; c < line.commands.size(); ++c) {
    bool exact = expander.has_value();
    for (const auto& word : line.commands[c].words) {
      if (!exact) break;
      if (auto fields = expander->fields(word)) {
        v.commands[c].insert(v.commands[c].end(), std::make_move_iterator(fields->begin()),
                             std::make_move_iterator(fields->end()));
      } else {
        exact = false;
      }
    }
    std::vector<std::string> approximate;
    if (!exact) {
      v.commands[c].clear();
      if (site) refuse("a word this reading cannot be sure of");
      approximate = words_as_written(line.commands[c], unsure);
    }
    // A command that runs another ("sudo nice rm x") leaves the rest of its words to that one,
    // read in turn: each word once, however deep the nesting.
    std::span<const std::string> words = exact ? v.commands[c] : approximate;
    Stage stage{0, false};
    for (;;) {
      CommandReader reader(words, lookup ? &*lookup : nullptr, manifest ? &*manifest : nullptr, site, v);
      if (auto why = reader.read(); !why.empty()) refuse(std::move(why));
      stage.does |= reader.effects();
      stage.reads_file = stage.reads_file || reader.reads_file();
      unsure = unsure || reader.unsure();
      const auto next = reader.runs_at();
      if (!next) break;
      words = words.subspan(*next);
    }
    all |= stage.does;
    stages.push_back(stage);
  }
  // A stage that changes the working tree runs while the others run: a later one may open a file
  // only after it changed ("git switch x | cat - notes.txt" reads the branch's notes.txt, which
  // no look-up saw), an earlier one too once it waits on its input.
  constexpr Effects kChangesTree = does::ChangesTree | does::Discards | does::RunsCode;
  const auto readers = std::count_if(stages.begin(), stages.end(), [](const Stage& s) { return s.reads_file; });
  for (const auto& stage : stages) {
    if ((stage.does & kChangesTree) && readers > (stage.reads_file ? 1 : 0)) {
      refuse("a command of the pipeline changes the working tree while another reads a file");
    }
  }
  v.writes = (all & does::Writes) != 0;
  v.dangerous = (all & does::Discards) != 0;
  v.read_only_refused = v.writes || unsure || line.runs_substitution || line.unmodelled || in_read_only_list(text) ||
                        std::any_of(line.commands.begin(), line.commands.end(), [](const SimpleCommand& c) {
                          return c.separator != ShellSeparator::End || !c.redirections.empty();
                        });
  if (!site) {
    v.reason = "nothing was looked up";
    return v;
  }
  v.plain = line.judgeable() && joined_only && !v.reaches_secret && !line.commands.empty() &&
            std::none_of(v.commands.begin(), v.commands.end(), [](const auto& words) { return words.empty(); });
  v.vouched = reason.empty();
  v.reason = std::move(reason);
  return v;
}

}  // namespace

ShellVerdict judge_shell_line(const ShellLine& line, std::string_view text, const ShellSite& site) {
  return judge(line, text, &site);
}

ShellVerdict judge_shell_words(const ShellLine& line, std::string_view text) { return judge(line, text, nullptr); }

}  // namespace tolvo::tools
