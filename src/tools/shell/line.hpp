#pragma once
// A shell command line read as bash reads it, far enough to judge it (permissions, read-only
// mode), never to run it: its simple commands with their words and redirections, the operators
// between them, and the quoting kept wherever it changes what the shell expands. Every
// judgement of a command reads this one parse, so no two of them can disagree on where a word
// ends or whether a character was quoted.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

struct ShellWord {
  // The word with its quotes removed, each character that quoting kept from expansion (pattern
  // and brace characters, "~", the backslash) escaped by a backslash: the pattern the
  // shell sees. Also escaped: a "~" bash does not expand there, and in a word holding an
  // unquoted "[" every quoted character but letters, digits and "/" (so a quoted "!", "-" or
  // ":" stays literal inside a bracket expression, while a "/" separates folders however it is
  // quoted). Every "~" left unescaped is one bash replaces by HOME.
  std::string pattern;
  // Its brace expansions, in the same escaped form, in the shell's order (a word that is empty
  // and unquoted is dropped, as bash drops it); empty when this reading cannot be sure of them:
  // too many to judge, a form it does not model, or a "~" naming anything but HOME ("~user",
  // "~+", "~-").
  std::vector<std::string> forms;
  // "NAME=value" before a command's name (or alone): bash assigns it rather than passing it,
  // with no brace or pathname expansion; its one form is the assignment as bash makes it.
  bool assignment = false;
};

// What stands between a simple command and the next one.
enum class ShellSeparator {
  End,         // the end of the line
  Pipe,        // "|"
  PipeBoth,    // "|&": standard error joins the pipe
  Sequence,    // ";" or a line feed
  Background,  // "&"
  And,         // "&&"
  Or,          // "||"
};

struct ShellRedirection {
  // The descriptor written before the operator ("2>"), or -1 when none is (the operator's own:
  // 0 for the "<" forms, 1 for the ">" forms, both 1 and 2 for "&>" and "&>>").
  int fd = -1;
  // One of "<", ">", ">>", ">|", "<>", "<&", ">&", "&>", "&>>".
  std::string op;
  ShellWord target;
};

struct SimpleCommand {
  std::vector<ShellWord> words;
  std::vector<ShellRedirection> redirections;
  ShellSeparator separator = ShellSeparator::End;  // what follows this command
};

struct ShellLine {
  std::vector<SimpleCommand> commands;
  // A "$" or a backquote outside single quotes, or a process substitution ("<(", ">("): a
  // parameter, command or arithmetic substitution (or "$'...'" quoting) whose result no reading
  // of the text can know.
  bool substitutes = false;
  // Of those, a command or process substitution ("$(...)", a backquote, "<(...)", ">(...)";
  // "$((...))" among them): one that runs a command, where a parameter only reads one.
  bool runs_substitution = false;
  // False when a quote is never closed or an operator wants more (bash runs nothing then; we
  // judge nothing).
  bool complete = true;
  // True when the line holds what this reading does not model: a comment, a here-document or
  // here-string, a subshell or group ("(", ")"), ";;", an operator with no command or target
  // where bash wants one, or a NUL byte (bash would never see the text past it).
  bool unmodelled = false;

  // Whether every word can be judged: complete, modelled, no substitution, every brace
  // expansion made.
  bool judgeable() const;
};

// Linear in the command's length; the words brace expansion makes are bounded per word and per
// line (a word past the bound gets no forms). A "~" is read where bash expands it: at a word's
// start and, in a word that looks like an assignment ("NAME=..." as bash's parser sees it, an
// argument too), right after the "=" and after each unquoted ":".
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
