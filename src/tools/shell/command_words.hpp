#pragma once
// The first step of judging one simple command: what each of its words is to the program that
// receives it, read against the program's table (programs.hpp) as the program reads it. Nothing
// is looked up here: the form alone says which word is a file it reads, a folder it moves to, a
// script it runs, a file of further arguments or a word handed to the project's code, and what
// the form does. The verdict (verdict.hpp) then decides from these roles, looking each path up
// from the folder the program will stand in when it reads it.

#include "tools/shell/programs.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// What a word is to the program.
enum class WordIs : std::uint8_t {
  Text,            // names no file: a flag, a subcommand, a count, a pattern, a branch
  File,            // a file it reads
  InsideFile,      // a file or folder it reads, runs or builds in: must stay in the working folder
  ProjectFile,     // a file of the project it runs or reads as configuration: one that is there
  // A folder it moves to before it reads any file: every other path of the command is read from
  // where the last of them leaves it, and each is read from where the ones before it leave it.
  Folder,
  Script,          // the project's script it runs
  ProjectTool,     // a tool the project installed (node_modules/.bin)
  ManifestScript,  // a script of the project's package.json
  AddedFile,       // a file git adds to its index: one plain file of the project
  Package,         // a Go package of the working folder, by its folder
  Module,          // a Python module or test file of the working folder
  BranchOrPath,    // git checkout's one word: a branch when a ref names it, else a path it resets
  ArgumentFile,    // a file of further arguments ("@file"); the text is the file's name
  // A file, folder or pattern the program expands itself (tool_pattern.hpp): it starts in the
  // working folder and nothing it may match is a secret or a link out.
  Pattern,
  // A make goal: a file make may write, by the project's rules or its own built-in ones ("%:
  // %.sh", "%: %.c"), and whose text a pattern rule hands to its recipe as the stem.
  Goal,
  Overwritten,     // a file it writes over: a device loses what it held
  Handed,          // handed to the project's code: never vouched
  Unread,          // a word of a form this reading does not place: whatever in it may be a path
};

struct CommandWord {
  std::string_view text{};
  WordIs is = WordIs::Text;
  // What the word is, for a reason: the option it is the value of ("-f"), or "file", "script".
  std::string_view what{};
  bool operand = false;   // an operand, not an option's value
  bool revision = false;  // git may read it as a commit (an operand before "--", "--contains x")
};

struct CommandWords {
  // The words after the program's name, up to a command this one runs.
  std::vector<CommandWord> words;
  const CommandSpec* table = nullptr;  // the table the reading ended in; null: no program known
  Effects does = 0;                    // what the form does, from the tables alone
  std::string problem;                 // why the form is not vouched for; empty when it is
  // The reading could not tell what the command is (an unknown option before its subcommand):
  // read-only mode refuses it.
  bool unsure = false;
  bool recursive = false;  // a recursive option was given ("ls -R")
  // It reads the files its table names as found by itself (make's makefile): no option named
  // one in their place.
  bool reads_default_files = false;
  bool enters_all = false;  // its pattern expansion enters the folders it leaves out otherwise
  // What a git command shows of the commits its revision words name (see Shows), and whether it
  // walks every ref and the reflog.
  Shows shows = Shows::Nothing;
  bool walks_every_ref = false;
  // Where a command this one runs starts among its words ("nice rm x", "sudo git push").
  std::optional<std::size_t> runs_at;
};

// Reads `words` (the program's name first) as their program does.
CommandWords read_command_words(std::span<const std::string> words);

}  // namespace tolvo::tools
