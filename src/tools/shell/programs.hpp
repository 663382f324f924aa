#pragma once
// What each whitelisted program does with its words, as data: its subcommands, what every option
// takes and what its operands are. The verdict (verdict.hpp) vouches for a command only in the
// forms its table spells out: an option, a subcommand or an operand the table does not know is
// not vouched for. Adding a program is adding a table.

#include <cstdint>
#include <span>
#include <string_view>

namespace tolvo::tools {

// What an option takes, and so what it may do.
enum class Takes : std::uint8_t {
  Nothing,      // a flag; "--flag=value" is not its form
  Value,        // a value that names no file (a count, a message, a branch name)
  JoinedValue,  // a value only when joined to it ("-j4", "--color=always"), else nothing
  File,         // a file it reads: looked up
  InsideFile,   // a file or folder it reads, runs or builds in: must stay in the working folder
  Folder,       // a folder it moves to first ("-C"): in the working folder, and later paths are read there
  Subcommand,   // its value picks one of the subcommands ("python3 -m pytest")
  Program,      // a program, code, plug-in or configuration to run: never vouched for
  Network,      // reaches an address it is given: never vouched for
  // Read as flags (a value only when joined): never vouched for, so the word after them needs
  // no exact reading.
  Writes,       // writes where it is told
  Discards,     // deletes or discards work: dangerous
};

struct OptionSpec {
  std::string_view name;  // with its dashes: "-n", "--max-count", "-run"
  Takes takes = Takes::Nothing;
  bool alone = false;     // a complete form on its own ("--version", "node --test")
};

// What the words that are not options are.
enum class Operands : std::uint8_t {
  None,           // none taken
  Files,          // files it reads: looked up
  InsideFiles,    // files it runs or builds: must stay in the working folder
  Words,          // text that names no file it reads (targets, branch names, patterns)
  Targets,        // make targets: a "NAME=value" would set a variable the makefile may run
  Script,         // the first is the project's script (in the working folder), the rest its own
  ProjectTool,    // the first is a tool the project installed (node_modules/.bin), the rest its own
  AddedFiles,     // files git adds to its index: plain files only, never a folder or a pathspec
  LocalPackages,  // Go packages of the working folder ("./...", "."): no module from elsewhere
  Discarded,      // existing paths whose changes it throws away
};

enum class OptionSyntax : std::uint8_t {
  Gnu,   // "-abc" clusters (a letter taking a value takes the rest), "--name[=value]"
  Go,    // "-name[=value]" or "--name[=value]", no clusters
  None,  // no options: every word is an operand
};

struct CommandSpec {
  std::string_view name;
  std::span<const OptionSpec> options{};
  Operands operands = Operands::None;
  // Picked by a Subcommand option's value where the command has one, else by the first operand.
  std::span<const CommandSpec> subcommands{};
  bool vouched = true;            // false: listed only for what it writes or discards
  Takes effect = Takes::Nothing;  // Writes or Discards: what the (sub)command does as a whole
  bool bare = true;               // vouched with no subcommand, no operand
  bool numeric_options = false;   // "-20" is a count ("head -20", "git log -5")
  // Options may follow operands (GNU and git permute); else the first operand ends them.
  bool options_after_operands = true;
  OptionSyntax syntax = OptionSyntax::Gnu;
  // git diff: two paths outside a repository, or one outside the working folder, compare folders.
  bool compares_paths = false;
};

// The table of a program by the exact word that names it ("git", not "/usr/bin/git"); null when
// there is none.
const CommandSpec* find_program(std::string_view name);

}  // namespace tolvo::tools
