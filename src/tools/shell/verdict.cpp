#include "tools/shell/verdict.hpp"

#include "base/unicode.hpp"
#include "tools/shell/command_words.hpp"
#include "tools/shell/expansion.hpp"
#include "tools/shell/git/git_repository.hpp"
#include "tools/shell/lookup.hpp"
#include "tools/shell/make_goal.hpp"
#include "tools/shell/manifest.hpp"
#include "tools/shell/tool_pattern.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <variant>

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

// Longest pipeline vouched for: everyday lines join a few commands; thousands of stages would
// each start a process unasked.
constexpr std::size_t kMaxVouchedStages = 8;

// Repositories a line's commands stand in, each read once for the whole line however its folder
// is spelt ("-C .", "-C ./", a folder inside it): found as git finds it and kept by its git folder.
class Repositories {
 public:
  explicit Repositories(const ShellSite* site)
      : user_(site ? git_user_config(*site) : GitUserConfig{}), git_defaults_(!site || site->git_defaults) {}

  // The one holding `folder` (absolute). Where the environment points git elsewhere, or past the
  // bounds, a repository that knows nothing: no word is a branch there and a stash may be kept.
  GitRepository& at(const std::filesystem::path& folder) {
    if (!git_defaults_) return unknown_;
    auto known = folders_.find(folder.native());
    if (known == folders_.end()) {
      if (folders_.size() >= kMaxFolders) return unknown_;
      GitLocation where = locate_git_repository(folder);
      if (!where.known) return unknown_;
      std::string key = where.git_dir.native();
      if (!found_.contains(key)) {
        if (found_.size() >= kMaxRepositories) return unknown_;
        found_.emplace(key, GitRepository(std::move(where), user_));
      }
      known = folders_.emplace(folder.native(), std::move(key)).first;
    }
    return found_.at(known->second);
  }

 private:
  static constexpr std::size_t kMaxRepositories = 8;
  // Spellings of folders looked up, each once.
  static constexpr std::size_t kMaxFolders = 64;
  GitUserConfig user_;
  bool git_defaults_;
  std::map<std::string, std::string> folders_;  // a folder as spelt -> its repository's git folder
  std::map<std::string, GitRepository> found_;
  GitRepository unknown_ = GitRepository::unknown();
};

// What the line's look-ups are asked of; all null when only the words are judged.
struct Lookups {
  PathLookup* paths = nullptr;
  std::size_t* goal_look_over_left = nullptr;  // what the line's make goals may still take (make_goal.hpp)
  ManifestScripts* manifest = nullptr;
  Repositories* repositories = nullptr;
  const ShellSite* site = nullptr;
};

// The second step of judging one simple command: each word, in the role the first step gave it
// (command_words.hpp), looked up from the folder the program reads it in. Why it is not vouched
// for, what it does, whether it reads a file a word names.
class CommandJudge {
 public:
  CommandJudge(const CommandWords& form, Lookups lookups, ShellVerdict& verdict)
      : form_(form), paths_(lookups.paths), goal_look_over_left_(lookups.goal_look_over_left),
        manifest_(lookups.manifest), repositories_(lookups.repositories), site_(lookups.site), verdict_(verdict),
        reason_(form.problem), does_(form.does) {}

  Effects effects() const { return does_; }
  bool reads_file() const { return reads_file_; }

  // Why the command is not vouched for; empty when it is.
  std::string judge() {
    // A program moves to all its folders before it reads a file: each folder is read from where
    // the ones before it lead, every other path from where the last one leads.
    for (const auto& word : form_.words) {
      if (word.is != WordIs::Folder) continue;
      inside(word.text, word.what);
      // Past the look-up's bound no later path is judged: the folder need not grow further.
      if (folder_.size() <= kMaxLookedUpBytes) folder_ = here(word.text);
    }
    for (const auto& word : form_.words) judge_word(word);
    finish();
    return std::move(reason_);
  }

 private:
  // Keeps the first reason, its parts joined.
  void refuse(std::initializer_list<std::string_view> why) {
    if (!reason_.empty()) return;
    for (auto part : why) reason_.append(part);
  }

  void judge_word(const CommandWord& word) {
    const std::string_view text = word.text;
    switch (word.is) {
      case WordIs::Text:
      case WordIs::Folder: break;
      case WordIs::File:
        if (word.operand) operand_file(text);
        names_in_revision(text);
        secret(text);
        break;
      case WordIs::InsideFile:
      case WordIs::Script:
      case WordIs::Package: inside(text, word.what); break;
      case WordIs::ProjectFile: project_file(text, word.what); break;
      case WordIs::ProjectTool:
        if (paths_ && !paths_->is_file_inside(here("node_modules/.bin/" + std::string(text)))) {
          refuse({"'", text, "' is not a tool the project installed"});
        }
        break;
      case WordIs::ManifestScript:
        if (!manifest_ || !manifest_->defines(text)) refuse({"'", text, "' is no script of the project's package.json"});
        break;
      case WordIs::AddedFile:
        if (paths_ && !paths_->is_file_inside(here(text))) {
          refuse({"git add of '", text, "', which is not one plain file of the project"});
        }
        secret(text);
        break;
      case WordIs::Module: local_module(text); break;
      case WordIs::BranchOrPath: checkout(text); break;
      case WordIs::ArgumentFile: secret(text); break;
      case WordIs::Pattern: pattern(text, word.what); break;
      case WordIs::Goal: goal(text, word.what); break;
      case WordIs::Overwritten: overwritten(text); break;
      case WordIs::Handed:
      case WordIs::Unread: look_up_any(text); break;
    }
  }

  // An operand a program reads as a file.
  void operand_file(std::string_view text) {
    const CommandSpec& table = *form_.table;
    if (table.compares_paths) diff_paths_.push_back(here(text));
    if (table.recursion_stays_inside) listed_.push_back(here(text));
  }

  // git reads "rev:path" as a file of a commit or of the index (":.env"), and "git log -L" its
  // "range:path" and ":function:path".
  void names_in_revision(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos || !paths_) return;
    if (PathLookup::names_secret(text.substr(first + 1)) || PathLookup::names_secret(text.substr(text.rfind(':') + 1))) {
      verdict_.reaches_secret = true;
      refuse({"'", text, "' names what the read side refuses"});
    }
  }

  void finish() {
    const CommandSpec* table = form_.table;
    if (!table || form_.runs_at) return;
    if (table->recursion_stays_inside && form_.recursive) {
      for (const auto& path : listed_) {
        if (paths_ && !paths_->stays_inside(path)) {
          refuse({"a recursive listing of '", path, "' is not in the working folder"});
        }
      }
    }
    if (!table->script.empty() && !(manifest_ && manifest_->defines(table->script))) {
      refuse({"the project's package.json has no '", table->script, "' script"});
    }
    if (table->compares_paths && paths_ && paths_->compares_folders(diff_paths_)) {
      refuse({"a git diff of paths that are not the repository's compares folders"});
    }
    if (form_.shows == Shows::Contents) stash_contents();
    // The makefile make finds by itself is read as a "-f" one would be.
    if (form_.reads_default_files) {
      for (auto name : table->default_files) inside(name, "makefile");
    }
  }

  // A git command that shows the files of the commits it names must name none of the stash's:
  // "git stash -u" keeps untracked files, secrets among them, in a commit of the stash.
  void stash_contents() {
    auto reads_unnamed = [&](std::initializer_list<std::string_view> why) {
      does_ |= does::ReadsUnnamed;
      refuse(why);
    };
    if (form_.walks_every_ref) reads_unnamed({"a walk over every ref shows the stash's files"});
    for (const auto& word : form_.words) {
      if (!word.revision) continue;
      if (reaches_stash(word.text)) {
        reads_unnamed({"'", word.text, "' reaches the stash's files"});
      } else if (site_ && may_name_object(word.text) && repository().has_stash()) {
        // Where a stash is kept, a hash may be one of its commits, printed by a walk of names.
        reads_unnamed({"'", word.text, "' may name one of the stash's commits"});
      }
    }
  }

  // The folder the command runs in, and the repository git finds there.
  std::filesystem::path run_folder() const { return site_->working_dir / here("."); }
  GitRepository& repository() { return repositories_->at(run_folder()); }

  // The path as the command reaches it: relative to the folder an option moved it to.
  std::string here(std::string_view path) const {
    if (folder_.empty() || path.empty() || path.front() == '/') return std::string(path);
    std::string out = folder_;
    out.push_back('/');
    out.append(path);
    return out;
  }

  // Why a file the command reads is not vouched for: it reaches what the read side refuses, or a
  // bound or gap leaves that open. None when it is clean.
  std::optional<std::string> reaches(std::string_view path) {
    reads_file_ = true;
    if (!paths_ || !paths_->reaches_secret(here(path))) return std::nullopt;
    verdict_.reaches_secret = true;
    if (const auto& why = paths_->not_ruled_out(); !why.empty()) return why;
    return "reaches what the read side refuses";
  }

  void secret(std::string_view path) {
    if (auto why = reaches(path)) refuse({"'", path, "' ", *why});
  }

  void inside(std::string_view path, std::string_view what) {
    if (path == "-" || (paths_ && !paths_->stays_inside(here(path)))) {
      refuse({what, " '", path, "' is not in the working folder"});
    }
    secret(path);
  }

  // A file or folder of the project: one that is there, in the working folder.
  void project_file(std::string_view path, std::string_view what) {
    if (path.empty() || !paths_ || !paths_->exists(here(path)) || !paths_->stays_inside(here(path))) {
      refuse({what, " '", path, "' is no file of the project"});
    }
    secret(path);
  }

  // A file, folder or pattern the program expands itself: the folder it starts in is judged as a
  // path it names, and so is everything it may match there.
  void pattern(std::string_view text, std::string_view what) {
    if (!holds_tool_pattern(text)) return inside(text, what);
    auto read = read_tool_pattern(text);
    if (const auto* why = std::get_if<std::string>(&read)) {
      reads_file_ = true;
      return refuse({what, " '", text, "' ", *why});
    }
    const ToolPattern& pattern = std::get<ToolPattern>(read);
    const std::string start = pattern.start.empty() ? std::string(".") : pattern.start;
    inside(start, what);
    if (!paths_) return;
    const auto unentered =
        form_.enters_all || !form_.table ? std::span<const std::string_view>() : form_.table->unentered;
    if (auto why = paths_->pattern_refusal(here(start), pattern, unentered); !why.empty()) {
      verdict_.reaches_secret = true;
      refuse({what, " '", text, "' ", why});
    }
  }

  // A file make may write: written where it leads, links followed. A ".." or an empty part asks
  // even where the path comes back inside, as a pattern rule's stem keeps it ("show/%:" with
  // "cat $*" reads "../../.netrc" for "show/../../.netrc", "/etc/x" for "show//etc/x"). Then
  // what make reads and writes for it besides (make_goal.hpp): each text a pattern rule may hand
  // its recipe as the stem, and each source make's own rules read, judged as the file it is
  // wherever it is there, without spending the look-up's bounds on the many that are not.
  void goal(std::string_view text, std::string_view what) {
    for (std::size_t from = 0; from <= text.size();) {
      const std::size_t slash = std::min(text.find('/', from), text.size());
      const std::string_view part = text.substr(from, slash - from);
      if (part == ".." || (part.empty() && from > 0 && slash < text.size())) {
        return refuse({what, " '", text, "' climbs where a pattern rule's stem keeps it"});
      }
      from = slash + 1;
    }
    inside(text, what);
    if (!paths_) return;
    const std::size_t cost = goal_look_over(text);
    auto sources = cost <= *goal_look_over_left_ ? builtin_sources(text) : std::nullopt;
    if (!sources) {
      reads_file_ = true;
      verdict_.reaches_secret = true;
      return refuse({what, " '", text, "' leads make to more files than one command line looks over"});
    }
    *goal_look_over_left_ -= cost;
    for (const GoalStem& stem : goal_stems(text)) {
      const std::string_view head = std::string_view(stem.text).substr(0, stem.head);
      if (PathLookup::names_secret(stem.text) || paths_->is_there(here(head))) {
        made_from(text, what, stem.text, "may hand a recipe");
      }
    }
    for (const std::string& source : *sources) {
      if (paths_->is_there(here(source))) made_from(text, what, source, "is built by make's own rules from");
    }
  }

  // A file make reads or writes for a goal: one that is, or leads to, a secret asks, and so does
  // one that leads out of the working folder (a recipe may write its stem). A path that starts at
  // the root is read only: no pattern rule of everyday form ("out/%") hands one to its recipe.
  void made_from(std::string_view goal, std::string_view what, std::string_view path, std::string_view how) {
    if (auto why = reaches(path)) return refuse({what, " '", goal, "' ", how, " '", path, "', which ", *why});
    if (!path.starts_with('/') && !paths_->stays_inside(here(path))) {
      refuse({what, " '", goal, "' ", how, " '", path, "', which leads out of the working folder"});
    }
  }

  // What a command writes over: a device, however the path reaches it, loses what it held; so
  // may a path whose end cannot be told.
  void overwritten(std::string_view text) {
    if (paths_ && paths_->may_be_device(here(text))) {
      does_ |= does::Discards;
      refuse({"'", text, "' is a device, which writing over destroys"});
    }
  }

  // A word of a program that has no table, or handed on to code: whatever in it may be a path
  // (the word, what follows "=", what follows a short option's letter).
  void look_up_any(std::string_view word) {
    secret(word);
    if (auto eq = word.find('='); eq != std::string_view::npos) secret(word.substr(eq + 1));
    if (word.size() > 2 && word[0] == '-' && word[1] != '-') secret(word.substr(2));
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
      return paths_ && paths_->exists(here(path)) && paths_->stays_inside(here(path));
    };
    if (!name || !(there(std::string(first) + ".py") || there(std::string(first)))) {
      refuse({"'", word, "' is no module of the working folder"});
    }
  }

  // git checkout's one word switches to a branch or detaches at a commit only where git
  // resolves it; git takes any other word for a pathspec and throws away the changes of every
  // file it names (a tracked file the user deleted comes back). A name with a suffix git may
  // not follow, "-" and "@{-n}" are vouched for only where the index holds no such path.
  void checkout(std::string_view word) {
    if (site_ && repository().checkout_switches(word, run_folder())) return;
    does_ |= does::Discards;
    refuse({"git checkout of '", word, "' discards its changes"});
  }

  const CommandWords& form_;
  PathLookup* paths_;
  std::size_t* goal_look_over_left_;
  ManifestScripts* manifest_;
  Repositories* repositories_;
  const ShellSite* site_;
  ShellVerdict& verdict_;
  std::string reason_;
  Effects does_;
  bool reads_file_ = false;
  std::string folder_;  // where "-C" moves the command, relative to the working folder; empty: there
  std::vector<std::string> diff_paths_;
  std::vector<std::string> listed_;  // the folders a recursive listing would walk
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
  if (line.commands.size() > kMaxVouchedStages) refuse("the line runs more commands than an everyday pipeline");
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
  Repositories repositories(site);
  std::size_t goal_look_over_left = kMaxGoalLookOver;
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
    const Lookups lookups{lookup ? &*lookup : nullptr, &goal_look_over_left, manifest ? &*manifest : nullptr,
                          &repositories, site};
    for (;;) {
      const CommandWords form = read_command_words(words);
      CommandJudge judge(form, lookups, v);
      if (auto why = judge.judge(); !why.empty()) refuse(std::move(why));
      stage.does |= judge.effects();
      stage.reads_file = stage.reads_file || judge.reads_file();
      unsure = unsure || form.unsure;
      if (!form.runs_at) break;
      words = words.subspan(*form.runs_at);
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
