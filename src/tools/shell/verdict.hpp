#pragma once
// The one judgement of a shell command line: read once (line.hpp), each word expanded exactly as
// bash will (expansion.hpp), then each simple command judged in two steps. First its words and
// their roles (command_words.hpp): read against its program's table (programs.hpp) as the
// program reads them, each word is told for what it is to the program (a file it reads, a folder
// it moves to, a goal it may write, a pattern it expands, a word handed to code) and the form for
// what it does; nothing is looked up. Then the verdict: each word, in its role, looked up from the
// folder the program reads it in (lookup.hpp, the git reader for revisions), and what asks said.
// It vouches only for what it reads exactly: a construct, a program, an option or an operand it
// does not model is not vouched for. The permission manager and the bash tool read this verdict
// and nothing else.

#include "tools/shell/line.hpp"
#include "tools/shell/site.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// What the bash tool answers a command it refuses, and the permission check before any question.
inline constexpr std::string_view kReadOnlyRefusal =
    "Bash is in read-only mode. Write operations (rm, mv, cp, >, >>, tee, etc.) are blocked.";
// bash takes its command as a C string: it would run only the text before the NUL, which is not
// the command that was judged.
inline constexpr std::string_view kNulRefusal = "command holds a NUL byte, which bash cannot receive";

struct ShellVerdict {
  // Every simple command is a form its program's table vouches for, joined only by pipes, its
  // redirections only join or drop streams, and nothing it reads is a secret.
  bool vouched = false;
  std::string reason;  // why not, when not
  // Read exactly, one command or a pipeline, redirections only joining or dropping streams,
  // nothing it reads a secret; whatever the programs are.
  bool plain = false;
  bool reaches_secret = false;     // some word it reads resolves to what the read side refuses
  // What the program tables say the commands do (programs.hpp): whether some command writes, in
  // the working folder or elsewhere, and whether it deletes or discards work.
  bool writes = false;
  bool dangerous = false;
  bool read_only_refused = false;  // read-only mode refuses the line
  std::string command;             // the text judged
  // Each simple command's words as bash passes them; empty for one whose words are not read
  // exactly.
  std::vector<std::vector<std::string>> commands;
};

// The verdict on `line`, the parse of `text`, run in `site`. Looks paths up and reads the
// project's package.json (bounded): call it from blocking work.
ShellVerdict judge_shell_line(const ShellLine& line, std::string_view text, const ShellSite& site);

// What the words alone say, nothing looked up: whether it writes, is dangerous, and what
// read-only mode refuses. Never vouched.
ShellVerdict judge_shell_words(const ShellLine& line, std::string_view text);

}  // namespace tolvo::tools
