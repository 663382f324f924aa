#include "tools/shell/verdict.hpp"

#include "base/unicode.hpp"
#include "tools/shell/expansion.hpp"
#include "tools/shell/lookup.hpp"
#include "tools/shell/programs.hpp"
#include "tools/shell/writes.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace tolvo::tools {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether an option with no joined value takes the next word as its value. What writes or
// discards is read as a flag: it is never vouched for, and the word after it is still looked at.
bool takes_next_word(Takes takes) {
  return takes != Takes::Nothing && takes != Takes::JoinedValue && takes != Takes::Writes && takes != Takes::Discards;
}

// One simple command's words read against its program's table. With no look-up (words only) it
// still finds what the command writes or discards.
class CommandReader {
 public:
  CommandReader(const std::vector<std::string>& words, PathLookup* lookup, ShellVerdict& verdict)
      : words_(words), lookup_(lookup), verdict_(verdict) {}

  // Why the command is not vouched for; empty when it is.
  std::string read() {
    if (words_.empty()) return "a command with no words";
    cur_ = find_program(words_[0]);
    if (!cur_) {
      refuse({"'", words_[0], "' is no program the whitelist has a table for"});
      for (std::size_t i = 1; i < words_.size(); ++i) look_up_any(words_[i]);
      return reason_;
    }
    for (i_ = 1; i_ < words_.size(); ++i_) read_word(words_[i_]);
    if (operands_ == 0 && !cur_->bare && !alone_) refuse({"'", cur_->name, "' needs more words"});
    if (cur_->compares_paths && lookup_ && lookup_->compares_folders(diff_paths_)) {
      refuse({"a git diff of paths that are not the repository's compares folders"});
    }
    return reason_;
  }

 private:
  // Keeps the first reason, its parts joined.
  void refuse(std::initializer_list<std::string_view> why) {
    if (!reason_.empty()) return;
    for (auto part : why) reason_.append(part);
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

  // A word of a program that has no table, or handed on to a script: whatever in it may be a
  // path (the word, what follows "=", what follows a short option's letter).
  void look_up_any(std::string_view word) {
    secret(word);
    if (auto eq = word.find('='); eq != std::string_view::npos) secret(word.substr(eq + 1));
    if (word.size() > 2 && word[0] == '-' && word[1] != '-') secret(word.substr(2));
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

  void enter(std::string_view name) {
    auto it = std::find_if(cur_->subcommands.begin(), cur_->subcommands.end(),
                           [&](const CommandSpec& c) { return c.name == name; });
    if (it == cur_->subcommands.end()) {
      refuse({"'", cur_->name, " ", name, "' is not a form the whitelist knows"});
      rest_unknown_ = true;
      return;
    }
    cur_ = &*it;
    operands_ = 0;
    options_done_ = false;
    alone_ = false;
    if (cur_->effect == Takes::Discards) verdict_.dangerous = true;
    if (cur_->effect == Takes::Writes || cur_->effect == Takes::Discards) verdict_.writes = true;
    if (!cur_->vouched) refuse({"'", name, "' is not a form the whitelist vouches for"});
  }

  // The next word as an option's value; none at the end.
  std::optional<std::string_view> next_value() {
    if (i_ + 1 >= words_.size()) return std::nullopt;
    return std::string_view(words_[++i_]);
  }

  void take(const OptionSpec& option, std::string_view value) {
    if (option.alone) alone_ = true;
    const std::string_view name = option.name;
    switch (option.takes) {
      case Takes::Nothing:
      case Takes::JoinedValue:
      case Takes::Value: break;
      case Takes::File: secret(value); break;
      case Takes::InsideFile: inside(value, name); break;
      case Takes::Folder:
        inside(value, name);
        folder_ = here(value);
        break;
      case Takes::Subcommand: enter(value); break;
      case Takes::Program: refuse({name, " runs what it is given"}); break;
      case Takes::Writes:
        verdict_.writes = true;
        refuse({name, " writes"});
        break;
      case Takes::Network: refuse({name, " reaches an address it is given"}); break;
      case Takes::Discards:
        verdict_.dangerous = verdict_.writes = true;
        refuse({name, " discards work"});
        break;
    }
  }

  // "--name", "--name=value" (and Go's "-name[=value]").
  void read_long(std::string_view word) {
    auto eq = word.find('=');
    const std::string_view key = word.substr(0, eq);
    const OptionSpec* option = find_option(key);
    if (!option) return refuse({"option '", key, "' is not one the whitelist knows"});
    if (eq != std::string_view::npos) {
      if (option->takes == Takes::Nothing) return refuse({"option '", key, "' takes no value"});
      return take(*option, word.substr(eq + 1));
    }
    if (!takes_next_word(option->takes)) return take(*option, {});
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
      if (!option) return refuse({"option '", key, "' is not one the whitelist knows"});
      if (option->takes == Takes::Nothing) {
        take(*option, {});
        continue;
      }
      std::string_view rest = word.substr(j + 1);
      if (rest.empty() && takes_next_word(option->takes)) {
        auto value = next_value();
        if (!value) return refuse({"option '", key, "' lacks its value"});
        rest = *value;
      }
      return take(*option, rest);
    }
  }

  void read_operand(std::string_view word) {
    if (!cur_->subcommands.empty() && operands_ == 0 && !picks_by_option()) return enter(word);
    const bool first = operands_++ == 0;
    switch (cur_->operands) {
      case Operands::None: return refuse({"'", cur_->name, "' takes no operand"});
      case Operands::Files:
        if (cur_->compares_paths) diff_paths_.push_back(here(word));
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
        return;
      case Operands::Script:
        if (!first) return look_up_any(word);
        rest_free_ = true;
        return inside(word, "script");
      case Operands::ProjectTool: {
        if (!first) return look_up_any(word);
        rest_free_ = true;
        const bool plain_name = !word.empty() && word.front() != '.' && word.find_first_of("/@") == std::string_view::npos;
        if (!plain_name || (lookup_ && !lookup_->is_file_inside(here("node_modules/.bin/" + std::string(word))))) {
          refuse({"'", word, "' is not a tool the project installed"});
        }
        return;
      }
      case Operands::AddedFiles:
        // git reads its operands as pathspecs: a pattern, a ":" magic or a folder adds whatever
        // matches, untracked secrets included.
        if (word.empty() || word.front() == ':' || word.find_first_of("*?[") != std::string_view::npos ||
            (lookup_ && !lookup_->is_file_inside(here(word)))) {
          refuse({"git add of '", word, "', which is not one plain file of the project"});
        }
        return secret(word);
      case Operands::LocalPackages: {
        const bool local = (word == "." || word.substr(0, 2) == "./" ||
                            (word.size() > 3 && word.substr(word.size() - 3) == ".go")) &&
                           word.find('@') == std::string_view::npos;
        if (!local) return refuse({"'", word, "' is not a package of the working folder"});
        std::string_view dir = word;
        if (dir.size() >= 4 && dir.substr(dir.size() - 4) == "/...") dir.remove_suffix(4);
        return inside(dir, "package");
      }
      case Operands::Discarded:
        if (options_done_ || word == "." || (lookup_ && lookup_->exists(here(word)))) {
          verdict_.dangerous = verdict_.writes = true;
        }
        return;
    }
  }

  void read_word(std::string_view word) {
    if (rest_unknown_ || rest_free_) return look_up_any(word);
    const bool may_be_option = !options_done_ && cur_->syntax != OptionSyntax::None && word.size() > 1 &&
                               word.front() == '-' && (cur_->options_after_operands || operands_ == 0);
    if (may_be_option && word == "--") {
      options_done_ = true;
      return;
    }
    if (!may_be_option) return read_operand(word);
    if (cur_->syntax == OptionSyntax::Go) {
      return read_long(word.substr(word.substr(0, 2) == "--" ? 1 : 0));
    }
    if (word.substr(0, 2) == "--") return read_long(word);
    read_cluster(word);
  }

  const std::vector<std::string>& words_;
  PathLookup* lookup_;
  ShellVerdict& verdict_;
  const CommandSpec* cur_ = nullptr;
  std::size_t i_ = 0;
  std::size_t operands_ = 0;   // of the current table
  bool options_done_ = false;  // a "--" was read
  bool alone_ = false;         // an option that is a whole form was read
  bool rest_free_ = false;     // the rest belongs to a script or tool
  bool rest_unknown_ = false;  // the form is not known: the rest is only looked up
  std::vector<std::string> diff_paths_;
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
                     [&](std::string_view entry) { return lower.find(base::to_lower(entry)) != std::string::npos; });
}

ShellVerdict judge(const ShellLine& line, std::string_view text, const ShellSite* site) {
  ShellVerdict v;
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
  if (site) {
    lookup.emplace(*site);
    expander.emplace(*site);
  }
  const auto approximate = expanded_words(line);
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
    if (!exact) {
      v.commands[c].clear();
      if (site) refuse("a word this reading cannot be sure of");
    }
    CommandReader reader(exact ? v.commands[c] : approximate[c], lookup ? &*lookup : nullptr, v);
    if (auto why = reader.read(); !why.empty()) refuse(std::move(why));
  }
  if (forced_recursive_rm(line)) v.dangerous = v.writes = true;
  if (writes_by_name(line)) v.writes = true;

  // A command substitution can run anything; a plain "$VAR" only reads.
  const bool runs_substitution = text.find("$(") != std::string_view::npos ||
                                 text.find('`') != std::string_view::npos ||
                                 text.find("<(") != std::string_view::npos || text.find(">(") != std::string_view::npos;
  v.read_only_refused = v.writes || runs_substitution || line.unmodelled || in_read_only_list(text) ||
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
