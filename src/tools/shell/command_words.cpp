#include "tools/shell/command_words.hpp"

#include "base/unicode.hpp"
#include "tools/path_text.hpp"

#include <algorithm>
#include <initializer_list>

namespace tolvo::tools {
namespace {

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
  if (e & does::ChangesRefs) return " changes a branch or tag";
  return " changes the working tree";
}

// A build target that installs what was built: it writes to the install prefix.
bool is_install_target(std::string_view target) { return target.starts_with("install") || target == "uninstall"; }

// A goal make may hand to a recipe harmlessly: a pattern rule ("run-%:" with "$*") or the idiom
// that takes goals for words ("%: ;@:" with $(MAKECMDGOALS)) puts its text into a recipe, whose
// shell runs whatever else it holds. A stem that begins with "-" is an option to the recipe's
// program ("copy-%:" with "cp tmpl $*" copies into /tmp/x for "copy--t/tmp/x"), so none may begin
// where a pattern's fixed part most often ends: after "/" or "-".
bool plain_goal(std::string_view goal) {
  return !goal.empty() && goal.front() != '-' && goal.find("--") == std::string_view::npos &&
         goal.find("/-") == std::string_view::npos && std::all_of(goal.begin(), goal.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '+' || c == '/' || c == '-';
         });
}

// Whether writing over the path, as its text names it, may write a device: what it held is lost
// (a disk, a partition). The streams a command has anyway are not; a process's view may lead to
// any device ("/proc/self/root/dev/sda").
bool names_device(std::string_view path) {
  if (!path.starts_with('/')) return false;
  const std::string normal = security::normalize_lexically(path).value_or(std::string(path));
  if (normal.starts_with("/proc/")) return true;
  return normal.starts_with("/dev/") && normal != "/dev/null" && normal != "/dev/stdout" && normal != "/dev/stderr";
}

bool spelt_as_path(std::string_view word) {
  return word.starts_with("./") || word.starts_with("../") || word.starts_with('/');
}

// A Go package named by a path of the working folder ("./...", ".", "main.go"): never a module
// of elsewhere ("example.com/x@v1").
bool local_go_package(std::string_view word) {
  return (word == "." || word.starts_with("./") || (word.size() > 3 && word.ends_with(".go"))) &&
         word.find('@') == std::string_view::npos;
}

class Reader {
 public:
  explicit Reader(std::span<const std::string> words) : words_(words) {}

  CommandWords read() {
    if (words_.empty()) {
      problem({"a command with no words"});
      return std::move(out_);
    }
    cur_ = find_program(words_[0]);
    if (!cur_) {
      problem({"'", words_[0], "' is no program the whitelist has a table for"});
      // A program named by its path or in other case is still read for what it does; one with no
      // table may run the command its words hold ("nice rm x", "xargs rm").
      cur_ = find_program_loosely(words_[0]);
      if (!cur_) {
        run_command_at(1);
        return std::move(out_);
      }
    }
    apply(cur_->does);
    if (!cur_->vouched) problem({"'", cur_->name, "' is not a form the whitelist vouches for"});
    for (i_ = 1; i_ < words_.size() && !done_; ++i_) read_word(words_[i_]);
    finish();
    return std::move(out_);
  }

 private:
  // Keeps the first reason, its parts joined.
  void problem(std::initializer_list<std::string_view> why) {
    if (!out_.problem.empty()) return;
    for (auto part : why) out_.problem.append(part);
  }

  void apply(Effects e) { out_.does |= e; }

  void add(std::string_view text, WordIs is, std::string_view what = {}, bool operand = false) {
    // git reads an operand before "--", and a "--contains" word, as a commit when it names one.
    const bool revision = cur_->shows != Shows::Nothing && !options_done_ && operand;
    out_.words.push_back(CommandWord{text, is, what, operand, revision});
  }

  void finish() {
    out_.table = cur_;
    if (done_) return;
    out_.reads_default_files = !cur_->default_files.empty() && !default_replaced_;
    if (operands_ == 0 && !cur_->bare && !alone_) problem({"'", cur_->name, "' needs more words"});
    // Still at a command that has subcommands: none followed ("git stash -u" stashes).
    if (!cur_->subcommands.empty()) apply(cur_->bare_does);
    if (operands_ > 0 && !spared_) apply(cur_->with_operands);
    if (cur_->forced_recursive_discards && out_.recursive && forced_) apply(does::Discards);
    // Whatever the form, work it throws away is never vouched for.
    if (out_.does & does::Discards) problem({"'", cur_->name, "'", what_it_does(does::Discards)});
    out_.shows = cur_->shows;
    if (out_.shows != Shows::Nothing) {
      // A patch option shows contents whatever else asks for names only.
      if (spared_ || names_only_) out_.shows = Shows::Names;
      if (contents_) out_.shows = Shows::Contents;
    }
  }

  // The words from `k` on are a command this one runs: the first that names a program with a
  // table starts it; those before it are read for whatever may be a path.
  void run_command_at(std::size_t k) {
    done_ = true;
    for (; k < words_.size(); ++k) {
      if (find_program_loosely(words_[k])) {
        out_.runs_at = k;
        return;
      }
      out_.words.push_back(CommandWord{.text = words_[k], .is = WordIs::Unread});
    }
  }

  const OptionSpec* find_option(std::string_view name) const {
    for (const auto& option : cur_->options) {
      if (option.name == name) return &option;
    }
    return nullptr;
  }

  bool picks_by_option() const {
    return std::any_of(cur_->options.begin(), cur_->options.end(), [](const OptionSpec& o) {
      return o.takes == Takes::Subcommand || o.takes == Takes::Enters;
    });
  }

  void unknown_option(std::string_view key) {
    problem({"option '", key, "' is not one the whitelist knows"});
    apply(cur_->unknown_options_do);
    // Before its subcommand an option whose value is unknown hides which subcommand follows.
    if (!cur_->subcommands.empty() && !entered_) out_.unsure = true;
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
      problem({"'", cur_->name, " ", name, "' is not a form the whitelist knows"});
      // "git COMMIT" runs "git commit" where file names ignore case.
      it = named(false);
      if (it == cur_->subcommands.end()) {
        rest_unknown_ = true;
        return true;
      }
    }
    enter_table(&*it);
    if (!cur_->vouched) problem({"'", name, "' is not a form the whitelist vouches for"});
    return true;
  }

  void enter_table(const CommandSpec* table) {
    cur_ = table;
    entered_ = true;
    operands_ = 0;
    options_done_ = false;
    alone_ = false;
    spared_ = false;
    apply(cur_->does);
  }

  // Whether the option takes the next word as its value when none is joined to it.
  bool takes_next_word(const OptionSpec& option) const {
    switch (option.takes) {
      case Takes::Nothing:
      case Takes::Enters:
      case Takes::JoinedValue:
      case Takes::OptionalValue: return false;
      case Takes::MaybeValue: return i_ + 1 < words_.size() && !words_[i_ + 1].starts_with('-');
      default: return true;
    }
  }

  bool reads_argument_files() const { return (cur_->does & does::ArgFiles) != 0; }

  // `next_word`: the value is a word of its own, not joined to the option.
  void take(const OptionSpec& option, std::string_view value, bool next_word) {
    if (option.alone) alone_ = true;
    if (option.spares) spared_ = true;
    if (option.enters_all) out_.enters_all = true;
    switch (option.walk) {
      case Walk::Same: break;
      case Walk::Names: names_only_ = true; break;
      case Walk::Contents: contents_ = true; break;
      case Walk::EveryRef: out_.walks_every_ref = true; break;
    }
    if (option.takes == Takes::Subcommand) {
      add(value, WordIs::Text);
      enter(value);
      return;
    }
    if (option.takes == Takes::Enters) {
      enter(option.name);
      return;
    }
    if (cur_->forced_recursive_discards || cur_->recursion_stays_inside) {
      out_.recursive =
          out_.recursive || option.name == "-r" || option.name == "-R" || option.name == "--recursive";
      forced_ = forced_ || option.name == "-f" || option.name == "--force";
    }
    // The program reads a whole word that starts with "@" as a file of words, whatever it
    // follows: the option's value is in that file.
    if (next_word && reads_argument_files() && value.starts_with('@')) {
      argument_file(value);
    } else if (!read_value(option, value)) {
      return;
    }
    effects(option);
  }

  // What the option makes the command do.
  void effects(const OptionSpec& option) {
    if (option.does == 0) return;
    apply(option.does);
    if (option.does != does::ChangesTree) problem({option.name, what_it_does(option.does)});
  }

  // The option's value as the option takes it; false when the option does nothing for it.
  bool read_value(const OptionSpec& option, std::string_view value) {
    const std::string_view name = option.name;
    const bool named = std::find(option.names.begin(), option.names.end(), value) != option.names.end();
    switch (option.takes) {
      case Takes::File: add(value, WordIs::File, name); break;
      case Takes::InsideFile: add(value, WordIs::InsideFile, name); break;
      case Takes::ReadsInstead:
        add(value, WordIs::InsideFile, name);
        default_replaced_ = true;
        break;
      case Takes::InsidePattern: add(value, WordIs::Pattern, name); break;
      case Takes::Overwrites:
        add(value, WordIs::Overwritten, name);
        if (names_device(value)) apply(does::Discards);
        break;
      case Takes::ProjectFile: add(value, WordIs::ProjectFile, name); break;
      case Takes::Folder: add(value, WordIs::Folder, name); break;
      case Takes::Named:
        // What is not a name is loaded as a module: only a file of the project, spelt as a path
        // (a bare word names a package, found anywhere up the folders).
        if (named) break;
        if (spelt_as_path(value)) {
          add(value, WordIs::ProjectFile, name);
        } else {
          problem({name, " loads '", value, "', which is no file of the project"});
        }
        break;
      case Takes::Setting:
        if (named) return false;
        break;
      case Takes::Target:
        target(value);
        add(value, WordIs::Goal, name);
        more_targets_ = true;  // "--target a b": the words up to the next option are targets too
        break;
      case Takes::WarningFilter: warning_filter(name, value); break;
      default: break;
    }
    return true;
  }

  // python's "-W action:message:category:module:lineno": a category with a dot is imported.
  void warning_filter(std::string_view name, std::string_view value) {
    std::string_view rest = value;
    for (int field = 0; field < 2 && rest.find(':') != std::string_view::npos; ++field) {
      rest.remove_prefix(rest.find(':') + 1);
    }
    const bool has_category = std::count(value.begin(), value.end(), ':') >= 2;
    if (has_category && rest.substr(0, rest.find(':')).find('.') != std::string_view::npos) {
      apply(does::RunsCode);
      problem({name, " '", value, "' imports a module for its category"});
    }
  }

  // The next word as an option's value; none at the end.
  std::optional<std::string_view> next_value() {
    if (i_ + 1 >= words_.size()) return std::nullopt;
    return std::string_view(words_[++i_]);
  }

  // "--name", "--name=value" (and Go's "-name[=value]").
  void read_long(std::string_view word) {
    auto eq = word.find('=');
    const std::string_view key = word.substr(0, eq);
    const OptionSpec* option = find_option(key);
    if (!option) return unknown_option(key);
    if (eq != std::string_view::npos) {
      const std::string_view value = word.substr(eq + 1);
      if (cur_->boolean_flags && option->takes == Takes::Nothing && (value == "true" || value == "false")) {
        // Turned off, it still counts for what it would do: only what it lets the command skip is
        // not taken ("--version=false" runs the tests).
        return value == "true" ? take(*option, {}, false) : effects(*option);
      }
      if (option->takes == Takes::Nothing || option->takes == Takes::Enters) {
        return problem({"option '", key, "' takes no value"});
      }
      return take(*option, word.substr(eq + 1), false);
    }
    if (!takes_next_word(*option)) return take(*option, {}, false);
    auto value = next_value();
    if (!value) return problem({"option '", key, "' lacks its value"});
    take(*option, *value, true);
  }

  // "-abc": every letter an option; one that takes a value takes the rest, or the next word.
  void read_cluster(std::string_view word) {
    if (cur_->numeric_options && all_digits(word.substr(1))) return;
    for (std::size_t j = 1; j < word.size(); ++j) {
      const std::string key{'-', word[j]};
      const OptionSpec* option = find_option(key);
      if (!option) return unknown_option(key);
      if (option->takes == Takes::Nothing || option->takes == Takes::Enters) {
        take(*option, {}, false);
        continue;
      }
      std::string_view rest = word.substr(j + 1);
      bool next_word = false;
      if (rest.empty() && takes_next_word(*option)) {
        auto value = next_value();
        if (!value) return problem({"option '", key, "' lacks its value"});
        rest = *value;
        next_word = true;
      }
      return take(*option, rest, next_word);
    }
  }

  void target(std::string_view word) {
    if (!plain_goal(word)) problem({"the goal '", word, "' is not a plain name: a recipe's shell may run its text"});
    if (is_install_target(word)) {
      apply(does::WritesElsewhere);
      problem({"the target '", word, "' installs outside the working folder"});
    }
  }

  // A word that starts with "@", for a program that reads it as a file of further arguments.
  void argument_file(std::string_view word) {
    problem({"'", word, "' reads more words from a file"});
    add(word.substr(1), WordIs::ArgumentFile);
  }

  void handed(std::string_view word) {
    problem({"'", word, "' is handed to the project's code"});
    add(word, WordIs::Handed);
  }

  void read_operand(std::string_view word) {
    if (more_targets_) {
      target(word);
      return add(word, WordIs::Goal, "target");
    }
    if (!cur_->subcommands.empty() && operands_ == 0 && !picks_by_option() && !rest_unknown_ && enter(word)) {
      return;
    }
    const bool first = operands_++ == 0;
    switch (cur_->operands) {
      case Operands::None:
        if (!cur_->script.empty()) return handed(word);
        return problem({"'", cur_->name, "' takes no operand"});
      case Operands::Files: return add(word, WordIs::File, "file", true);
      case Operands::InsideFiles: return add(word, WordIs::InsideFile, "file", true);
      case Operands::InsidePatterns: return add(word, WordIs::Pattern, "file", true);
      case Operands::Words: return add(word, WordIs::Text, {}, true);
      case Operands::Targets:
        if (word.find('=') != std::string_view::npos) problem({"'", word, "' sets a make variable"});
        target(word);
        return add(word, WordIs::Goal, "goal", true);
      case Operands::Script:
        if (!first) return handed(word);
        return add(word, WordIs::Script, "script", true);
      case Operands::ProjectTool: return project_tool(word);
      case Operands::ManifestScript:
        if (!first) return handed(word);
        return add(word, WordIs::ManifestScript, {}, true);
      case Operands::Handed: return handed(word);
      case Operands::LocalProgram:
        // After the package, or after the .go files that stand for it, the words are the
        // program's.
        if (!first && !(go_files_ && word.size() > 3 && word.ends_with(".go"))) return handed(word);
        go_files_ = word.ends_with(".go");
        return local_package(word);
      case Operands::AddedFiles:
        // git reads its operands as pathspecs: a pattern, a ":" magic or a folder adds whatever
        // matches, untracked secrets included.
        if (word.empty() || word.front() == ':' || word.find_first_of("*?[") != std::string_view::npos) {
          problem({"git add of '", word, "', which is not one plain file of the project"});
        }
        return add(word, WordIs::AddedFile, {}, true);
      case Operands::LocalPackages: return local_package(word);
      case Operands::LocalModules: return add(word, WordIs::Module, {}, true);
      case Operands::Checkout:
        // One word that no "--" marks as a path and that holds no pattern may be a branch; every
        // other word is a path whose changes git throws away.
        if (options_done_ || !first || word.empty() || word == "." || word.front() == ':' ||
            word.find_first_of("*?[") != std::string_view::npos) {
          apply(does::Discards);
          problem({"git checkout of '", word, "' discards its changes"});
          return add(word, WordIs::Text, {}, true);
        }
        return add(word, WordIs::BranchOrPath, {}, true);
      case Operands::Command: return run_command_at(i_);
    }
  }

  void local_package(std::string_view word) {
    if (!local_go_package(word)) return problem({"'", word, "' is not a package of the working folder"});
    std::string_view dir = word;
    if (dir.ends_with("/...")) dir.remove_suffix(4);
    add(dir, WordIs::Package, "package", true);
  }

  // npx's first operand: a tool the project installed. Its words after it are read by its own
  // table; a tool the whitelist has no table for runs unasked only bare.
  void project_tool(std::string_view word) {
    const bool plain_name =
        !word.empty() && word.front() != '.' && word.find_first_of("/@") == std::string_view::npos;
    if (plain_name) {
      add(word, WordIs::ProjectTool, {}, true);
    } else {
      problem({"'", word, "' is not a tool the project installed"});
    }
    if (const CommandSpec* tool = find_project_tool(word)) return enter_table(tool);
    if (i_ + 1 < words_.size()) problem({"the whitelist does not read the words of '", word, "'"});
    rest_handed_ = true;
  }

  void read_word(std::string_view word) {
    if (rest_unknown_) return out_.words.push_back(CommandWord{.text = word, .is = WordIs::Unread});
    if (rest_handed_) return out_.words.push_back(CommandWord{.text = word, .is = WordIs::Handed});
    if (reads_argument_files() && word.starts_with('@')) return argument_file(word);
    if (cur_->syntax == OptionSyntax::Assignments) {
      const auto eq = word.find('=');
      const OptionSpec* option = eq == std::string_view::npos ? nullptr : find_option(word.substr(0, eq));
      if (!option) return unknown_option(word.substr(0, eq));
      return take(*option, word.substr(eq + 1), false);
    }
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
  CommandWords out_;
  const CommandSpec* cur_ = nullptr;
  std::size_t i_ = 0;
  std::size_t operands_ = 0;   // of the current table
  bool done_ = false;          // the rest is a command of its own
  bool entered_ = false;       // a subcommand (or an installed tool's table) was entered
  bool options_done_ = false;  // a "--" was read
  bool alone_ = false;         // an option that is a whole form was read
  bool spared_ = false;        // an option spared the operands the command's effect on them
  bool forced_ = false;
  bool names_only_ = false, contents_ = false;  // git options: names only, or the commits' files
  bool more_targets_ = false;  // the operands are a target option's further targets
  bool go_files_ = false;      // go run's first operand was a .go file
  bool default_replaced_ = false;  // an option named a file read in place of the default ones
  bool rest_handed_ = false;   // the rest belongs to a tool the whitelist does not read
  bool rest_unknown_ = false;  // the form is not known: the rest is only looked up
};

}  // namespace

CommandWords read_command_words(std::span<const std::string> words) { return Reader(words).read(); }

}  // namespace tolvo::tools
