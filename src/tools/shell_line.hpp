#pragma once
// A shell command line read as bash reads it, far enough to judge it (permissions, read-only
// mode), never to run it: its simple commands and their words, with the quoting kept wherever
// it changes what the shell expands. Every judgement of a command reads this one parse, so no
// two of them can disagree on where a word ends or whether a character was quoted.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

struct ShellWord {
  // The word with its quotes removed, each character that quoting kept from expansion (pattern
  // and brace characters, "~", the backslash) escaped by a backslash: the pattern the shell sees.
  std::string pattern;
  // Its brace expansions, in the same escaped form, in the shell's order; empty when there would
  // be too many to judge.
  std::vector<std::string> forms;
};

struct SimpleCommand {
  std::vector<ShellWord> words;
};

struct ShellLine {
  // Separated by the shell's operators (";", "&", "|", "<", ">", "(", ")", backquote, line feed):
  // a redirection's target is a command of its own here, which is enough for judging words.
  std::vector<SimpleCommand> commands;
  // A "$" or a backquote outside single quotes: a parameter, command or arithmetic substitution
  // (or "$'...'" quoting) whose result no reading of the text can know.
  bool substitutes = false;
  // False when a quote is never closed (bash runs nothing then; we judge nothing).
  bool complete = true;

  // Whether every word can be judged: complete, no substitution, every brace expansion made.
  bool judgeable() const;
};

// Linear in the command's length; the words brace expansion makes are bounded per word and per
// line (a word past the bound gets no forms).
ShellLine parse_shell_line(std::string_view command);

// The escaped form's text as the shell passes it when nothing expands it.
std::string unescape(std::string_view form);
// The first of `chars` in the escaped form that is not escaped, or npos.
std::size_t find_unescaped(std::string_view form, std::string_view chars, std::size_t from = 0);
// Whether the escaped form is a pattern the shell matches against file names.
inline bool has_glob(std::string_view form) { return find_unescaped(form, "*?[") != std::string_view::npos; }
// The text with every character a pattern reads escaped: a literal as a pattern.
std::string escape_for_pattern(std::string_view text);

}  // namespace tolvo::tools
