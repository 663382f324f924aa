/*
 * Holds constant tables that describe command lines: which options a program knows, what value an
 * option takes, what its operands are and which effects follow. The tables nest, and control goes
 * down them: a row for a program names its option table and often a table of subcommands, a
 * subcommand names its own options, and some cargo rows point to a further spec for the words
 * after "--". Rows with vouched = false record what a command does without vouching for it. The
 * lookups at the end return pointers into the tables, or null when no row fits. The tables have
 * static storage and never change, so those pointers stay valid.
 */
#include "tools/shell/programs.hpp"

#include "base/ascii.hpp"

#include <algorithm>

namespace tolvo::tools {
namespace {

using T = Takes;
using O = OptionSpec;
using C = CommandSpec;
namespace D = does;

// ---- git: an allow-list of subcommands; what is not here asks ("remote -v" among them: a remote's
// address may carry a token). The repository's own configuration (hooks, pager, textconv,
// fsmonitor) is trusted as the repository is.

constexpr O kGitGlobal[] = {
    {"-C", T::Folder}, {"--no-pager"}, {"-P"},
    {"--version", T::Nothing, 0, true}, {"--help", T::Nothing, 0, true},
    {"-c", T::Value, D::RunsCode}, {"--config-env", T::Value, D::RunsCode},
    {"--exec-path", T::JoinedValue, D::RunsCode},  // alone it only prints the folder
    {"--git-dir", T::Value, D::ReadsUnnamed}, {"--work-tree", T::Value, D::ReadsUnnamed},
};
// Git reads the modes of "-u", "--porcelain" and "--ignored" only when they are joined to the
// option. In "git status -uno" the mode is "no", but in "git status -u no" the word "no" is a
// path. JoinedValue keeps that next word among the operands, where it is judged as a file.
constexpr O kGitStatus[] = {
    {"-s"}, {"--short"}, {"-b"}, {"--branch"}, {"--porcelain", T::JoinedValue}, {"--long"}, {"-v"}, {"--verbose"},
    {"-u", T::JoinedValue}, {"--untracked-files", T::JoinedValue}, {"--ignored", T::JoinedValue},
    {"--show-stash"}, {"-z"}, {"--ahead-behind"}, {"--no-ahead-behind"},
};
// Options of the commands that show commits and their differences. "-U", "--unified", "--stat",
// "--abbrev" take a value only when it is joined: "git diff -U a b" compares the paths a and b.
// The patch options show the commits' files; the summaries their names only.
#define TOLVO_GIT_DIFF_OPTIONS                                                                                  \
  {.name = "-p", .walk = Walk::Contents}, {.name = "-u", .walk = Walk::Contents},                              \
      {.name = "--patch", .walk = Walk::Contents}, {.name = "-s", .walk = Walk::Names},                         \
      {.name = "--no-patch", .walk = Walk::Names}, {.name = "--stat", .takes = T::JoinedValue, .walk = Walk::Names}, \
      {.name = "--shortstat", .walk = Walk::Names}, {.name = "--numstat", .walk = Walk::Names},                 \
      {.name = "--name-only", .walk = Walk::Names}, {.name = "--name-status", .walk = Walk::Names},             \
      {.name = "--summary", .walk = Walk::Names}, {.name = "-U", .takes = T::JoinedValue, .walk = Walk::Contents}, \
      {.name = "--unified", .takes = T::JoinedValue, .walk = Walk::Contents}, {"-w"}, {"--ignore-all-space"},   \
      {"-b"}, {"--ignore-space-change"}, {.name = "--word-diff", .takes = T::JoinedValue, .walk = Walk::Contents}, \
      {"--color", T::JoinedValue}, {"--no-color"}, {"-R"}, {"--diff-filter", T::Value},                         \
      {"--abbrev", T::JoinedValue}, {"--output", T::Value, D::WritesElsewhere},                                 \
      {"--ext-diff", T::Nothing, D::RunsCode}
// "--format" and "--pretty" take their value only joined; "--date", "--since" and the like take
// the next word. "-S", "-G" and "-L" search or show the commits' files.
constexpr O kGitLog[] = {
    TOLVO_GIT_DIFF_OPTIONS, {"--oneline"}, {"-n", T::Value}, {"--max-count", T::Value}, {"--skip", T::Value},
    {"--graph"}, {.name = "--all", .walk = Walk::EveryRef}, {.name = "--reflog", .walk = Walk::EveryRef},
    {.name = "-g", .walk = Walk::EveryRef}, {.name = "--walk-reflogs", .walk = Walk::EveryRef},
    {"--decorate", T::JoinedValue}, {"--no-decorate"}, {"--format", T::JoinedValue},
    {"--pretty", T::JoinedValue}, {"--since", T::Value}, {"--after", T::Value}, {"--until", T::Value},
    {"--before", T::Value}, {"--author", T::Value}, {"--committer", T::Value}, {"--grep", T::Value}, {"-i"},
    {"--follow"}, {"--reverse"}, {"--no-merges"}, {"--merges"}, {"--first-parent"}, {"--abbrev-commit"},
    {"--date", T::Value}, {.name = "-S", .takes = T::Value, .walk = Walk::Contents},
    {.name = "-G", .takes = T::Value, .walk = Walk::Contents}, {.name = "-L", .takes = T::File, .walk = Walk::Contents},
    {"--topo-order"}, {"--relative-date"}, {"--left-right"}, {"--boundary"},
};
// The shared options come first, then those of diff alone. "--quiet" prints no differences, so it
// is marked Names although the row for diff starts from Contents. "--no-index" compares two paths
// as plain files, tracked or not, hence ReadsUnnamed. "--cached" and "--staged" are two spellings
// of one option, so a change to one belongs in the other.
constexpr O kGitDiff[] = {TOLVO_GIT_DIFF_OPTIONS, {"--cached"}, {"--staged"}, {"--check"}, {"--exit-code"},
                          {.name = "--quiet", .walk = Walk::Names}, {"--no-index", T::Nothing, D::ReadsUnnamed}};
// The row for show starts from Contents, and the shared summary options bring it down to names:
// "git show --stat" lists files, "git show" prints the patch. This is the last table built from
// the macro, which is why it can be undefined right after; a new table that needs it must stand
// above that point.
constexpr O kGitShow[] = {TOLVO_GIT_DIFF_OPTIONS, {"--oneline"}, {"--format", T::JoinedValue},
                          {"--pretty", T::JoinedValue}, {"--abbrev-commit"}, {"--date", T::Value}};
#undef TOLVO_GIT_DIFF_OPTIONS
// "-L" is a plain Value here but a File in the log table, because the two ranges differ. Blame
// takes "-L 10,20" with the file as a separate operand, while log takes "-L 10,20:src/a.c", with
// the path inside the value.
constexpr O kGitBlame[] = {{"-L", T::Value}, {"-w"}, {"-e"}, {"-s"}, {"-l"}, {"-t"}, {"--porcelain"},
                           {"--line-porcelain"}, {"--date", T::Value}, {"--color-lines"}};
// An option that takes the next word must say so, or the word would be judged as a path: in "git
// grep -A 3 -e key src" the words "3" and "key" are values and "src" is the operand. "-C" is a
// number of context lines here, unlike the global "-C", which is a folder. "--untracked" and
// "--no-index" widen the search to files git does not track, hence ReadsUnnamed. "-O" hands the
// matching files to a pager, which is a program, hence RunsCode, and its value is joined, as in
// "-Oless".
constexpr O kGitGrep[] = {
    {"-n"}, {"--line-number"}, {"-i"}, {"--ignore-case"}, {"-w"}, {"--word-regexp"}, {"-l"},
    {"--files-with-matches"}, {"-L"}, {"--files-without-match"}, {"-c"}, {"--count"}, {"-e", T::Value},
    {"-E"}, {"--extended-regexp"}, {"-F"}, {"--fixed-strings"}, {"-G"}, {"--basic-regexp"}, {"-P"},
    {"--perl-regexp"}, {"-h"}, {"-H"}, {"--cached"}, {"-v"}, {"--invert-match"}, {"-I"}, {"-a"}, {"--text"},
    {"-A", T::Value}, {"-B", T::Value}, {"-C", T::Value}, {"--context", T::Value}, {"-o"}, {"--only-matching"},
    {"-q"}, {"--quiet"}, {"--full-name"}, {"--heading"}, {"--break"}, {"-p"}, {"--show-function"}, {"-W"},
    {"--function-context"}, {"--and"}, {"--or"}, {"--not"}, {"--all-match"}, {"--max-depth", T::Value},
    {"--untracked", T::Nothing, D::ReadsUnnamed}, {"--no-index", T::Nothing, D::ReadsUnnamed},
    {"-O", T::JoinedValue, D::RunsCode}, {"--open-files-in-pager", T::JoinedValue, D::RunsCode},
};
// "--contains", "--merged", "--no-merged" and "--points-at" take the next word unless they come
// last; any of them makes branch and tag list.
constexpr O kGitBranch[] = {
    {"-a"}, {"--all"}, {"-r"}, {"--remotes"}, {"-v"}, {"--verbose"}, {"--show-current"},
    {"-l", T::Nothing, 0, false, true}, {"--list", T::Nothing, 0, false, true},
    {"--merged", T::OptionalValue, 0, false, true}, {"--no-merged", T::OptionalValue, 0, false, true},
    {"--contains", T::OptionalValue, 0, false, true}, {"--sort", T::Value}, {"--format", T::Value},
    {"--color", T::JoinedValue}, {"--no-color"},
    {"-D", T::Nothing, D::Discards}, {"-d", T::Nothing, D::ChangesRefs}, {"--delete", T::Nothing, D::ChangesRefs},
    {"-m", T::Nothing, D::ChangesRefs}, {"-M", T::Nothing, D::ChangesRefs}, {"--move", T::Nothing, D::ChangesRefs},
    {"-c", T::Nothing, D::ChangesRefs}, {"-C", T::Nothing, D::ChangesRefs}, {"--copy", T::Nothing, D::ChangesRefs},
    {"-f", T::Nothing, D::ChangesRefs}, {"--force", T::Nothing, D::ChangesRefs},
    {"-u", T::Value, D::ChangesRefs}, {"--set-upstream-to", T::Value, D::ChangesRefs},
    {"--unset-upstream", T::Nothing, D::ChangesRefs}, {"--edit-description", T::Nothing, D::RunsCode},
};
// The row for tag says that operands change something, since "git tag v1" makes a tag. With a
// listing option the same word is a pattern or a commit to look for, as in "git tag -l v1".
// Deleting touches the ref and no file, so it is ChangesRefs. "-a", "-s" and "-m", which make
// signed or annotated tags, are not listed and so ask.
constexpr O kGitTag[] = {{"-l", T::Nothing, 0, false, true}, {"--list", T::Nothing, 0, false, true},
                         {"--sort", T::Value}, {"--contains", T::OptionalValue, 0, false, true},
                         {"--points-at", T::OptionalValue, 0, false, true},
                         {"-d", T::Nothing, D::ChangesRefs}, {"--delete", T::Nothing, D::ChangesRefs}};
// "git stash list" hands its options to "git log", so these few are log options. "--date" takes
// the next word, as it does in the log table.
constexpr O kGitStashList[] = {{"--oneline"}, {"--stat"}, {"-p"}, {"--patch"}, {"--date", T::Value}};
// "-u" would show untracked files, secrets among them: not listed, so it asks.
constexpr O kGitStashShow[] = {{"-p"}, {"--patch"}, {"--stat"}, {"--name-only"}, {"--name-status"}};
// The two vouched rows only read: "list" prints the stashes and "show" prints one, named by a word
// such as "stash@{1}", which is why its operands are Words and not Files. "drop" and "clear" are
// Discards because the stashed changes exist nowhere else in the work tree. The others move
// changes into or out of the tree. A bare "git stash" has no row here; its effect is bare_does on
// the stash row and equals that of "push".
constexpr C kGitStash[] = {
    {.name = "list", .options = kGitStashList},
    {.name = "show", .options = kGitStashShow, .operands = Operands::Words},
    {.name = "drop", .operands = Operands::Words, .vouched = false, .does = D::Discards},
    {.name = "clear", .vouched = false, .does = D::Discards},
    {.name = "push", .vouched = false, .does = D::ChangesTree},
    {.name = "save", .vouched = false, .does = D::ChangesTree},
    {.name = "pop", .vouched = false, .does = D::ChangesTree},
    {.name = "apply", .vouched = false, .does = D::ChangesTree},
    {.name = "branch", .vouched = false, .does = D::ChangesTree},
};
// "-A" and "-f" add untracked and ignored files, secrets among them.
constexpr O kGitAdd[] = {{"-u"}, {"--update"}, {"-v"}, {"--verbose"}, {"-n"}, {"--dry-run"},
                         {"-A", T::Nothing, D::ReadsUnnamed}, {"--all", T::Nothing, D::ReadsUnnamed},
                         {"-f", T::Nothing, D::ReadsUnnamed}, {"--force", T::Nothing, D::ReadsUnnamed}};
// "-m" must take the next word: in "git commit -m fix src/a.c" the message is "fix" and "src/a.c"
// is the operand. "-F" is a File because git reads it and its text becomes part of the commit.
// "-a" stages changes to tracked files alone, so unlike "-A" of "git add" it carries no
// ReadsUnnamed.
constexpr O kGitCommit[] = {
    {"-m", T::Value}, {"--message", T::Value}, {"-a"}, {"--all"}, {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"},
    {"--allow-empty"}, {"--allow-empty-message"}, {"-s"}, {"--signoff"}, {"--amend"}, {"--no-edit"},
    {"-F", T::File}, {"--file", T::File}, {"-n"}, {"--no-verify"}, {"--author", T::Value}, {"--date", T::Value},
    {"--dry-run"}, {"--short"}, {"--porcelain"}, {"--no-status"},
};
// "-c" makes a new branch and git refuses when the name is taken, so it has no effect of its own.
// "-C" resets an existing branch to another commit, hence ChangesRefs. Both take the new name as a
// value: in "git switch -c topic main" the one operand is "main". The forcing options drop local
// edits, which a plain switch refuses to do.
constexpr O kGitSwitch[] = {{"-c", T::Value}, {"--create", T::Value}, {"-d"}, {"--detach"}, {"-q"}, {"--quiet"},
                            {"--no-guess"}, {"-C", T::Value, D::ChangesRefs},
                            {"--force-create", T::Value, D::ChangesRefs}, {"-f", T::Nothing, D::Discards},
                            {"--force", T::Nothing, D::Discards}, {"--discard-changes", T::Nothing, D::Discards}};
// A word a ref names switches to it as "switch" does (git refuses to overwrite changes); any other
// word is a path, and it, "--" or "-f" throw changes away.
constexpr O kGitCheckout[] = {
    {"-b", T::Value}, {"-q"}, {"--quiet"}, {"-d"}, {"--detach"}, {"-f", T::Nothing, D::Discards},
    {"--force", T::Nothing, D::Discards},
    // They restore the paths they name, or those the file lists, over their unsaved edits.
    {"--pathspec-from-file", T::File, D::Discards}, {"--pathspec-file-nul", T::Nothing, D::Discards},
    {"--ours", T::Nothing, D::Discards}, {"--theirs", T::Nothing, D::Discards}, {"-m", T::Nothing, D::Discards},
    {"--merge", T::Nothing, D::Discards}, {"--conflict", T::Value, D::Discards}};
// "--hard" overwrites the index and the files, so it adds Discards to the row's ChangesTree.
// "--soft" and "--mixed" leave the files as they are and add nothing. The row is not vouched, so
// these entries serve to tell a destructive reset from a mild one.
constexpr O kGitReset[] = {{"--hard", T::Nothing, D::Discards}, {"--soft"}, {"--mixed"}, {"-q"}};
// The length for "--short" counts only when joined, as in "--short=8". In "git rev-parse --short
// HEAD" the word "HEAD" is the revision, and an entry that took the next word would swallow it.
constexpr O kGitRevParse[] = {{"--show-toplevel"}, {"--abbrev-ref"}, {"--short", T::JoinedValue}, {"--git-dir"},
                              {"--is-inside-work-tree"}, {"--verify"}, {"-q"}, {"--symbolic-full-name"},
                              {"--show-prefix"}, {"--show-cdup"}};
// The command prints names, modes and object ids but no file contents, so even "-o", which lists
// untracked files, carries no effect here. None of these options takes a value, so the words left
// over are paths.
constexpr O kGitLsFiles[] = {{"-c"}, {"--cached"}, {"-m"}, {"--modified"}, {"-o"}, {"--others"},
                             {"--exclude-standard"}, {"-d"}, {"--deleted"}, {"-s"}, {"--stage"}, {"-z"},
                             {"--full-name"}, {"--error-unmatch"}};
// "--abbrev" and "--dirty" both work with or without a value, and the value must be joined:
// "--abbrev=0", "--dirty=-mod". A separate word after them is a commit and stays an operand.
constexpr O kGitDescribe[] = {{"--tags"}, {"--always"}, {"--abbrev", T::JoinedValue}, {"--dirty", T::JoinedValue},
                              {"--long"}};
// Three flags, each in a short and a long spelling, and none takes a value. What is left over is a
// revision or a range such as "v1..v2", which is why the row reads its operands as Words and not
// as files.
constexpr O kGitShortlog[] = {{"-s"}, {"-n"}, {"-e"}, {"--summary"}, {"--numbered"}, {"--email"}};
// The command prints commit ids or, with "--is-ancestor", answers through its exit status; it
// moves no ref. None of the options takes a value, so in "git merge-base --is-ancestor a b" both
// "a" and "b" are commits.
constexpr O kGitMergeBase[] = {{"-a"}, {"--all"}, {"--octopus"}, {"--independent"}, {"--is-ancestor"},
                               {"--fork-point"}};
// "--staged" alone only takes paths out of the index, as "git add" puts them in: the working
// tree keeps every change. Without it, or with "--worktree", the changes are thrown away.
constexpr O kGitRestore[] = {{"-S", T::Nothing, 0, false, true}, {"--staged", T::Nothing, 0, false, true},
                             {"-q"}, {"--quiet"}, {"-W", T::Nothing, D::Discards},
                             {"--worktree", T::Nothing, D::Discards}};
// The rows down to "tag" can be vouched for, except in what their options or subcommands say
// otherwise; from "clean" on the rows only tell effects. `shows` is what a command prints by
// default, and an option's walk mark can move it: "git log" shows names, "git log -p" contents.
// `with_operands` covers commands that change character when given words: "git branch" lists, "git
// branch topic" creates. For restore it is Discards, as "git restore a.c" drops the edits in that
// file. Checkout and restore count an unknown option as Discards, since both can overwrite unsaved
// work.
constexpr C kGitCommands[] = {
    {.name = "status", .options = kGitStatus, .operands = Operands::Files},
    {.name = "log", .options = kGitLog, .operands = Operands::Files, .numeric_options = true, .shows = Shows::Names},
    {.name = "diff", .options = kGitDiff, .operands = Operands::Files, .compares_paths = true, .shows = Shows::Contents},
    {.name = "show", .options = kGitShow, .operands = Operands::Files, .numeric_options = true,
     .shows = Shows::Contents},
    {.name = "blame", .options = kGitBlame, .operands = Operands::Files, .shows = Shows::Contents},
    {.name = "grep", .options = kGitGrep, .operands = Operands::Files, .shows = Shows::Contents},
    // A branch or tag made at a commit lets a later command show it under that name.
    {.name = "branch", .options = kGitBranch, .operands = Operands::Words, .with_operands = D::ChangesTree,
     .shows = Shows::Contents},
    {.name = "stash", .subcommands = kGitStash, .bare_does = D::ChangesTree, .bare = false},
    {.name = "add", .options = kGitAdd, .operands = Operands::AddedFiles, .does = D::ChangesTree},
    {.name = "commit", .options = kGitCommit, .operands = Operands::Files, .does = D::ChangesTree},
    {.name = "switch", .options = kGitSwitch, .operands = Operands::Words, .does = D::ChangesTree,
     .shows = Shows::Contents},
    {.name = "checkout", .options = kGitCheckout, .operands = Operands::Checkout, .does = D::ChangesTree,
     .shows = Shows::Contents, .unknown_options_do = D::Discards},
    {.name = "restore", .options = kGitRestore, .operands = Operands::Files, .does = D::ChangesTree,
     .with_operands = D::Discards, .bare = false, .unknown_options_do = D::Discards},
    {.name = "rev-parse", .options = kGitRevParse, .operands = Operands::Words, .shows = Shows::Names},
    {.name = "merge-base", .options = kGitMergeBase, .operands = Operands::Words, .shows = Shows::Names},
    {.name = "ls-files", .options = kGitLsFiles, .operands = Operands::Files},
    {.name = "describe", .options = kGitDescribe, .operands = Operands::Words, .shows = Shows::Names},
    {.name = "shortlog", .options = kGitShortlog, .operands = Operands::Words, .numeric_options = true,
     .shows = Shows::Names},
    {.name = "tag", .options = kGitTag, .operands = Operands::Words, .with_operands = D::ChangesTree,
     .shows = Shows::Contents},
    // Known only for what they do.
    {.name = "clean", .vouched = false, .does = D::Discards},
    {.name = "reset", .options = kGitReset, .operands = Operands::Words, .vouched = false, .does = D::ChangesTree},
    {.name = "rm", .vouched = false, .does = D::ChangesTree},
    {.name = "mv", .vouched = false, .does = D::ChangesTree},
    {.name = "apply", .vouched = false, .does = D::ChangesTree},
    {.name = "am", .vouched = false, .does = D::ChangesTree},
    {.name = "cherry-pick", .vouched = false, .does = D::ChangesTree},
    {.name = "revert", .vouched = false, .does = D::ChangesTree},
    {.name = "merge", .vouched = false, .does = D::ChangesTree},
    {.name = "rebase", .vouched = false, .does = D::ChangesTree},
    {.name = "init", .vouched = false, .does = D::ChangesTree | D::WritesElsewhere},
    {.name = "worktree", .vouched = false, .does = D::ChangesTree | D::WritesElsewhere},
    {.name = "format-patch", .vouched = false, .does = D::ChangesTree | D::WritesElsewhere},
    {.name = "fetch", .vouched = false, .does = D::ChangesTree | D::Network},
    {.name = "pull", .vouched = false, .does = D::ChangesTree | D::Network},
    {.name = "clone", .vouched = false, .does = D::WritesElsewhere | D::Network},
    {.name = "push", .vouched = false, .does = D::WritesElsewhere | D::Network},
};

// ---- The JavaScript tools: the project's manifest and the scripts and tools it names. A script
// runs unasked only as the manifest has it: words after its name reach its programs ("npm test --
// .env" hands node a file to read, "npm run env" is npm's own when the manifest has no "env" or
// an empty one).

constexpr O kNpmGlobal[] = {{"--version", T::Nothing, 0, true}, {"-v", T::Nothing, 0, true}, {"-s"}, {"--silent"}};
// Shared by the rows for test, start and run and their aliases. None of these flags takes a value,
// so in "npm run --silent build" the first word left over, "build", is the script name.
// "--if-present" makes npm succeed quietly when the script is missing.
constexpr O kNpmRun[] = {{"--if-present"}, {"-s"}, {"--silent"}};
// These flags take no value and carry no effects, because kInstalls already sits on the rows that
// use the table. For that reason "--ignore-scripts" does not lower the verdict: the row still says
// RunsCode. An option that takes a value would have to be marked so when added.
constexpr O kNpmInstall[] = {{"--no-audit"}, {"--no-fund"}, {"--silent"}, {"--prefer-offline"},
                             {"--ignore-scripts"}, {"--no-save"}};
// "--depth" takes the next word: in "npm ls --depth 0 react" the "0" is the depth and "react" the
// package asked about. The command reads the installed tree, and its rows carry no effects.
constexpr O kNpmList[] = {{"--depth", T::Value}, {"--all"}, {"--json"}};
// Installs run the packages' own install scripts.
constexpr Effects kInstalls = D::ChangesTree | D::Network | D::RunsCode;
// Rows with `script` stand for one fixed entry of the manifest, so "npm test" and its alias "npm
// t" both mean the script "test". The run rows take the name from the command line instead,
// through Operands::ManifestScript. All of these carry RunsCode, since a script is a shell
// command. An alias repeats the fields of its full name, so the two must be changed together.
constexpr C kNpmCommands[] = {
    {.name = "test", .options = kNpmRun, .does = D::RunsCode, .script = "test"},
    {.name = "t", .options = kNpmRun, .does = D::RunsCode, .script = "test"},
    {.name = "start", .options = kNpmRun, .does = D::RunsCode, .script = "start"},
    {.name = "run", .options = kNpmRun, .operands = Operands::ManifestScript, .does = D::RunsCode},
    {.name = "run-script", .options = kNpmRun, .operands = Operands::ManifestScript, .does = D::RunsCode},
    {.name = "install", .options = kNpmInstall, .does = kInstalls},
    {.name = "i", .options = kNpmInstall, .does = kInstalls},
    {.name = "ci", .options = kNpmInstall, .does = kInstalls},
    {.name = "ls", .options = kNpmList, .operands = Operands::Words},
    {.name = "list", .options = kNpmList, .operands = Operands::Words},
};
// Both the yarn and the pnpm row use this table, so a row added here holds for both programs. No
// options are listed, so "yarn install --frozen-lockfile" asks. The bare command differs and is
// therefore kept on the program rows: "yarn" alone installs, "pnpm" alone does not.
constexpr C kYarnCommands[] = {
    {.name = "test", .does = D::RunsCode, .script = "test"},
    {.name = "run", .operands = Operands::ManifestScript, .does = D::RunsCode},
    {.name = "install", .does = kInstalls},
};

// The tools a project installs (node_modules/.bin) that the whitelist reads the words of. Their
// configuration files are code; a plug-in, reporter or module they load by name is not vouched.

constexpr std::string_view kNodeReporters[] = {"spec", "tap", "dot", "junit", "lcov"};
// Serves both the "jest" program row and the one among the project tools, so a change reaches
// "jest" and "npx jest" alike. "-w" is the number of workers here and takes the next word, unlike
// in vitest and mocha, where it means watch. Options such as "--transform", "--resolver" or
// "--testRunner" look like plain strings, but jest loads the module they name, hence RunsCode.
// "--outputFile" may point to any path, hence WritesElsewhere, while "-u" rewrites the snapshots
// kept in the project.
constexpr O kJest[] = {
    {"--ci"}, {"--coverage"}, {"-t", T::Value}, {"--testNamePattern", T::Value}, {"--runInBand"}, {"-i"},
    {"--verbose"}, {"--silent"}, {"--bail", T::JoinedValue}, {"--passWithNoTests"}, {"--watch"}, {"--watchAll"},
    {"--listTests"}, {"-o"}, {"--onlyChanged"}, {"--json"}, {"--maxWorkers", T::Value}, {"-w", T::Value},
    {"--testTimeout", T::Value}, {"--detectOpenHandles"}, {"--forceExit"}, {"--no-cache"}, {"--colors"},
    {"--testPathPattern", T::Value}, {"--testPathIgnorePatterns", T::Value}, {"--selectProjects", T::Value},
    {"--shard", T::Value}, {"--logHeapUsage"}, {"--showConfig"}, {"--errorOnDeprecated"}, {"--noStackTrace"},
    {"--findRelatedTests"}, {"--runTestsByPath"}, {"--rootDir", T::InsideFile},
    {"--version", T::Nothing, 0, true}, {"-v", T::Nothing, 0, true}, {"--help", T::Nothing, 0, true},
    {"-h", T::Nothing, 0, true},
    // A configuration is a file of the project, or JSON that may name any module to run.
    {"-c", T::ProjectFile}, {"--config", T::ProjectFile},
    {"-u", T::Nothing, D::ChangesTree}, {"--updateSnapshot", T::Nothing, D::ChangesTree},
    {"--outputFile", T::Value, D::WritesElsewhere}, {"--reporters", T::Value, D::RunsCode},
    {"--testRunner", T::Value, D::RunsCode}, {"--testEnvironment", T::Value, D::RunsCode},
    {"--env", T::Value, D::RunsCode}, {"--transform", T::Value, D::RunsCode},
    {"--globalSetup", T::Value, D::RunsCode}, {"--globalTeardown", T::Value, D::RunsCode},
    {"--setupFiles", T::Value, D::RunsCode}, {"--setupFilesAfterEnv", T::Value, D::RunsCode},
    {"--resolver", T::Value, D::RunsCode}, {"--testSequencer", T::Value, D::RunsCode},
};
// The row that uses this table already says ChangesTree, because tsc writes its output next to the
// sources by default; "--noEmit" does not take that back. The output options are InsideFile, as
// they choose where those files go. "-t" and "-m" must take the next word: in "tsc -t es2020
// src/a.ts" only "src/a.ts" is a source file.
constexpr O kTsc[] = {
    {"-p", T::ProjectFile}, {"--project", T::ProjectFile}, {"-b"}, {"--build"}, {"--noEmit"}, {"--pretty"},
    {"-w"}, {"--watch"}, {"--strict"}, {"--listFiles"}, {"--listEmittedFiles"}, {"--explainFiles"},
    {"--showConfig"}, {"--incremental"}, {"--skipLibCheck"}, {"--noEmitOnError"}, {"-d"}, {"--declaration"},
    {"--sourceMap"}, {"--diagnostics"}, {"--extendedDiagnostics"}, {"--traceResolution"},
    {"-t", T::Value}, {"--target", T::Value}, {"-m", T::Value}, {"--module", T::Value},
    {"--outDir", T::InsideFile}, {"--rootDir", T::InsideFile}, {"--outFile", T::InsideFile},
    {"-v", T::Nothing, 0, true}, {"--version", T::Nothing, 0, true}, {"-h", T::Nothing, 0, true},
    {"--help", T::Nothing, 0, true},
};
// eslint loads a formatter it does not know by name as a package or a file, and that is code. Both
// "-f" and "--format" are held to these names: "-f json" is in the list, "-f ./mine.js" is not.
constexpr std::string_view kEslintFormats[] = {"stylish", "json", "json-with-metadata", "compact", "unix",
                                               "visualstudio", "checkstyle", "junit", "tap"};
// "--fix-dry-run" works out the fixes without saving them and has no effect, while "--fix"
// rewrites the sources. The path options differ by what is done with the path: "--ignore-path" and
// "--print-config" read it (File), "--cache-location" writes it (InsideFile), "-c" loads it as
// configuration (ProjectFile). "-o" is marked WritesElsewhere instead of being held to the
// project. "--plugin" and "--parser" name modules that eslint loads, hence RunsCode.
constexpr O kEslint[] = {
    {"-c", T::ProjectFile}, {"--config", T::ProjectFile}, {"--fix-dry-run"}, {"--fix-type", T::Value},
    {"--ext", T::Value}, {"--cache"}, {"--cache-location", T::InsideFile}, {.name = "--no-ignore", .enters_all = true},
    {"--ignore-path", T::File}, {"--ignore-pattern", T::Value}, {"--quiet"}, {"--max-warnings", T::Value},
    {"--color"}, {"--no-color"}, {"--no-eslintrc"}, {"--no-config-lookup"}, {"--report-unused-disable-directives"},
    {"--no-inline-config"}, {"--no-error-on-unmatched-pattern"}, {"--pass-on-no-patterns"}, {"--no-warn-ignored"},
    {"--debug"}, {"--print-config", T::File}, {"--rulesdir", T::InsideFile},
    {"-f", T::Named, 0, false, false, kEslintFormats}, {"--format", T::Named, 0, false, false, kEslintFormats},
    {"-h", T::Nothing, 0, true}, {"--help", T::Nothing, 0, true}, {"-v", T::Nothing, 0, true},
    {"--version", T::Nothing, 0, true}, {"--env-info", T::Nothing, 0, true},
    {"--fix", T::Nothing, D::ChangesTree}, {"-o", T::Value, D::WritesElsewhere},
    {"--output-file", T::Value, D::WritesElsewhere}, {"--plugin", T::Value, D::RunsCode},
    {"--parser", T::Value, D::RunsCode}, {"--resolve-plugins-relative-to", T::Value, D::RunsCode},
    {"--init", T::Nothing, D::ChangesTree | D::RunsCode},
};
// The names "--parser" may take. They select parsing code by name, so "--parser babel" is in the
// list while a path such as "./p.js" is not and would point to code of someone's choosing.
constexpr std::string_view kPrettierParsers[] = {
    "babel", "babel-flow", "babel-ts", "flow", "typescript", "espree", "meriyah", "acorn", "css", "less", "scss",
    "json", "json5", "jsonc", "json-stringify", "graphql", "markdown", "mdx", "vue", "yaml", "glimmer", "html",
    "angular", "lwc"};
// Short options mean other things here than in the neighbouring tables: "-c" is "--check" and
// takes no value, and "-u" is "--ignore-unknown", not an update. Reading "-c" as a configuration
// would swallow the first file of "prettier -c src/a.js". Without "-w" or "--write" prettier
// prints the result or a report, so those two alone carry ChangesTree. "--stdin-filepath" is a
// Value because the path tells prettier how to treat its standard input, whose text is what gets
// formatted.
constexpr O kPrettier[] = {
    {"-c"}, {"--check"}, {"-l"}, {"--list-different"}, {"--config", T::ProjectFile}, {"--no-config"},
    {"--ignore-path", T::File}, {"--parser", T::Named, 0, false, false, kPrettierParsers}, {"--log-level", T::Value},
    {"--no-editorconfig"}, {"--cache"}, {"--cache-location", T::InsideFile}, {"--cache-strategy", T::Value}, {"-u"},
    {"--ignore-unknown"}, {"--no-error-on-unmatched-pattern"}, {"--no-color"}, {"--find-config-path", T::File},
    {"--file-info", T::File}, {"--stdin-filepath", T::Value}, {"--tab-width", T::Value}, {"--use-tabs"},
    {"--single-quote"}, {"--print-width", T::Value}, {"--no-semi"}, {"--trailing-comma", T::Value},
    {"--end-of-line", T::Value},
    {"-v", T::Nothing, 0, true}, {"--version", T::Nothing, 0, true}, {"-h", T::Nothing, 0, true},
    {"--help", T::Nothing, 0, true},
    {"-w", T::Nothing, D::ChangesTree}, {"--write", T::Nothing, D::ChangesTree},
    {"--plugin", T::Value, D::RunsCode},
};
// Reporters that write files of their own ("html", "blob") are not among the names.
constexpr std::string_view kVitestReporters[] = {"default", "basic", "verbose", "dot", "json", "tap", "tap-flat",
                                                 "junit", "hanging-process", "github-actions", "tree"};
// Used by the vitest row and by its vouched subcommands, so "vitest -t name" and "vitest run -t
// name" are read alike. The options that move the root or the test folder are InsideFile, since
// vitest runs the tests it finds there. "--inspect", "--api" and "--ui" open a port, hence
// Network. "--environment" names a package that vitest loads, hence RunsCode, and "-u" rewrites
// snapshots, hence ChangesTree.
constexpr O kVitest[] = {
    {"-c", T::ProjectFile}, {"--config", T::ProjectFile}, {"-r", T::InsideFile}, {"--root", T::InsideFile},
    {"--dir", T::InsideFile}, {"-t", T::Value}, {"--testNamePattern", T::Value},
    {"--reporter", T::Named, 0, false, false, kVitestReporters}, {"--run"}, {"-w"}, {"--watch"}, {"--silent"},
    {"--passWithNoTests"}, {"--bail", T::Value}, {"--retry", T::Value}, {"--no-color"}, {"--allowOnly"},
    {"--shard", T::Value}, {"--project", T::Value}, {"--globals"}, {"--coverage"}, {"--maxWorkers", T::Value},
    {"--minWorkers", T::Value}, {"--testTimeout", T::Value}, {"--hookTimeout", T::Value},
    {"--no-file-parallelism"}, {"--isolate"}, {"--no-isolate"}, {"--logHeapUsage"}, {"--hideSkippedTests"},
    {"--expandSnapshotDiff"},
    {"-v", T::Nothing, 0, true}, {"--version", T::Nothing, 0, true}, {"-h", T::Nothing, 0, true},
    {"--help", T::Nothing, 0, true},
    {"-u", T::Nothing, D::ChangesTree}, {"--update", T::Nothing, D::ChangesTree},
    {"--outputFile", T::Value, D::WritesElsewhere}, {"--environment", T::Value, D::RunsCode},
    {"--inspect", T::JoinedValue, D::Network}, {"--inspect-brk", T::JoinedValue, D::Network},
    {"--api", T::JoinedValue, D::Network}, {"--ui", T::Nothing, D::Network},
};
// The vitest row has optional_subcommands, so a first word that is not in this table is a filter:
// "vitest math" runs the tests whose path contains "math", while "vitest run math" enters the
// "run" row first. "related" takes source files instead of filters, which is why its operands are
// InsideFiles. "init" writes configuration into the project and is not vouched.
constexpr C kVitestCommands[] = {
    {.name = "run", .options = kVitest, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "watch", .options = kVitest, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "dev", .options = kVitest, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "bench", .options = kVitest, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "list", .options = kVitest, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "related", .options = kVitest, .operands = Operands::InsideFiles, .does = D::RunsCode},
    {.name = "typecheck", .options = kVitest, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "init", .vouched = false, .does = D::ChangesTree | D::RunsCode},
};
// mocha loads a reporter it does not know as a module, so "-R" and "--reporter" are held to these
// names: "-R dot" is in the list, "-R ./report.js" is not.
constexpr std::string_view kMochaReporters[] = {"spec", "dot", "nyan", "tap", "landing", "list", "progress",
                                                "json", "json-stream", "min", "doc", "markdown", "xunit"};
// The interface decides which functions a test file calls, such as "describe" and "it" for "bdd"
// or "suite" and "test" for "tdd". mocha loads any other name as a module, so "-u" and "--ui" are
// held to these four.
constexpr std::string_view kMochaInterfaces[] = {"bdd", "tdd", "qunit", "exports"};
constexpr O kMocha[] = {
    {"-r", T::ProjectFile}, {"--require", T::ProjectFile}, {"--config", T::ProjectFile},
    {"--package", T::ProjectFile}, {"--no-config"}, {"--no-package"}, {"--file", T::ProjectFile},
    {"--spec", T::InsidePattern}, {"-R", T::Named, 0, false, false, kMochaReporters},
    {"--reporter", T::Named, 0, false, false, kMochaReporters}, {"-u", T::Named, 0, false, false, kMochaInterfaces},
    {"--ui", T::Named, 0, false, false, kMochaInterfaces}, {"-t", T::Value}, {"--timeout", T::Value},
    {"-s", T::Value}, {"--slow", T::Value}, {"-g", T::Value}, {"--grep", T::Value}, {"-f", T::Value},
    {"--fgrep", T::Value}, {"-i"}, {"--invert"}, {"-b"}, {"--bail"}, {"--recursive"}, {"--extension", T::Value},
    {"--exit"}, {"-w"}, {"--watch"}, {"-p"}, {"--parallel"}, {"-j", T::Value}, {"--jobs", T::Value},
    {"--retries", T::Value}, {"--forbid-only"}, {"--forbid-pending"}, {"--check-leaks"}, {"--full-trace"},
    {"-c"}, {"--color"}, {"-C"}, {"--no-colors"}, {"--diff"}, {"--inline-diffs"}, {"-S"}, {"--sort"},
    {"--ignore", T::Value}, {"--exclude", T::Value}, {"--dry-run"},
    {"--list-reporters", T::Nothing, 0, true}, {"--list-interfaces", T::Nothing, 0, true},
    {"-V", T::Nothing, 0, true}, {"--version", T::Nothing, 0, true}, {"-h", T::Nothing, 0, true},
    {"--help", T::Nothing, 0, true},
    // Reporter options name the files a reporter writes; node options run code.
    {"-O", T::Value, D::WritesElsewhere}, {"--reporter-option", T::Value, D::WritesElsewhere},
    {"--reporter-options", T::Value, D::WritesElsewhere}, {"-n", T::Value, D::RunsCode},
    {"--node-option", T::Value, D::RunsCode},
};
// prettier, eslint and mocha expand the patterns they are given themselves; jest's operands are
// regular expressions over the test files it finds, vitest's filters of them. prettier and
// eslint never enter "node_modules" (eslint does with "--no-ignore"); yargs, which jest and mocha
// read their words with, takes "--flag=false".
constexpr std::string_view kNodeModules[] = {"node_modules"};
// The rows that find_project_tool searches; the npx row in kPrograms takes its operand as such a
// tool. Of these names only "jest" is also a program of its own, and its two rows must stay alike.
// tsc carries ChangesTree because it writes compiled files and ArgFiles because it reads "@file"
// as more arguments. The others carry RunsCode, as their configuration or the tests they run are
// code.
constexpr C kProjectTools[] = {
    {.name = "tsc", .options = kTsc, .operands = Operands::InsideFiles, .does = D::ChangesTree | D::ArgFiles},
    {.name = "eslint", .options = kEslint, .operands = Operands::InsidePatterns, .does = D::RunsCode,
     .unentered = kNodeModules},
    {.name = "prettier", .options = kPrettier, .operands = Operands::InsidePatterns, .does = D::RunsCode,
     .unentered = kNodeModules},
    {.name = "jest", .options = kJest, .operands = Operands::Words, .does = D::RunsCode, .boolean_flags = true},
    {.name = "vitest", .options = kVitest, .operands = Operands::Words, .subcommands = kVitestCommands,
     .does = D::RunsCode, .optional_subcommands = true},
    {.name = "mocha", .options = kMocha, .operands = Operands::InsidePatterns, .does = D::RunsCode,
     .boolean_flags = true},
};

// ---- Python.

// pytest 8.2 and later read every word that starts with "@" as a file of more arguments, an
// option's value too.
constexpr O kPytest[] = {
    {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"}, {"-x"}, {"--exitfirst"}, {"-s"}, {"-k", T::Value},
    {"-m", T::Value}, {"--tb", T::Value}, {"--maxfail", T::Value}, {"--lf"}, {"--last-failed"}, {"--ff"},
    {"-r", T::Value}, {"--co"}, {"--collect-only"}, {"--no-header"}, {"--durations", T::Value},
    {"--rootdir", T::InsideFile}, {"-c", T::ProjectFile}, {"-p", T::Value, D::RunsCode},
};
// These are read after "python -m unittest", so they are not python's own options: "-c" here is
// "--catch", which handles an interrupt and takes no value, while python's "-c" runs the next word
// as code. "-k" takes a name pattern.
constexpr O kUnittest[] = {{"-v"}, {"--verbose"}, {"-q"}, {"--quiet"}, {"--locals"}, {"-f"}, {"--failfast"},
                           {"-c"}, {"--catch"}, {"-b"}, {"--buffer"}, {"-k", T::Value},
                           {"-h", T::Nothing, 0, true}, {"--help", T::Nothing, 0, true}};
// "-s" and "-t" are folders from which unittest imports what it finds, so they must lie inside the
// project. "-p" is a file-name pattern such as "test_*.py", not a path, and stays a plain Value.
constexpr O kUnittestDiscover[] = {
    {"-v"}, {"--verbose"}, {"-q"}, {"--quiet"}, {"--locals"}, {"-f"}, {"--failfast"}, {"-c"}, {"--catch"},
    {"-b"}, {"--buffer"}, {"-k", T::Value}, {"-s", T::InsideFile}, {"--start-directory", T::InsideFile},
    {"-p", T::Value}, {"--pattern", T::Value}, {"-t", T::InsideFile}, {"--top-level-directory", T::InsideFile},
};
// The unittest row has optional_subcommands: "python -m unittest tests.test_a" finds no row here,
// and the word is read as a module of the project. "discover" needs its row so that it is not
// taken for such a module and its folders are judged as paths.
constexpr C kUnittestCommands[] = {
    {.name = "discover", .options = kUnittestDiscover, .operands = Operands::InsideFiles, .does = D::RunsCode},
};
// "-r" and "-e" name a file or folder that decides which code gets installed, hence ProjectFile.
// The index options send pip to another server, and "--target" and "--user" choose where packages
// go. The install row already carries Network, WritesElsewhere and RunsCode; the marks here tie
// the same effects to the single option.
constexpr O kPipInstall[] = {{"-r", T::ProjectFile}, {"--requirement", T::ProjectFile}, {"-e", T::ProjectFile},
                             {"--editable", T::ProjectFile}, {"-q"}, {"--quiet"}, {"--no-deps"}, {"-U"},
                             {"--upgrade"}, {"--index-url", T::Value, D::Network}, {"-i", T::Value, D::Network},
                             {"--extra-index-url", T::Value, D::Network}, {"--user", T::Nothing, D::WritesElsewhere},
                             {"-t", T::Value, D::WritesElsewhere}, {"--target", T::Value, D::WritesElsewhere}};
// "install" carries RunsCode because building a package from source runs its build code, and
// WritesElsewhere because packages go to the environment, not to the project's sources. The other
// rows read what is installed, and of these "show" alone takes package names. They list no
// options, so "pip list --outdated", which queries the index, asks.
constexpr C kPipCommands[] = {
    {.name = "install", .options = kPipInstall, .does = D::WritesElsewhere | D::Network | D::RunsCode},
    {.name = "list"},
    {.name = "freeze"},
    {.name = "check"},
    {.name = "show", .operands = Operands::Words},
};
// Options that stand before the subcommand, as in "pip -q install". "pip --version" is a whole
// command with no subcommand, although the pip rows set bare = false; the fourth field is true on
// such options.
constexpr O kPipGlobal[] = {{"--version", T::Nothing, 0, true}, {"-V", T::Nothing, 0, true}, {"-q"}, {"--quiet"}};
// Reached through python's "-m", which takes a Subcommand: in "python -m pytest tests" the word
// "pytest" picks the first row and "tests" is then judged as one of its InsideFiles. pytest and
// pip share their option and subcommand tables with the programs of the same name, so "python -m
// pip list" and "pip list" are read alike. A module without a row here is not vouched for.
constexpr C kPythonModules[] = {
    {.name = "pytest", .options = kPytest, .operands = Operands::InsideFiles, .does = D::RunsCode | D::ArgFiles},
    {.name = "unittest", .options = kUnittest, .operands = Operands::LocalModules, .subcommands = kUnittestCommands,
     .does = D::RunsCode, .optional_subcommands = true},
    {.name = "pip", .options = kPipGlobal, .subcommands = kPipCommands, .bare = false},
};
// "-I" is not here: it leaves the working folder off the module path, so "-m unittest <name>"
// would import a module of that name from elsewhere.
constexpr O kPython[] = {{"-u"}, {"-B"}, {"-O"}, {"-E"}, {"-s"}, {"-S"}, {"-W", T::WarningFilter},
                         {"-V", T::Nothing, 0, true}, {"--version", T::Nothing, 0, true},
                         {"-m", T::Subcommand}, {"-c", T::Value, D::RunsCode}, {"-X", T::Value, D::RunsCode}};

// ---- Node: "--max-old-space-size" and "--inspect" take a value only joined.

#define TOLVO_NODE_OPTIONS                                                                                      \
  {"--version", T::Nothing, 0, true}, {"-v", T::Nothing, 0, true}, {"--enable-source-maps"}, {"--no-warnings"}, \
      /* A reporter that is not built in is a module node imports: only a file of the project. */               \
      {"--test-reporter", T::Named, 0, false, false, kNodeReporters}, {"--test-name-pattern", T::Value},         \
      {"--max-old-space-size", T::JoinedValue}, {"-e", T::Value, D::RunsCode}, {"--eval", T::Value, D::RunsCode}, \
      {"-p", T::Value, D::RunsCode}, {"--print", T::Value, D::RunsCode}, {"-r", T::Value, D::RunsCode},         \
      {"--require", T::Value, D::RunsCode}, {"--import", T::Value, D::RunsCode},                                \
      {"--loader", T::Value, D::RunsCode}, {"--inspect", T::JoinedValue, D::Network},                           \
      {"--inspect-brk", T::JoinedValue, D::Network}
// The options that may follow "--test", as in "node --test --test-reporter tap tests". They are
// the same as node's own, and the macro keeps both tables in step. "--test" itself is absent,
// because the row below is entered through it.
constexpr O kNodeTestRunner[] = {TOLVO_NODE_OPTIONS};
// With "--test" the operands are the project's test files, run as tests, not a script's words.
constexpr C kNodeModes[] = {
    {.name = "--test", .options = kNodeTestRunner, .operands = Operands::InsideFiles, .does = D::RunsCode},
};
// "--test" is marked Enters and leads to the row of that name in kNodeModes, so the two spellings
// must match. From there the operands are test files: "node --test a.js b.js" runs both, whereas
// "node a.js b.js" runs "a.js" and hands it "b.js". "node --test" alone is a whole command, as
// node then looks for tests itself, although the node row sets bare = false.
constexpr O kNode[] = {TOLVO_NODE_OPTIONS, {"--test", T::Enters, 0, true}};
#undef TOLVO_NODE_OPTIONS

// ---- Builders. GNU make takes "-j 4" and "-l 2" too (the next word when it starts with a digit):
// read as a target, such a number is harmless.

constexpr O kMake[] = {
    {"-j", T::JoinedValue}, {"--jobs", T::JoinedValue}, {"-k"}, {"--keep-going"}, {"-s"}, {"--silent"}, {"-n"},
    {"--dry-run"}, {"-B"}, {"--always-make"}, {"-C", T::Folder}, {"--directory", T::Folder},
    {"-f", T::ReadsInstead}, {"--file", T::ReadsInstead}, {"--makefile", T::ReadsInstead}, {"--no-print-directory"},
    {"-w"}, {"-q"}, {"-l", T::JoinedValue}, {"-O", T::JoinedValue}, {"--eval", T::Value, D::RunsCode},
    {"-E", T::Value, D::RunsCode}, {"-e", T::Nothing, D::RunsCode},
};
// The makefile GNU make reads when no "-f" names one: the first of these in its last folder.
constexpr std::string_view kMakefiles[] = {"GNUmakefile", "makefile", "Makefile"};
// The commands of "cmake -E", reached because "-E" takes a Subcommand in the cmake options. None
// is vouched, so the rows serve to tell effects: "cmake -E rm -rf build" is a removal and counts
// as Discards, "cmake -E touch a" as ChangesTree. "chdir", "env" and "time" run the command that
// follows them, hence RunsCode.
constexpr C kCmakeCommands[] = {
    {.name = "rm", .vouched = false, .does = D::Discards},
    {.name = "remove", .vouched = false, .does = D::Discards},
    {.name = "remove_directory", .vouched = false, .does = D::Discards},
    {.name = "copy", .vouched = false, .does = D::ChangesTree},
    {.name = "copy_directory", .vouched = false, .does = D::ChangesTree},
    {.name = "copy_if_different", .vouched = false, .does = D::ChangesTree},
    {.name = "make_directory", .vouched = false, .does = D::ChangesTree},
    {.name = "rename", .vouched = false, .does = D::ChangesTree},
    {.name = "touch", .vouched = false, .does = D::ChangesTree},
    {.name = "touch_nocreate", .vouched = false, .does = D::ChangesTree},
    {.name = "create_symlink", .vouched = false, .does = D::ChangesTree},
    {.name = "create_hardlink", .vouched = false, .does = D::ChangesTree},
    {.name = "tar", .vouched = false, .does = D::ChangesTree},
    {.name = "chdir", .vouched = false, .does = D::RunsCode},
    {.name = "env", .vouched = false, .does = D::RunsCode},
    {.name = "time", .vouched = false, .does = D::RunsCode},
};
// Cache entries name compilers and launchers: only these settings, which pick none.
constexpr std::string_view kCmakeSettings[] = {
    "CMAKE_BUILD_TYPE=Debug", "CMAKE_BUILD_TYPE=Release", "CMAKE_BUILD_TYPE=RelWithDebInfo",
    "CMAKE_BUILD_TYPE=MinSizeRel", "CMAKE_EXPORT_COMPILE_COMMANDS=ON", "BUILD_TESTING=ON", "BUILD_TESTING=OFF"};
// "-S" and "-B" must lie inside the project, since CMake runs the scripts of the first and writes
// into the second. "-j" and "--parallel" may stand alone or take a number, as in "-j 8", hence
// MaybeValue. "-D" is compared with the settings above: "CMAKE_BUILD_TYPE=Debug" is among them,
// while "CMAKE_CXX_COMPILER=x" is not and would choose a program to run, which is what RunsCode on
// that entry stands for. "-C" loads a script here; it is not a folder as it is for make.
constexpr O kCmake[] = {
    // The build tool runs in the "--build" folder: its targets are goals there.
    {"-S", T::InsideFile}, {"-B", T::InsideFile}, {"--build", T::Folder}, {"-G", T::Value},
    {"--target", T::Target}, {"-t", T::Target}, {"-j", T::MaybeValue}, {"--parallel", T::MaybeValue},
    {"--config", T::Value}, {"--clean-first"}, {"-v"}, {"--verbose"}, {"--preset", T::Value}, {"--fresh"},
    {"--version", T::Nothing, 0, true},
    {"-D", T::Setting, D::RunsCode, false, false, kCmakeSettings},
    // "-C" and "-P" run CMake scripts; "-E" runs its own commands.
    {"-C", T::Value, D::RunsCode}, {"-P", T::Value, D::RunsCode}, {"-E", T::Subcommand},
    {"--install", T::Value, D::WritesElsewhere},
};
// The words after "cargo test --" are the test harness's; "--logfile" writes where it is told.
constexpr O kLibtest[] = {
    {"--nocapture"}, {"--show-output"}, {"--test-threads", T::Value}, {"--exact"}, {"--ignored"},
    {"--include-ignored"}, {"-q"}, {"--quiet"}, {"--list"}, {"--skip", T::Value}, {"--color", T::Value},
    {"--format", T::Value}, {"--test"}, {"--bench"}, {"--shuffle"}, {"--shuffle-seed", T::Value},
    {"--report-time"}, {"-Z", T::Value}, {"-h", T::Nothing, 0, true}, {"--help", T::Nothing, 0, true},
    {"--logfile", T::Value, D::WritesElsewhere},
};
// Joined to the cargo rows for test and bench by the address in after_dashes. That address is part
// of a constexpr table, so the spec must stay an object at namespace scope. Operands are Words
// because they filter test names: "cargo test -- --exact parse_empty" runs the test of that name
// and opens no such file.
constexpr C kLibtestWords = {.name = "--", .options = kLibtest, .operands = Operands::Words};
// The words after "cargo clippy --" reach the compiler, which reads "@file" too.
constexpr O kClippyLints[] = {{"-D", T::Value}, {"-W", T::Value}, {"-A", T::Value}, {"-F", T::Value},
                              {"--deny", T::Value}, {"--warn", T::Value}, {"--allow", T::Value},
                              {"--forbid", T::Value}, {"--cap-lints", T::Value}};
// The listed options take a lint or a level as the next word, as in "cargo clippy -- -D warnings".
// The row names no kind of operand, since only lint settings belong after these dashes. ArgFiles
// covers words that start with "@".
constexpr C kClippyWords = {.name = "--", .options = kClippyLints, .does = D::ArgFiles};
// The words after "cargo run --" are the project's program's.
constexpr C kProgramWords = {.name = "--", .operands = Operands::Handed, .syntax = OptionSyntax::None};
// "-p", "--bin", "--test", "--example" and "--target" list what there is when no name follows.
#define TOLVO_CARGO_BUILD_OPTIONS                                                                               \
  {"--release"}, {"-r"}, {"-p", T::MaybeValue}, {"--package", T::MaybeValue}, {"--workspace"}, {"--all"},       \
      {"--lib"}, {"--bins"}, {"--bin", T::MaybeValue}, {"--tests"}, {"--test", T::MaybeValue}, {"--examples"},  \
      {"--example", T::MaybeValue}, {"--all-targets"}, {"--features", T::Value}, {"-F", T::Value},               \
      {"--all-features"}, {"--no-default-features"}, {"-j", T::Value}, {"--jobs", T::Value},                     \
      {"--target", T::MaybeValue}, {"--target-dir", T::InsideFile}, {"--manifest-path", T::InsideFile},         \
      {"--message-format", T::Value}, {"--no-run"}, {"--no-fail-fast"}, {"--doc"}, {"--profile", T::Value},     \
      {"--offline"}, {"--locked"}, {"--frozen"}, {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"}, {"--check"},       \
      {"--config", T::Value, D::RunsCode}, {"-Z", T::Value, D::RunsCode}
// One table for build, check, test, run, bench and fmt, although some options fit only a few of
// them, such as "--no-run" for tests; cargo itself rejects those a subcommand does not know. An
// option added here is therefore accepted for all of these rows. "--config" can name a linker, a
// runner or a compiler wrapper, hence RunsCode. "--target-dir" is written to and must lie inside
// the project.
constexpr O kCargoBuild[] = {TOLVO_CARGO_BUILD_OPTIONS};
// Adds the two options that choose what gets documented. "--open", which starts a browser on the
// result, is not listed and so asks.
constexpr O kCargoDoc[] = {TOLVO_CARGO_BUILD_OPTIONS, {"--no-deps"}, {"--document-private-items"}};
// "--fix" applies the lints' suggestions to the project's files, as "cargo fmt" formats them.
constexpr O kCargoClippy[] = {TOLVO_CARGO_BUILD_OPTIONS, {"--fix", T::Nothing, D::ChangesTree}};
#undef TOLVO_CARGO_BUILD_OPTIONS
// The command resolves the dependency graph and prints it, so its row carries no effects. "-i" may
// take a package, as in "cargo tree -i serde", or stand alone, hence MaybeValue, while "-e" needs
// its kind of edge, as in "-e features". "--config" and "-Z", which the build table marks
// RunsCode, are not listed here and ask.
constexpr O kCargoTree[] = {
    {"-p", T::MaybeValue}, {"--package", T::MaybeValue}, {"--workspace"}, {"-e", T::Value}, {"--edges", T::Value},
    {"-i", T::MaybeValue}, {"--invert", T::MaybeValue}, {"--depth", T::Value}, {"--prefix", T::Value},
    {"--no-dedupe"}, {"-d"}, {"--duplicates"}, {"--charset", T::Value}, {"-f", T::Value}, {"--format", T::Value},
    {"--target", T::MaybeValue}, {"--features", T::Value}, {"-F", T::Value}, {"--all-features"},
    {"--no-default-features"}, {"--manifest-path", T::InsideFile}, {"--offline"}, {"--locked"}, {"--frozen"},
    {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"},
};
// The words after "cargo fmt --" are rustfmt's.
constexpr O kRustfmt[] = {{"--check"}, {"-v"}, {"--verbose"}, {"-q"}, {"--quiet"}, {"-l"}, {"--files-with-diff"},
                          {"--edition", T::Value}, {"--color", T::Value}};
// Used for "cargo fmt -- --check" and the like. No kind of operand is set, because a word there
// would be a further file for rustfmt to rewrite. ChangesTree stays on the fmt row itself, so
// "--check", which only reports, does not take it back.
constexpr C kRustfmtWords = {.name = "--", .options = kRustfmt};
// The one-letter rows are cargo's aliases and repeat the fields of the full names, so each pair
// must be changed together. Even "check" carries RunsCode, because cargo builds and runs build
// scripts and procedural macros while it compiles. after_dashes picks who reads the words behind
// "--": the test harness, the compiler, rustfmt or the project's own program. For run the operands
// go to that program too, hence Handed: "cargo run a.txt" gives it "a.txt".
constexpr C kCargoCommands[] = {
    {.name = "build", .options = kCargoBuild, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "b", .options = kCargoBuild, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "test", .options = kCargoBuild, .operands = Operands::Words, .does = D::RunsCode,
     .after_dashes = &kLibtestWords},
    {.name = "t", .options = kCargoBuild, .operands = Operands::Words, .does = D::RunsCode,
     .after_dashes = &kLibtestWords},
    {.name = "check", .options = kCargoBuild, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "c", .options = kCargoBuild, .operands = Operands::Words, .does = D::RunsCode},
    {.name = "run", .options = kCargoBuild, .operands = Operands::Handed, .does = D::RunsCode,
     .after_dashes = &kProgramWords},
    {.name = "r", .options = kCargoBuild, .operands = Operands::Handed, .does = D::RunsCode,
     .after_dashes = &kProgramWords},
    {.name = "bench", .options = kCargoBuild, .operands = Operands::Words, .does = D::RunsCode,
     .after_dashes = &kLibtestWords},
    {.name = "clippy", .options = kCargoClippy, .operands = Operands::Words, .does = D::RunsCode,
     .after_dashes = &kClippyWords},
    {.name = "doc", .options = kCargoDoc, .does = D::RunsCode},
    {.name = "fmt", .options = kCargoBuild, .does = D::ChangesTree, .after_dashes = &kRustfmtWords},
    {.name = "tree", .options = kCargoTree},
    {.name = "install", .vouched = false, .does = D::WritesElsewhere | D::Network | D::RunsCode},
};
// Options that stand before the subcommand. Several appear in the build table as well, since cargo
// takes them in either place: "cargo -q test" and "cargo test -q" mean the same. Case matters:
// "-V" prints the version, "-v" makes the output longer.
constexpr O kCargoGlobal[] = {{"--version", T::Nothing, 0, true}, {"-V", T::Nothing, 0, true}, {"-q"}, {"--quiet"},
                              {"-v"}, {"--verbose"}, {"--offline"}, {"--locked"}, {"--frozen"},
                              {"--config", T::Value, D::RunsCode}, {"-Z", T::Value, D::RunsCode}};
// Shared by test, build, vet and run. Go writes long names with one dash, so "-run" is a single
// option and not "-r -u -n"; the rows that use this table set OptionSyntax::Go for that. "-count"
// takes the next word: in "go test -count 1 ./..." the "1" is not a package. "-exec" and
// "-toolexec" name a program to run, and "-ldflags" and "-gcflags" pass arbitrary options to the
// linker and compiler, hence RunsCode.
constexpr O kGoTest[] = {
    {"-v"}, {"-run", T::Value}, {"-count", T::Value}, {"-race"}, {"-cover"}, {"-short"}, {"-timeout", T::Value},
    {"-bench", T::Value}, {"-benchmem"}, {"-tags", T::Value}, {"-failfast"}, {"-json"}, {"-p", T::Value},
    // "go test" writes the profile where it runs, as its "-outputdir" is by default.
    {"-o", T::InsideFile, D::ChangesTree}, {"-coverprofile", T::InsideFile, D::ChangesTree},
    {"-exec", T::Value, D::RunsCode}, {"-toolexec", T::Value, D::RunsCode}, {"-ldflags", T::Value, D::RunsCode},
    {"-gcflags", T::Value, D::RunsCode},
};
// "tidy" rewrites go.mod and go.sum and may fetch modules to do so. "download" fills the module
// cache, which lies outside the project, hence WritesElsewhere. "verify" and "graph" only check or
// print. Other subcommands, such as "edit" or "vendor", have no row and ask.
constexpr C kGoMod[] = {
    {.name = "tidy", .does = D::ChangesTree | D::Network},
    {.name = "download", .does = D::WritesElsewhere | D::Network},
    {.name = "verify"},
    {.name = "graph"},
};
// "-json" takes a list of fields only when joined: "go list -json=Dir ./..." names a field, while
// in "go list -json ./..." the next word is still the package. In the test table "-json" is a
// plain flag. "-u", which looks for newer versions over the network, is not listed and asks.
constexpr O kGoList[] = {{"-json", T::JoinedValue}, {"-f", T::Value}, {"-m"}, {"-deps"}, {"-test"}, {"-e"},
                         {"-find"}, {"-compiled"}, {"-export"}, {"-tags", T::Value}};
// "-w" and "-u" change the user's Go settings.
constexpr O kGoEnv[] = {{"-json"}, {"-changed"}, {"-w", T::Nothing, D::WritesElsewhere},
                        {"-u", T::Nothing, D::WritesElsewhere}};
// Go's flags take "=true" and "=false" too ("-v=false").
constexpr C kGoCommands[] = {
    {.name = "test", .options = kGoTest, .operands = Operands::LocalPackages, .does = D::RunsCode,
     .syntax = OptionSyntax::Go, .boolean_flags = true},
    {.name = "build", .options = kGoTest, .operands = Operands::LocalPackages, .does = D::ChangesTree,
     .syntax = OptionSyntax::Go, .boolean_flags = true},
    {.name = "vet", .options = kGoTest, .operands = Operands::LocalPackages, .does = D::RunsCode,
     .syntax = OptionSyntax::Go, .boolean_flags = true},
    {.name = "run", .options = kGoTest, .operands = Operands::LocalProgram, .does = D::RunsCode,
     .options_after_operands = false, .syntax = OptionSyntax::Go, .boolean_flags = true},
    {.name = "list", .options = kGoList, .operands = Operands::LocalPackages, .syntax = OptionSyntax::Go,
     .boolean_flags = true},
    // Bare, it prints every setting, as "go env NAME" prints one.
    {.name = "env", .options = kGoEnv, .operands = Operands::Words, .syntax = OptionSyntax::Go, .boolean_flags = true},
    {.name = "fmt", .operands = Operands::LocalPackages, .does = D::ChangesTree, .syntax = OptionSyntax::Go},
    {.name = "mod", .subcommands = kGoMod, .bare = false},
    {.name = "version"},
    {.name = "install", .vouched = false, .does = D::WritesElsewhere | D::Network | D::RunsCode},
    {.name = "get", .vouched = false, .does = D::ChangesTree | D::Network},
};
// The row for rustc carries ChangesTree because the output lands in the current folder by default;
// "-o" and "--out-dir" can send it to any path, hence WritesElsewhere. "-C" and "--codegen" carry
// RunsCode because a setting such as "linker=x" names a program that rustc starts.
constexpr O kRustc[] = {{"-O"}, {"-g"}, {"--test"}, {"--edition", T::Value}, {"--crate-type", T::Value},
                        {"-V", T::Nothing, 0, true}, {"--version", T::Nothing, 0, true},
                        {"-o", T::Value, D::WritesElsewhere}, {"--out-dir", T::Value, D::WritesElsewhere},
                        {"-C", T::Value, D::RunsCode}, {"--codegen", T::Value, D::RunsCode}};

// ---- Everyday readers and helpers.

constexpr O kLs[] = {
    {"-a"}, {"--all"}, {"-A"}, {"--almost-all"}, {"-l"}, {"-h"}, {"--human-readable"}, {"-R"}, {"--recursive"},
    {"-r"}, {"--reverse"}, {"-t"}, {"-S"}, {"-1"}, {"-d"}, {"--directory"}, {"-F"}, {"--classify"}, {"-G"},
    {"-i"}, {"-s"}, {"-n"}, {"-g"}, {"-o"}, {"-p"}, {"-x"}, {"-C"}, {"-m"}, {"-X"}, {"-U"}, {"-v"},
    {"--color", T::JoinedValue}, {"--group-directories-first"}, {"--sort", T::Value}, {"--full-time"},
};
// None of these takes a value, so in "cat -n a.txt" the word after the option is a file to be
// judged. An entry wrongly marked as taking a value would hide that file.
constexpr O kCat[] = {{"-n"}, {"--number"}, {"-b"}, {"-s"}, {"--squeeze-blank"}, {"-v"}, {"-E"}, {"-T"},
                      {"-A"}, {"--show-all"}, {"-e"}, {"-t"}, {"-u"}};
// Shared by head and tail, although the follow options belong to tail. "-n" and "-c" take the next
// word: in "head -n 5 notes.txt" the "5" is a count and "notes.txt" the file. "--follow" takes its
// mode only joined, as in "--follow=name", so a word after it stays a file.
constexpr O kHeadTail[] = {{"-n", T::Value}, {"--lines", T::Value}, {"-c", T::Value}, {"--bytes", T::Value},
                           {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"}, {"-f"}, {"-F"},
                           {"--follow", T::JoinedValue}};
// Used for cd as well, which has the same two options: "-L" keeps symbolic links in the path, "-P"
// resolves them.
constexpr O kPwd[] = {{"-L"}, {"-P"}};
// "-a" prints every match on the PATH instead of the first. The operands are program names to
// search for, not files to read, hence Words on the row.
constexpr O kWhich[] = {{"-a"}};

// ---- Programs the whitelist never vouches for, known for what they do: read-only mode refuses
// what writes, and a removal that forces its way through a tree is dangerous.

constexpr O kRm[] = {{"-r"}, {"-R"}, {"--recursive"}, {"-f"}, {"--force"}, {"-i"}, {"-I"}, {"-v"},
                     {"--verbose"}, {"-d"}, {"--dir"}, {"--one-file-system"}, {"--no-preserve-root"},
                     {"--preserve-root", T::JoinedValue}, {"--interactive", T::JoinedValue}};
// GNU sed: "-i" and "--in-place" take a suffix only joined.
constexpr O kSed[] = {
    {"-n"}, {"--quiet"}, {"--silent"}, {"-e", T::Value}, {"--expression", T::Value}, {"-f", T::Value},
    {"--file", T::Value}, {"-E"}, {"-r"}, {"--regexp-extended"}, {"-s"}, {"--separate"}, {"-u"},
    {"--unbuffered"}, {"-z"}, {"--null-data"}, {"-l", T::Value}, {"--line-length", T::Value}, {"--posix"},
    {"--sandbox"}, {"--debug"}, {"-b"}, {"--binary"}, {"--follow-symlinks"},
    {"-i", T::JoinedValue, D::ChangesTree}, {"--in-place", T::JoinedValue, D::ChangesTree},
};
// perl: "-i" takes the rest of its word as a suffix; "-e" and "-E" the next word.
constexpr O kPerl[] = {
    {"-e", T::Value, D::RunsCode}, {"-E", T::Value, D::RunsCode}, {"-n"}, {"-p"}, {"-a"}, {"-c"}, {"-s"},
    {"-S"}, {"-t"}, {"-T"}, {"-u"}, {"-U"}, {"-w"}, {"-W"}, {"-X"}, {"-v"}, {"-V"}, {"-l", T::JoinedValue},
    {"-0", T::JoinedValue}, {"-F", T::JoinedValue}, {"-M", T::JoinedValue}, {"-m", T::JoinedValue},
    {"-I", T::JoinedValue}, {"-C", T::JoinedValue}, {"-d", T::JoinedValue}, {"-D", T::JoinedValue},
    {"-x", T::JoinedValue}, {"-i", T::JoinedValue, D::ChangesTree},
};
// find's expression: what each primary takes, and the ones that act on what they find.
constexpr O kFind[] = {
    {"-name", T::Value}, {"-iname", T::Value}, {"-path", T::Value}, {"-ipath", T::Value},
    {"-wholename", T::Value}, {"-iwholename", T::Value}, {"-regex", T::Value}, {"-iregex", T::Value},
    {"-lname", T::Value}, {"-ilname", T::Value}, {"-type", T::Value}, {"-xtype", T::Value}, {"-size", T::Value},
    {"-perm", T::Value}, {"-user", T::Value}, {"-group", T::Value}, {"-uid", T::Value}, {"-gid", T::Value},
    {"-newer", T::Value}, {"-anewer", T::Value}, {"-cnewer", T::Value}, {"-samefile", T::Value},
    {"-maxdepth", T::Value}, {"-mindepth", T::Value}, {"-mtime", T::Value}, {"-atime", T::Value},
    {"-ctime", T::Value}, {"-mmin", T::Value}, {"-amin", T::Value}, {"-cmin", T::Value}, {"-used", T::Value},
    {"-links", T::Value}, {"-inum", T::Value}, {"-fstype", T::Value}, {"-regextype", T::Value},
    {"-printf", T::Value}, {"-print"}, {"-print0"}, {"-ls"}, {"-prune"}, {"-empty"}, {"-o"}, {"-a"}, {"-or"},
    {"-and"}, {"-not"}, {"-true"}, {"-false"}, {"-quit"}, {"-depth"}, {"-xdev"}, {"-mount"}, {"-follow"},
    {"-readable"}, {"-writable"}, {"-executable"}, {"-nouser"}, {"-nogroup"}, {"-daystart"}, {"-noleaf"},
    {"-delete", T::Nothing, D::Discards}, {"-exec", T::Nothing, D::ChangesTree | D::RunsCode},
    {"-execdir", T::Nothing, D::ChangesTree | D::RunsCode}, {"-ok", T::Nothing, D::ChangesTree | D::RunsCode},
    {"-okdir", T::Nothing, D::ChangesTree | D::RunsCode}, {"-fprint", T::Value, D::WritesElsewhere},
    {"-fprint0", T::Value, D::WritesElsewhere}, {"-fprintf", T::Value, D::WritesElsewhere},
    {"-fls", T::Value, D::WritesElsewhere},
};
// Shared by the rows for the system's package managers. Unlike kInstalls, which changes the
// project's tree, these install outside it, hence WritesElsewhere; both fetch packages and run the
// scripts that come with them.
constexpr Effects kPackageManager = D::WritesElsewhere | D::Network | D::RunsCode;
// dd's operands: it reads "if=" and writes over "of=" (stdin and stdout without them).
constexpr O kDd[] = {{"if", T::File}, {"of", T::Overwrites}, {"bs", T::Value}, {"ibs", T::Value},
                     {"obs", T::Value}, {"cbs", T::Value}, {"count", T::Value}, {"skip", T::Value},
                     {"iseek", T::Value}, {"seek", T::Value}, {"oseek", T::Value}, {"conv", T::Value},
                     {"iflag", T::Value}, {"oflag", T::Value}, {"status", T::Value}};

// The first row with a given name is the one found, so names must be unique. Where
// options_after_operands is false, the first operand ends the program's own options: in "python
// a.py -c x" the "-c" belongs to the script. find uses the Go syntax because "-name" is one
// option, not four letters, and dd reads "if=a" through its own Assignments syntax. For rm the row
// says ChangesTree, and forced_recursive_discards raises "rm -rf build" above "rm a.txt". The
// operands of sudo are a command in their own right.
constexpr C kPrograms[] = {
    {.name = "git", .options = kGitGlobal, .subcommands = kGitCommands, .options_after_operands = false},
    {.name = "npm", .options = kNpmGlobal, .subcommands = kNpmCommands},
    {.name = "npx", .operands = Operands::ProjectTool, .does = D::RunsCode, .bare = false,
     .options_after_operands = false},
    {.name = "yarn", .subcommands = kYarnCommands, .bare_does = kInstalls},
    {.name = "pnpm", .subcommands = kYarnCommands, .bare = false},
    {.name = "jest", .options = kJest, .operands = Operands::Words, .does = D::RunsCode, .boolean_flags = true},
    {.name = "pytest", .options = kPytest, .operands = Operands::InsideFiles, .does = D::RunsCode | D::ArgFiles},
    {.name = "python", .options = kPython, .operands = Operands::Script, .subcommands = kPythonModules,
     .does = D::RunsCode, .bare = false, .options_after_operands = false},
    {.name = "python3", .options = kPython, .operands = Operands::Script, .subcommands = kPythonModules,
     .does = D::RunsCode, .bare = false, .options_after_operands = false},
    {.name = "pip", .options = kPipGlobal, .subcommands = kPipCommands, .bare = false},
    {.name = "pip3", .options = kPipGlobal, .subcommands = kPipCommands, .bare = false},
    {.name = "node", .options = kNode, .operands = Operands::Script, .subcommands = kNodeModes, .does = D::RunsCode,
     .bare = false,
     .options_after_operands = false},
    {.name = "make", .options = kMake, .operands = Operands::Targets, .does = D::RunsCode, .default_files = kMakefiles},
    {.name = "cmake", .options = kCmake, .subcommands = kCmakeCommands, .does = D::RunsCode},
    {.name = "cargo", .options = kCargoGlobal, .subcommands = kCargoCommands, .bare = false,
     .options_after_operands = false},
    {.name = "go", .subcommands = kGoCommands, .bare = false},
    {.name = "rustc", .options = kRustc, .operands = Operands::InsideFiles, .does = D::ChangesTree | D::ArgFiles,
     .bare = false},
    {.name = "ls", .options = kLs, .operands = Operands::Files, .recursion_stays_inside = true},
    {.name = "cat", .options = kCat, .operands = Operands::Files},
    {.name = "head", .options = kHeadTail, .operands = Operands::Files, .numeric_options = true},
    {.name = "tail", .options = kHeadTail, .operands = Operands::Files, .numeric_options = true},
    {.name = "echo", .operands = Operands::Words, .syntax = OptionSyntax::None},
    {.name = "pwd", .options = kPwd},
    {.name = "cd", .options = kPwd, .operands = Operands::Words},
    {.name = "which", .options = kWhich, .operands = Operands::Words},
    {.name = "whoami"},
    // Never vouched for.
    {.name = "rm", .options = kRm, .operands = Operands::Words, .vouched = false, .does = D::ChangesTree,
     .forced_recursive_discards = true},
    {.name = "sed", .options = kSed, .operands = Operands::Words, .vouched = false},
    {.name = "perl", .options = kPerl, .operands = Operands::Words, .vouched = false,
     .options_after_operands = false},
    {.name = "find", .options = kFind, .operands = Operands::Words, .vouched = false, .syntax = OptionSyntax::Go},
    {.name = "rmdir", .vouched = false, .does = D::ChangesTree},
    {.name = "mv", .vouched = false, .does = D::ChangesTree},
    {.name = "cp", .vouched = false, .does = D::ChangesTree},
    {.name = "touch", .vouched = false, .does = D::ChangesTree},
    {.name = "mkdir", .vouched = false, .does = D::ChangesTree},
    {.name = "tee", .vouched = false, .does = D::ChangesTree},
    {.name = "truncate", .vouched = false, .does = D::ChangesTree},
    {.name = "ln", .vouched = false, .does = D::ChangesTree},
    {.name = "unlink", .vouched = false, .does = D::ChangesTree},
    {.name = "shred", .vouched = false, .does = D::ChangesTree},
    {.name = "install", .vouched = false, .does = D::ChangesTree},
    {.name = "gzip", .vouched = false, .does = D::ChangesTree},
    {.name = "tar", .vouched = false, .does = D::ChangesTree},
    {.name = "dd", .options = kDd, .vouched = false, .does = D::ChangesTree, .syntax = OptionSyntax::Assignments},
    {.name = "chmod", .vouched = false, .does = D::ChangesTree},
    {.name = "chown", .vouched = false, .does = D::ChangesTree},
    {.name = "chgrp", .vouched = false, .does = D::ChangesTree},
    {.name = "nano", .vouched = false, .does = D::ChangesTree},
    {.name = "vi", .vouched = false, .does = D::ChangesTree},
    {.name = "vim", .vouched = false, .does = D::ChangesTree},
    {.name = "emacs", .vouched = false, .does = D::ChangesTree},
    {.name = "rsync", .vouched = false, .does = D::ChangesTree | D::WritesElsewhere | D::Network},
    {.name = "mkfs", .vouched = false, .does = D::Discards},
    {.name = "apt", .vouched = false, .does = kPackageManager},
    {.name = "apt-get", .vouched = false, .does = kPackageManager},
    {.name = "yum", .vouched = false, .does = kPackageManager},
    {.name = "dnf", .vouched = false, .does = kPackageManager},
    {.name = "pacman", .vouched = false, .does = kPackageManager},
    {.name = "sudo", .operands = Operands::Command, .vouched = false, .does = D::ChangesTree | D::RunsCode},
};

// Taking the array by reference keeps its length N in the type, so no size has to be passed and
// tables of different lengths can be searched. The result points at the row itself, in static
// storage, and the caller must neither free it nor expect it to be non-null.
template <std::size_t N>
const C* find_in(const C (&table)[N], std::string_view name) {
  // A linear search that compares whole names with case: "gi" and "Git" do not find "git". An
  // empty name finds nothing, as no searched row has one.
  auto it = std::find_if(std::begin(table), std::end(table), [&](const C& c) { return c.name == name; });
  // The end position is not a row, so it has to be tested before "&*it" takes the address of the
  // row found.
  return it == std::end(table) ? nullptr : &*it;
}

}  // namespace

// Exact lookup: "/bin/rm" and "RM" both give null. A result that is not null does not mean the
// program is vouched for, because rows with vouched = false are returned too; the caller has to
// look at that field.
const CommandSpec* find_program(std::string_view name) { return find_in(kPrograms, name); }

// Finds a row in spite of a path or other letter case: "/usr/bin/RM" becomes "RM" and gives the
// row for "rm". That fits the question of what a command may do, where missing a removal would be
// the worse mistake. It cannot show that the word really is that program: "./git" gives the git
// row although it is a file in the current folder. The view is taken by value, so trimming it
// leaves the caller's word alone.
const CommandSpec* find_program_loosely(std::string_view word) {
  // In "/usr/bin/rm" the last slash is at 8, so 9 characters are dropped and "rm" is left. A word
  // that ends in a slash becomes empty and matches no row. This must precede the "mkfs." test,
  // since "/sbin/mkfs.ext4" does not start with that prefix.
  if (auto slash = word.rfind('/'); slash != std::string_view::npos) word.remove_prefix(slash + 1);
  // "mkfs.ext4" and the like format a device as "mkfs" does.
  if (word.size() > 5 && base::ascii_istarts_with(word, "mkfs.")) word = word.substr(0, 4);
  // find_in compares with case, so the search is written out here without it. The same search
  // serves a shortened name: "MKFS.ext4" was cut to "MKFS" and now matches "mkfs". The bare word
  // "mkfs." is exactly 5 characters long, was not cut, and matches nothing.
  auto it = std::find_if(std::begin(kPrograms), std::end(kPrograms),
                         [&](const C& c) { return base::ascii_iequals(c.name, word); });
  // Null means the name is unknown even when read loosely, which says nothing about what the
  // command does.
  return it == std::end(kPrograms) ? nullptr : &*it;
}

// Searches the project's tools alone, by exact name: "tsc" is found here but not by find_program,
// "git" the other way round, and "jest" by both. A path such as "node_modules/.bin/tsc" gives
// null.
const CommandSpec* find_project_tool(std::string_view name) { return find_in(kProjectTools, name); }

}  // namespace tolvo::tools
