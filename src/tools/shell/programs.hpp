#pragma once
// What each program does with its words, as data: its subcommands, what every option takes, what
// its operands are, and what each form does. The verdict (verdict.hpp) vouches for a command only
// in the forms its table spells out: an option, a subcommand or an operand the table does not
// know is not vouched for. Whether a command writes, discards work or is refused by read-only
// mode comes from these rows alone. Adding a program is adding a table.

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvo::tools {

// What a command, or an option, does besides reading the files its words name.
using Effects = std::uint8_t;
namespace does {
// Changes what the working folder holds by itself: checks out, records in its repository,
// installs into it, formats or compiles its files.
inline constexpr Effects ChangesTree = 1;
inline constexpr Effects WritesElsewhere = 2;  // writes outside the working folder
inline constexpr Effects Discards = 4;         // deletes or discards work: dangerous
inline constexpr Effects Network = 8;          // reaches the network
// Runs code: the project's own (its build files, scripts, tests), which may change what the
// project's code changes; or, for an option, what the option names.
inline constexpr Effects RunsCode = 16;
// Reads files no word names: untracked or ignored ones, another repository or tree.
inline constexpr Effects ReadsUnnamed = 32;
// Reads every word it receives that starts with "@" as the name of a file of further arguments,
// an option's value among them ("pytest -k @file").
inline constexpr Effects ArgFiles = 64;
// Moves, renames or deletes a branch or tag that exists, or changes what it follows.
inline constexpr Effects ChangesRefs = 128;
// What read-only mode refuses.
inline constexpr Effects Writes = ChangesTree | WritesElsewhere | Discards | ChangesRefs;
}  // namespace does

// What an option takes.
enum class Takes : std::uint8_t {
  Nothing,        // a flag; "--flag=value" is not its form
  Value,          // the next word (or the joined rest): a value that names no file
  JoinedValue,    // a value only when joined to it ("-U3", "--color=always"), else nothing
  // git's "--contains": the next word unless it is the last. The word is read as an operand
  // too, which is what git takes it for when it is not a commit.
  OptionalValue,
  MaybeValue,     // the next word unless it looks like an option ("cargo test --test", "cmake -j")
  File,           // a file it reads: looked up
  InsideFile,     // a file or folder it reads or builds in: stays in the working folder
  // A file it reads in place of those it finds by itself (make's "-f" for its makefile): stays
  // in the working folder.
  ReadsInstead,
  // A file, folder or pattern it expands itself ("mocha --spec 'test/**/*.js'"): it starts in
  // the working folder and nothing it may match is a secret or a link out (tool_pattern.hpp).
  InsidePattern,
  // A file it writes over (dd's "of="): a device written so loses what it held.
  Overwrites,
  // A file or folder of the project it runs or reads as configuration: one that exists in the
  // working folder (a word that names none may be code or an address: "--config '{...}'").
  ProjectFile,
  // A folder it moves to before it reads any file, wherever the option stands ("make -f mk -C sub"
  // reads sub/mk): in the working folder; every path of the command is read there.
  Folder,
  Subcommand,     // its value picks one of the subcommands ("python3 -m pytest")
  Enters,         // picks the subcommand of its own name ("node --test")
  Named,          // one of `names`, else a file of the project spelt as a path ("./reporter.mjs")
  Setting,        // one of `names`; any other value does what the option's row says
  Target,         // a build target: an install target writes outside the working folder
  WarningFilter,  // python's "-W action:message:category:...": a dotted category imports a module
};

// What an option changes in what a git command shows of the commits its words name (see Shows).
enum class Walk : std::uint8_t {
  Same,
  Names,     // names only: "--stat", "--name-only", "-s"
  Contents,  // the commits' files: "-p", "-U3", "-S text" (which searches them)
  EveryRef,  // walks every ref and the reflog ("--all", "-g"), the stash's commits among them
};

struct OptionSpec {
  std::string_view name;  // with its dashes: "-n", "--max-count", "-run"
  Takes takes = Takes::Nothing;
  // What the option makes the command do. An option that does anything but change the working
  // tree is never vouched for (a Setting only for a value not in `names`); one that only changes
  // it is vouched as such a subcommand is ("eslint --fix", as "cargo fmt").
  Effects does = 0;
  bool alone = false;     // a complete form on its own ("--version", "node --test")
  // The command does not do to its operands what it does with them otherwise (its
  // `with_operands`): it lists what they match ("git tag -l") or only unstages them ("git
  // restore --staged").
  bool spares = false;
  std::span<const std::string_view> names{};  // Named, Setting
  Walk walk = Walk::Same;
  // The program's own pattern expansion enters the folders it leaves out otherwise ("eslint
  // --no-ignore": see CommandSpec::unentered).
  bool enters_all = false;
};

// What the words that are not options are.
enum class Operands : std::uint8_t {
  None,            // none taken
  Files,           // files it reads: looked up
  InsideFiles,     // files it runs or builds: must stay in the working folder
  InsidePatterns,  // files, folders or patterns it expands itself (see Takes::InsidePattern)
  Words,           // text that names no file it reads (targets, branch names, patterns)
  Targets,         // make targets: a "NAME=value" sets a variable the makefile may run
  // The first is the project's script (in the working folder); a word after it is handed to the
  // script, so the command is vouched only with nothing after the script's name.
  Script,
  ProjectTool,     // the first is a tool the project installed (node_modules/.bin), the rest read by its table
  ManifestScript,  // one script the project's package.json defines, nothing after it
  Handed,          // handed to the project's program ("cargo run -- x"): never vouched
  // Go's "run": a package of the working folder (or its .go files) it builds and runs; the words
  // after it are handed to the program.
  LocalProgram,
  AddedFiles,      // files git adds to its index: plain files only, never a folder or a pathspec
  LocalPackages,   // Go packages of the working folder ("./...", "."): no module from elsewhere
  LocalModules,    // Python modules and test files of the working folder ("tests.test_x", "tests/")
  // git checkout: one word that a ref names is a branch to switch to (it changes the tree);
  // anything else is a path whose changes it discards.
  Checkout,
  Command,         // a command of its own, run by this one ("nice rm x"): never vouched
};

// What a git command shows of the commits its words name: nothing of them (its words name no
// commit), their names (hashes, messages, refs), or their contents (patches, trees, matching
// lines, a checkout of them, or a ref made to them that a later command shows).
enum class Shows : std::uint8_t { Nothing, Names, Contents };

enum class OptionSyntax : std::uint8_t {
  Gnu,   // "-abc" clusters (a letter taking a value takes the rest), "--name[=value]"
  Go,    // "-name[=value]" or "--name[=value]", no clusters
  None,  // no options: every word is an operand
  Assignments,  // every word is "name=value", the option `name` with its value (dd's operands)
};

struct CommandSpec {
  std::string_view name;
  std::span<const OptionSpec> options{};
  Operands operands = Operands::None;
  // Picked by a Subcommand option's value where the command has one, else by the first operand.
  std::span<const CommandSpec> subcommands{};
  bool vouched = true;     // false: listed only for what it does
  Effects does = 0;        // what the (sub)command does
  Effects with_operands = 0;  // what it does once given an operand, unless an option made it list
  Effects bare_does = 0;   // what it does when no subcommand follows ("git stash" stashes)
  bool bare = true;        // vouched with no subcommand, no operand
  bool numeric_options = false;   // "-20" is a count ("head -20", "git log -5")
  // Options may follow operands (GNU and git permute); else the first operand ends them.
  bool options_after_operands = true;
  OptionSyntax syntax = OptionSyntax::Gnu;
  // git diff: two paths outside a repository, or one outside the working folder, compare folders.
  bool compares_paths = false;
  // A first operand that names no subcommand is an operand ("python3 -m unittest tests").
  bool optional_subcommands = false;
  std::string_view script{};  // the script of the project's package.json it runs ("npm test")
  // The table of the words after "--": the program it runs reads them ("cargo test -- --nocapture").
  const CommandSpec* after_dashes = nullptr;
  // rm: with both a recursive and a force option it removes whatever it is given.
  bool forced_recursive_discards = false;
  // ls: a recursive option lists every name below its folders, those of a secret folder among
  // them, so its folders must be the working folder's.
  bool recursion_stays_inside = false;
  // git: what it shows of the commits its operands (before "--") and its revision options name.
  Shows shows = Shows::Nothing;
  // The files it reads in the folder it ends in when no option names one in their place (a
  // Takes::ReadsInstead): make's makefile, each judged as a "-f" file is.
  std::span<const std::string_view> default_files{};
  // Folders its own pattern expansion never enters ("node_modules" for prettier).
  std::span<const std::string_view> unentered{};
  // A flag also takes "=true" and "=false" ("jest --watchAll=false", "go test -v=false").
  bool boolean_flags = false;
  // What an option the table does not know may make it do: git checkout and git restore restore
  // paths under options this reading leaves open ("--no-guess" takes a remote's branch for a
  // path, "--patch" throws away what the answers pick).
  Effects unknown_options_do = 0;
};

// The table of a program by the exact word that names it ("git", not "/usr/bin/git"); null when
// there is none.
const CommandSpec* find_program(std::string_view name);

// The table of the program a word runs, however it is spelt: "/usr/bin/git", "GIT" (a system
// whose file names ignore case finds it so). Only for what the command does: such a spelling is
// never vouched for.
const CommandSpec* find_program_loosely(std::string_view word);

// The table of a tool the project installed, for its words after its name ("npx tsc -p ."); null
// when the whitelist reads none.
const CommandSpec* find_project_tool(std::string_view name);

}  // namespace tolvo::tools
