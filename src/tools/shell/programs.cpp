#include "tools/shell/programs.hpp"

#include <algorithm>

namespace tolvo::tools {
namespace {

using T = Takes;
using O = OptionSpec;
using C = CommandSpec;

// ---- git: an allow-list of subcommands; what is not here asks ("remote -v" among them: a remote's
// address may carry a token). The repository's own configuration (hooks, pager, textconv,
// fsmonitor) is trusted as the repository is.

constexpr O kGitGlobal[] = {
    {"-C", T::Folder},          {"--no-pager"},           {"-P"},
    {"--version", T::Nothing, true}, {"--help", T::Nothing, true},
    {"-c", T::Program},         {"--config-env", T::Program}, {"--exec-path", T::Program},
};
constexpr O kGitStatus[] = {
    {"-s"}, {"--short"}, {"-b"}, {"--branch"}, {"--porcelain", T::JoinedValue}, {"--long"}, {"-v"}, {"--verbose"},
    {"-u", T::JoinedValue}, {"--untracked-files", T::JoinedValue}, {"--ignored", T::JoinedValue},
    {"--show-stash"}, {"-z"}, {"--ahead-behind"}, {"--no-ahead-behind"},
};
// Options of the commands that show commits and their differences.
#define TOLVO_GIT_DIFF_OPTIONS                                                                                  \
  {"-p"}, {"-u"}, {"--patch"}, {"-s"}, {"--no-patch"}, {"--stat", T::JoinedValue}, {"--shortstat"},           \
      {"--numstat"}, {"--name-only"}, {"--name-status"}, {"--summary"}, {"-U", T::Value},                       \
      {"--unified", T::Value}, {"-w"}, {"--ignore-all-space"}, {"-b"}, {"--ignore-space-change"},               \
      {"--word-diff", T::JoinedValue}, {"--color", T::JoinedValue}, {"--no-color"}, {"-R"},                     \
      {"--diff-filter", T::Value}, {"--abbrev", T::JoinedValue}, {"--output", T::Writes}, {"--ext-diff", T::Program}
constexpr O kGitLog[] = {
    TOLVO_GIT_DIFF_OPTIONS, {"--oneline"}, {"-n", T::Value}, {"--max-count", T::Value}, {"--skip", T::Value},
    {"--graph"}, {"--all"}, {"--decorate", T::JoinedValue}, {"--no-decorate"}, {"--format", T::Value},
    {"--pretty", T::JoinedValue}, {"--since", T::Value}, {"--after", T::Value}, {"--until", T::Value},
    {"--before", T::Value}, {"--author", T::Value}, {"--committer", T::Value}, {"--grep", T::Value}, {"-i"},
    {"--follow"}, {"--reverse"}, {"--no-merges"}, {"--merges"}, {"--first-parent"}, {"--abbrev-commit"},
    {"--date", T::Value}, {"-S", T::Value}, {"-G", T::Value}, {"-L", T::Value}, {"--topo-order"},
    {"--relative-date"}, {"--left-right"}, {"--boundary"},
};
constexpr O kGitDiff[] = {TOLVO_GIT_DIFF_OPTIONS, {"--cached"}, {"--staged"}, {"--check"}, {"--exit-code"},
                          {"--quiet"}, {"--no-index", T::Program}};
constexpr O kGitShow[] = {TOLVO_GIT_DIFF_OPTIONS, {"--oneline"}, {"--format", T::Value},
                          {"--pretty", T::JoinedValue}, {"--abbrev-commit"}, {"--date", T::Value}};
#undef TOLVO_GIT_DIFF_OPTIONS
constexpr O kGitBlame[] = {{"-L", T::Value}, {"-w"}, {"-e"}, {"-s"}, {"-l"}, {"-t"}, {"--porcelain"},
                           {"--line-porcelain"}, {"--date", T::Value}, {"--color-lines"}};
constexpr O kGitGrep[] = {
    {"-n"}, {"--line-number"}, {"-i"}, {"--ignore-case"}, {"-w"}, {"--word-regexp"}, {"-l"},
    {"--files-with-matches"}, {"-L"}, {"--files-without-match"}, {"-c"}, {"--count"}, {"-e", T::Value},
    {"-E"}, {"--extended-regexp"}, {"-F"}, {"--fixed-strings"}, {"-G"}, {"--basic-regexp"}, {"-P"},
    {"--perl-regexp"}, {"-h"}, {"-H"}, {"--cached"}, {"-v"}, {"--invert-match"}, {"-I"}, {"-a"}, {"--text"},
    {"-A", T::Value}, {"-B", T::Value}, {"-C", T::Value}, {"--context", T::Value}, {"-o"}, {"--only-matching"},
    {"-q"}, {"--quiet"}, {"--full-name"}, {"--heading"}, {"--break"}, {"-p"}, {"--show-function"}, {"-W"},
    {"--function-context"}, {"--and"}, {"--or"}, {"--not"}, {"--all-match"}, {"--max-depth", T::Value},
    {"--untracked", T::Program}, {"--no-index", T::Program}, {"-O", T::Program}, {"--open-files-in-pager", T::Program},
};
constexpr O kGitBranch[] = {
    {"-a"}, {"--all"}, {"-r"}, {"--remotes"}, {"-v"}, {"--verbose"}, {"-l"}, {"--list"}, {"--show-current"},
    {"--merged", T::JoinedValue}, {"--no-merged", T::JoinedValue}, {"--contains", T::Value}, {"--sort", T::Value},
    {"--format", T::Value}, {"--color", T::JoinedValue}, {"--no-color"},
    {"-D", T::Discards}, {"-d", T::Writes}, {"--delete", T::Writes}, {"-m", T::Writes}, {"-M", T::Writes},
    {"--move", T::Writes}, {"-c", T::Writes}, {"-C", T::Writes}, {"--copy", T::Writes}, {"-f", T::Writes},
    {"--force", T::Writes}, {"-u", T::Writes}, {"--set-upstream-to", T::Writes}, {"--unset-upstream", T::Writes},
    {"--edit-description", T::Program},
};
constexpr O kGitStashList[] = {{"--oneline"}, {"--stat"}, {"-p"}, {"--patch"}, {"--date", T::Value}};
// "-u" would show untracked files, secrets among them: not listed, so it asks.
constexpr O kGitStashShow[] = {{"-p"}, {"--patch"}, {"--stat"}, {"--name-only"}, {"--name-status"}};
constexpr C kGitStash[] = {
    {.name = "list", .options = kGitStashList},
    {.name = "show", .options = kGitStashShow, .operands = Operands::Words},
    {.name = "drop", .operands = Operands::Words, .vouched = false, .effect = T::Discards},
    {.name = "clear", .vouched = false, .effect = T::Discards},
};
constexpr O kGitAdd[] = {{"-u"}, {"--update"}, {"-v"}, {"--verbose"}, {"-n"}, {"--dry-run"},
                         {"-A", T::Writes}, {"--all", T::Writes}, {"-f", T::Writes}, {"--force", T::Writes}};
constexpr O kGitCommit[] = {
    {"-m", T::Value}, {"--message", T::Value}, {"-a"}, {"--all"}, {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"},
    {"--allow-empty"}, {"--allow-empty-message"}, {"-s"}, {"--signoff"}, {"--amend"}, {"--no-edit"},
    {"-F", T::File}, {"--file", T::File}, {"-n"}, {"--no-verify"}, {"--author", T::Value}, {"--date", T::Value},
    {"--dry-run"}, {"--short"}, {"--porcelain"}, {"--no-status"},
};
constexpr O kGitSwitch[] = {{"-c", T::Value}, {"--create", T::Value}, {"-d"}, {"--detach"}, {"-q"}, {"--quiet"},
                            {"--no-guess"}, {"-C", T::Writes}, {"--force-create", T::Writes}, {"-f", T::Discards},
                            {"--force", T::Discards}, {"--discard-changes", T::Discards}};
constexpr O kGitCheckout[] = {{"-f", T::Discards}, {"--force", T::Discards}, {"-b", T::Value}, {"-q"}};
constexpr O kGitReset[] = {{"--hard", T::Discards}, {"--soft"}, {"--mixed"}, {"-q"}};
constexpr O kGitRevParse[] = {{"--show-toplevel"}, {"--abbrev-ref"}, {"--short", T::JoinedValue}, {"--git-dir"},
                              {"--is-inside-work-tree"}, {"--verify"}, {"-q"}, {"--symbolic-full-name"},
                              {"--show-prefix"}, {"--show-cdup"}};
constexpr O kGitLsFiles[] = {{"-c"}, {"--cached"}, {"-m"}, {"--modified"}, {"-o"}, {"--others"},
                             {"--exclude-standard"}, {"-d"}, {"--deleted"}, {"-s"}, {"--stage"}, {"-z"},
                             {"--full-name"}, {"--error-unmatch"}};
constexpr O kGitDescribe[] = {{"--tags"}, {"--always"}, {"--abbrev", T::JoinedValue}, {"--dirty", T::JoinedValue},
                              {"--long"}};
constexpr O kGitShortlog[] = {{"-s"}, {"-n"}, {"-e"}, {"--summary"}, {"--numbered"}, {"--email"}};
constexpr O kGitTag[] = {{"-l"}, {"--list"}, {"--sort", T::Value}, {"--contains", T::Value},
                         {"--points-at", T::Value}, {"-d", T::Writes}, {"--delete", T::Writes}};
constexpr C kGitCommands[] = {
    {.name = "status", .options = kGitStatus, .operands = Operands::Files},
    {.name = "log", .options = kGitLog, .operands = Operands::Files, .numeric_options = true},
    {.name = "diff", .options = kGitDiff, .operands = Operands::Files, .compares_paths = true},
    {.name = "show", .options = kGitShow, .operands = Operands::Files, .numeric_options = true},
    {.name = "blame", .options = kGitBlame, .operands = Operands::Files},
    {.name = "grep", .options = kGitGrep, .operands = Operands::Files},
    {.name = "branch", .options = kGitBranch, .operands = Operands::Words},
    {.name = "stash", .subcommands = kGitStash, .bare = false},
    {.name = "add", .options = kGitAdd, .operands = Operands::AddedFiles},
    {.name = "commit", .options = kGitCommit, .operands = Operands::Files},
    {.name = "switch", .options = kGitSwitch, .operands = Operands::Words},
    {.name = "rev-parse", .options = kGitRevParse, .operands = Operands::Words},
    {.name = "ls-files", .options = kGitLsFiles, .operands = Operands::Files},
    {.name = "describe", .options = kGitDescribe, .operands = Operands::Words},
    {.name = "shortlog", .options = kGitShortlog, .operands = Operands::Words, .numeric_options = true},
    {.name = "tag", .options = kGitTag, .operands = Operands::Words},
    // Known only for what they throw away.
    {.name = "checkout", .options = kGitCheckout, .operands = Operands::Discarded, .vouched = false},
    {.name = "restore", .vouched = false, .effect = T::Discards},
    {.name = "clean", .vouched = false, .effect = T::Discards},
    {.name = "reset", .options = kGitReset, .operands = Operands::Words, .vouched = false},
};

// ---- The JavaScript tools: the project's manifest and the scripts and tools it names.

constexpr O kNpmGlobal[] = {{"--version", T::Nothing, true}, {"-v", T::Nothing, true}, {"-s"}, {"--silent"}};
constexpr O kNpmRun[] = {{"--if-present"}, {"-s"}, {"--silent"}};
constexpr O kNpmInstall[] = {{"--no-audit"}, {"--no-fund"}, {"--silent"}, {"--prefer-offline"},
                             {"--ignore-scripts"}, {"--no-save"}};
constexpr O kNpmList[] = {{"--depth", T::Value}, {"--all"}, {"--json"}};
constexpr C kNpmCommands[] = {
    {.name = "test", .options = kNpmRun, .operands = Operands::Words},
    {.name = "t", .options = kNpmRun, .operands = Operands::Words},
    {.name = "start", .options = kNpmRun, .operands = Operands::Words},
    {.name = "run", .options = kNpmRun, .operands = Operands::Words},
    {.name = "run-script", .options = kNpmRun, .operands = Operands::Words},
    {.name = "install", .options = kNpmInstall},
    {.name = "i", .options = kNpmInstall},
    {.name = "ci", .options = kNpmInstall},
    {.name = "ls", .options = kNpmList, .operands = Operands::Words},
    {.name = "list", .options = kNpmList, .operands = Operands::Words},
};
constexpr C kYarnCommands[] = {
    {.name = "test", .operands = Operands::Words},
    {.name = "run", .operands = Operands::Words},
    {.name = "install"},
};
constexpr O kJest[] = {{"--ci"}, {"--coverage"}, {"-t", T::Value}, {"--testNamePattern", T::Value},
                       {"--runInBand"}, {"-i"}, {"--verbose"}, {"--silent"}, {"--bail", T::JoinedValue},
                       {"--passWithNoTests"}, {"-c", T::InsideFile}, {"--config", T::InsideFile}};

// ---- Python.

constexpr O kPytest[] = {
    {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"}, {"-x"}, {"--exitfirst"}, {"-s"}, {"-k", T::Value},
    {"-m", T::Value}, {"--tb", T::Value}, {"--maxfail", T::Value}, {"--lf"}, {"--last-failed"}, {"--ff"},
    {"-r", T::Value}, {"--co"}, {"--collect-only"}, {"--no-header"}, {"--durations", T::Value},
    {"--rootdir", T::InsideFile}, {"-c", T::InsideFile}, {"-p", T::Program},
};
constexpr O kUnittest[] = {{"-v"}, {"-q"}, {"-f"}, {"-b"}, {"-k", T::Value}};
constexpr C kPythonModules[] = {
    {.name = "pytest", .options = kPytest, .operands = Operands::InsideFiles},
    {.name = "unittest", .options = kUnittest, .operands = Operands::Words},
};
constexpr O kPython[] = {{"-u"}, {"-B"}, {"-O"}, {"-I"}, {"-E"}, {"-s"}, {"-S"}, {"-W", T::Value},
                         {"-V", T::Nothing, true}, {"--version", T::Nothing, true},
                         {"-m", T::Subcommand}, {"-c", T::Program}, {"-X", T::Program}};
constexpr O kPipInstall[] = {{"-r", T::InsideFile}, {"--requirement", T::InsideFile}, {"-e", T::InsideFile},
                             {"--editable", T::InsideFile}, {"-q"}, {"--quiet"}, {"--no-deps"},
                             {"-U"}, {"--upgrade"}, {"--index-url", T::Network}, {"-i", T::Network},
                             {"--extra-index-url", T::Network}, {"--user", T::Writes}, {"-t", T::Writes},
                             {"--target", T::Writes}};
constexpr C kPipCommands[] = {
    {.name = "install", .options = kPipInstall},
    {.name = "list"},
    {.name = "freeze"},
    {.name = "check"},
    {.name = "show", .operands = Operands::Words},
};
constexpr O kPipGlobal[] = {{"--version", T::Nothing, true}, {"-V", T::Nothing, true}, {"-q"}, {"--quiet"}};

// ---- Node.

constexpr O kNode[] = {
    {"--test", T::Nothing, true}, {"--version", T::Nothing, true}, {"-v", T::Nothing, true},
    {"--enable-source-maps"}, {"--no-warnings"}, {"--test-reporter", T::Value}, {"--test-name-pattern", T::Value},
    {"--max-old-space-size", T::JoinedValue}, {"-e", T::Program}, {"--eval", T::Program}, {"-p", T::Program},
    {"--print", T::Program}, {"-r", T::Program}, {"--require", T::Program}, {"--import", T::Program},
    {"--loader", T::Program}, {"--inspect", T::Network}, {"--inspect-brk", T::Network},
};

// ---- Builders.

constexpr O kMake[] = {
    {"-j", T::JoinedValue}, {"--jobs", T::JoinedValue}, {"-k"}, {"--keep-going"}, {"-s"}, {"--silent"}, {"-n"},
    {"--dry-run"}, {"-B"}, {"--always-make"}, {"-C", T::Folder}, {"--directory", T::Folder},
    {"-f", T::InsideFile}, {"--file", T::InsideFile}, {"--makefile", T::InsideFile}, {"--no-print-directory"},
    {"-w"}, {"-q"}, {"-l", T::JoinedValue}, {"-O", T::JoinedValue}, {"--eval", T::Program},
    {"-E", T::Program}, {"-e", T::Program},
};
constexpr C kCmakeRemoving[] = {
    {.name = "rm", .vouched = false, .effect = T::Discards},
    {.name = "remove", .vouched = false, .effect = T::Discards},
    {.name = "remove_directory", .vouched = false, .effect = T::Discards},
};
constexpr O kCmake[] = {
    {"-S", T::InsideFile}, {"-B", T::InsideFile}, {"--build", T::InsideFile}, {"-G", T::Value},
    {"--target", T::Value}, {"-t", T::Value}, {"-j", T::Value}, {"--parallel", T::Value},
    {"--config", T::Value}, {"--clean-first"}, {"-v"}, {"--verbose"}, {"--preset", T::Value}, {"--fresh"},
    {"--version", T::Nothing, true},
    // Cache entries name compilers and launchers; "-E" and "-P" run commands and scripts.
    {"-D", T::Program}, {"-C", T::Program}, {"-P", T::Program}, {"-E", T::Subcommand},
    {"--install", T::Writes},
};
constexpr O kCargoBuild[] = {
    {"--release"}, {"-r"}, {"-p", T::Value}, {"--package", T::Value}, {"--workspace"}, {"--all"}, {"--lib"},
    {"--bins"}, {"--bin", T::Value}, {"--tests"}, {"--test", T::Value}, {"--examples"}, {"--example", T::Value},
    {"--all-targets"}, {"--features", T::Value}, {"-F", T::Value}, {"--all-features"},
    {"--no-default-features"}, {"-j", T::Value}, {"--jobs", T::Value}, {"--target", T::Value},
    {"--target-dir", T::InsideFile}, {"--manifest-path", T::InsideFile}, {"--message-format", T::Value},
    {"--no-run"}, {"--no-fail-fast"}, {"--doc"}, {"--profile", T::Value}, {"--offline"}, {"--locked"},
    {"--frozen"}, {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"}, {"--check"},
    {"--config", T::Program}, {"-Z", T::Program},
};
constexpr C kCargoCommands[] = {
    {.name = "build", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "b", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "test", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "t", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "check", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "c", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "run", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "r", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "bench", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "clippy", .options = kCargoBuild, .operands = Operands::Words},
    {.name = "doc", .options = kCargoBuild},
    {.name = "fmt", .options = kCargoBuild},
};
constexpr O kCargoGlobal[] = {{"--version", T::Nothing, true}, {"-V", T::Nothing, true}, {"-q"}, {"--quiet"},
                              {"-v"}, {"--verbose"}, {"--offline"}, {"--locked"}, {"--frozen"},
                              {"--config", T::Program}, {"-Z", T::Program}};
constexpr O kGoTest[] = {
    {"-v"}, {"-run", T::Value}, {"-count", T::Value}, {"-race"}, {"-cover"}, {"-short"}, {"-timeout", T::Value},
    {"-bench", T::Value}, {"-benchmem"}, {"-tags", T::Value}, {"-failfast"}, {"-json"}, {"-p", T::Value},
    {"-o", T::Writes}, {"-coverprofile", T::Writes}, {"-exec", T::Program}, {"-toolexec", T::Program},
    {"-ldflags", T::Program}, {"-gcflags", T::Program},
};
constexpr C kGoMod[] = {{.name = "tidy"}, {.name = "download"}, {.name = "verify"}, {.name = "graph"}};
constexpr C kGoCommands[] = {
    {.name = "test", .options = kGoTest, .operands = Operands::LocalPackages, .syntax = OptionSyntax::Go},
    {.name = "build", .options = kGoTest, .operands = Operands::LocalPackages, .syntax = OptionSyntax::Go},
    {.name = "vet", .options = kGoTest, .operands = Operands::LocalPackages, .syntax = OptionSyntax::Go},
    {.name = "run", .options = kGoTest, .operands = Operands::LocalPackages, .syntax = OptionSyntax::Go},
    {.name = "fmt", .operands = Operands::LocalPackages, .syntax = OptionSyntax::Go},
    {.name = "mod", .subcommands = kGoMod, .bare = false},
    {.name = "version"},
};
constexpr O kRustc[] = {{"-O"}, {"-g"}, {"--test"}, {"--edition", T::Value}, {"--crate-type", T::Value},
                        {"-V", T::Nothing, true}, {"--version", T::Nothing, true}, {"-o", T::Writes},
                        {"--out-dir", T::Writes}, {"-C", T::Program}, {"--codegen", T::Program}};

// ---- Everyday readers and helpers.

constexpr O kLs[] = {
    {"-a"}, {"--all"}, {"-A"}, {"--almost-all"}, {"-l"}, {"-h"}, {"--human-readable"}, {"-R"}, {"--recursive"},
    {"-r"}, {"--reverse"}, {"-t"}, {"-S"}, {"-1"}, {"-d"}, {"--directory"}, {"-F"}, {"--classify"}, {"-G"},
    {"-i"}, {"-s"}, {"-n"}, {"-g"}, {"-o"}, {"-p"}, {"-x"}, {"-C"}, {"-m"}, {"-X"}, {"-U"}, {"-v"},
    {"--color", T::JoinedValue}, {"--group-directories-first"}, {"--sort", T::Value}, {"--full-time"},
};
constexpr O kCat[] = {{"-n"}, {"--number"}, {"-b"}, {"-s"}, {"--squeeze-blank"}, {"-v"}, {"-E"}, {"-T"},
                      {"-A"}, {"--show-all"}, {"-e"}, {"-t"}, {"-u"}};
constexpr O kHeadTail[] = {{"-n", T::Value}, {"--lines", T::Value}, {"-c", T::Value}, {"--bytes", T::Value},
                           {"-q"}, {"--quiet"}, {"-v"}, {"--verbose"}, {"-f"}, {"-F"}, {"--follow"}};
constexpr O kPwd[] = {{"-L"}, {"-P"}};
constexpr O kWhich[] = {{"-a"}};

constexpr C kPrograms[] = {
    {.name = "git", .options = kGitGlobal, .subcommands = kGitCommands, .options_after_operands = false},
    {.name = "npm", .options = kNpmGlobal, .subcommands = kNpmCommands},
    {.name = "npx", .operands = Operands::ProjectTool, .bare = false, .options_after_operands = false},
    {.name = "yarn", .subcommands = kYarnCommands},
    {.name = "pnpm", .subcommands = kYarnCommands, .bare = false},
    {.name = "jest", .options = kJest, .operands = Operands::Words},
    {.name = "pytest", .options = kPytest, .operands = Operands::InsideFiles},
    {.name = "python", .options = kPython, .operands = Operands::Script, .subcommands = kPythonModules,
     .bare = false, .options_after_operands = false},
    {.name = "python3", .options = kPython, .operands = Operands::Script, .subcommands = kPythonModules,
     .bare = false, .options_after_operands = false},
    {.name = "pip", .options = kPipGlobal, .subcommands = kPipCommands, .bare = false},
    {.name = "pip3", .options = kPipGlobal, .subcommands = kPipCommands, .bare = false},
    {.name = "node", .options = kNode, .operands = Operands::Script, .bare = false, .options_after_operands = false},
    {.name = "make", .options = kMake, .operands = Operands::Targets},
    {.name = "cmake", .options = kCmake, .subcommands = kCmakeRemoving},
    {.name = "cargo", .options = kCargoGlobal, .subcommands = kCargoCommands, .bare = false,
     .options_after_operands = false},
    {.name = "go", .subcommands = kGoCommands, .bare = false},
    {.name = "rustc", .options = kRustc, .operands = Operands::InsideFiles, .bare = false},
    {.name = "ls", .options = kLs, .operands = Operands::Files},
    {.name = "cat", .options = kCat, .operands = Operands::Files},
    {.name = "head", .options = kHeadTail, .operands = Operands::Files, .numeric_options = true},
    {.name = "tail", .options = kHeadTail, .operands = Operands::Files, .numeric_options = true},
    {.name = "echo", .operands = Operands::Words, .syntax = OptionSyntax::None},
    {.name = "pwd", .options = kPwd},
    {.name = "cd", .options = kPwd, .operands = Operands::Words},
    {.name = "which", .options = kWhich, .operands = Operands::Words},
    {.name = "whoami"},
};

}  // namespace

const CommandSpec* find_program(std::string_view name) {
  auto it = std::find_if(std::begin(kPrograms), std::end(kPrograms), [&](const C& c) { return c.name == name; });
  return it == std::end(kPrograms) ? nullptr : &*it;
}

}  // namespace tolvo::tools
