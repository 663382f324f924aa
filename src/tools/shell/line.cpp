#include "tools/shell/line.hpp"

#include "tools/shell/braces.hpp"
#include "tools/shell/raw_word.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tolvo::tools {
namespace {

// Characters the shell reads in patterns, brace lists and tilde prefixes (and the escape itself).
bool is_pattern_special(char c) { return std::string_view("*?[]{},\\~").find(c) != std::string_view::npos; }

// Words that are reserved at a command's start: what follows them is no simple command.
bool is_reserved_word(std::string_view w) {
  static constexpr std::string_view kReserved[] = {"!",    "{",     "}",    "[[",   "]]",    "if",     "then",
                                                   "else", "elif",  "fi",   "do",   "done",  "case",   "esac",
                                                   "while", "until", "for", "select", "function", "time", "coproc"};
  return std::find(std::begin(kReserved), std::end(kReserved), w) != std::end(kReserved);
}

// The position of the "=" of "NAME=" or "NAME+=" spelt without quotes (bash reads such a word as
// an assignment, an argument too), or npos. `subscript`: the name is followed by "[".
std::size_t assignment_eq(const RawWord& w, bool& subscript) {
  subscript = false;
  const std::string& t = w.text;
  if (t.empty() || w.touched(0) || !(std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_')) return std::string::npos;
  for (std::size_t k = 1; k < t.size() && !w.touched(k); ++k) {
    if (t[k] == '=') return k;
    if (t[k] == '+' && k + 1 < t.size() && t[k + 1] == '=' && !w.touched(k + 1)) return k + 1;
    if (t[k] == '[') subscript = true;
    if (!std::isalnum(static_cast<unsigned char>(t[k])) && t[k] != '_') return std::string::npos;
  }
  return std::string::npos;
}

enum class Tilde { Literal, Home, Unsure };

// What bash makes of the "~" at `at`: a quote anywhere in its prefix keeps it literal; the
// prefix ends at "/" (or ":" in an assignment); only "~" alone is HOME.
Tilde tilde_at(const RawWord& w, std::size_t at, bool assignment) {
  std::size_t k = at + 1;
  for (; k < w.text.size(); ++k) {
    if (w.touched(k)) return Tilde::Literal;
    if (w.text[k] == '/' || (assignment && w.text[k] == ':')) break;
  }
  if (k == w.text.size() && w.touched(k)) return Tilde::Literal;
  return k == at + 1 ? Tilde::Home : Tilde::Unsure;
}

// The form of one word after brace expansion (see ShellWord), or nullopt when a "~" there names
// anything but HOME (unless `lenient`: such a "~" is then left unescaped). `as_parsed`: brace
// expansion left the word as it was, so bash still reads it as an assignment when it looks
// like one.
std::optional<std::string> form_of(const RawWord& w, bool as_parsed, bool lenient = false) {
  const std::string& t = w.text;
  std::vector<bool> home(t.size(), false);
  auto consider = [&](std::size_t at, bool assignment) {
    if (at >= t.size() || t[at] != '~' || w.touched(at)) return true;
    const Tilde tilde = tilde_at(w, at, assignment);
    home[at] = tilde == Tilde::Home || (lenient && tilde == Tilde::Unsure);
    return lenient || tilde != Tilde::Unsure;
  };
  if (!consider(0, false)) return std::nullopt;
  bool subscript = false;
  const std::size_t eq = as_parsed ? assignment_eq(w, subscript) : std::string::npos;
  if (subscript && t.find('~') != std::string::npos && !lenient) return std::nullopt;
  if (eq != std::string::npos) {
    if (!consider(eq + 1, true)) return std::nullopt;
    for (std::size_t k = eq + 1; k < t.size(); ++k) {
      if (t[k] == ':' && !w.quoted(k) && !consider(k + 1, true)) return std::nullopt;
    }
  }
  // Inside a bracket expression quoting also keeps "!", "^", "-" and class brackets literal. A
  // "/" separates folders however it is quoted: bash never reads one inside a bracket
  // expression, and splits the pattern at every "/" before matching.
  bool bracket = false;
  for (std::size_t k = 0; k < t.size() && !bracket; ++k) bracket = t[k] == '[' && !w.quoted(k);
  std::string out;
  out.reserve(t.size() + 8);
  for (std::size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    const bool keep = w.quoted(k) && c != '/' &&
                      (is_pattern_special(c) || (bracket && !std::isalnum(static_cast<unsigned char>(c))));
    if (keep || (c == '~' && !home[k])) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The form with each of `chars` that is not escaped escaped.
std::string escape_unescaped(std::string_view form, std::string_view chars) {
  std::string out;
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '\\' && i + 1 < form.size()) {
      out.append(form.substr(i++, 2));
      continue;
    }
    if (chars.find(form[i]) != std::string_view::npos) out.push_back('\\');
    out.push_back(form[i]);
  }
  return out;
}

// The word's forms; empty when they cannot be known.
std::vector<std::string> forms_of(const RawWord& word, BraceBudget& budget) {
  std::vector<RawWord> made;
  std::vector<std::string> out;
  if (!expand_braces(word, made, budget)) return out;
  const bool as_parsed = made.size() == 1 && made[0].text == word.text;
  for (const auto& w : made) {
    auto form = form_of(w, as_parsed);
    if (!form) return {};
    out.push_back(std::move(*form));
  }
  return out;
}

// "$IFS" or "${IFS}" at `at` (not "$IFSX"): with the default IFS an unquoted one splits words
// like a blank. Its length, or 0.
std::size_t ifs_at(std::string_view command, std::size_t at) {
  std::string_view rest = command.substr(at);
  if (rest.substr(0, 6) == "${IFS}") return 6;
  if (rest.substr(0, 4) != "$IFS") return 0;
  if (rest.size() > 4 && (std::isalnum(static_cast<unsigned char>(rest[4])) || rest[4] == '_')) return 0;
  return 4;
}

}  // namespace

bool ShellLine::judgeable() const {
  if (!complete || substitutes || unmodelled) return false;
  auto has_forms = [](const ShellWord& word) { return !word.forms.empty(); };
  for (const auto& command : commands) {
    if (!std::all_of(command.words.begin(), command.words.end(), has_forms)) return false;
    for (const auto& r : command.redirections) {
      if (!has_forms(r.target)) return false;
    }
  }
  return true;
}

ShellLine parse_shell_line(std::string_view command) {
  ShellLine line;
  line.commands.emplace_back();
  BraceBudget budget;
  RawWord cur;
  bool have = false;
  bool want_target = false;    // the last redirection still waits for its word
  bool want_command = false;   // an operator that bash wants a command after ("|", "&&", "||")
  bool assignments_only = true;  // the command's words so far are assignments
  char quote = 0;
  // The word so far is unquoted digits: a descriptor before "<" or ">".
  auto digits_only = [&] {
    for (std::size_t k = 0; k <= cur.text.size(); ++k) {
      if (cur.touched(k) || (k < cur.text.size() && (cur.text[k] < '0' || cur.text[k] > '9'))) return false;
    }
    return !cur.text.empty();
  };
  auto make_word = [&](bool assignment = false) {
    ShellWord word;
    word.pattern = *form_of(cur, true, true);
    word.assignment = assignment;
    if (!assignment) {
      word.forms = forms_of(cur, budget);
    } else if (auto form = form_of(cur, true)) {
      word.forms.push_back(escape_unescaped(*form, "*?["));
    }
    cur.clear();
    have = false;
    return word;
  };
  auto flush = [&] {
    if (!have) return;
    auto& current = line.commands.back();
    if (want_target) {
      current.redirections.back().target = make_word();
      want_target = false;
    } else {
      // A reserved word where a command starts opens a compound command ("if", "!", "{", ...).
      bool plain = true;
      for (std::size_t k = 0; k <= cur.text.size(); ++k) plain = plain && !cur.touched(k);
      if (current.words.empty() && plain && is_reserved_word(cur.text)) line.unmodelled = true;
      bool subscript = false;
      const bool assigns = assignments_only && assignment_eq(cur, subscript) != std::string::npos;
      assignments_only = assigns;
      current.words.push_back(make_word(assigns));
    }
    want_command = false;
  };
  auto end_command = [&](ShellSeparator separator) {
    flush();
    auto& current = line.commands.back();
    if (want_target || (current.words.empty() && current.redirections.empty())) {
      // "a | | b", "; x", "cat >": bash refuses the line.
      line.unmodelled = true;
    }
    want_target = false;
    current.separator = separator;
    line.commands.emplace_back();
    assignments_only = true;
    want_command = separator == ShellSeparator::Pipe || separator == ShellSeparator::PipeBoth ||
                   separator == ShellSeparator::And || separator == ShellSeparator::Or;
  };
  auto push_quoted = [&](char c, std::uint8_t before = 0) { cur.push(c, RawWord::Quoted | before); };
  const std::size_t n = command.size();
  auto at = [&](std::size_t i) { return i < n ? command[i] : '\0'; };
  // bash gets the text only up to a NUL: what follows it is not what runs.
  if (command.find('\0') != std::string_view::npos) line.unmodelled = true;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = command[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else push_quoted(c);
      continue;
    }
    if (quote == '"') {
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < n && std::string_view("$`\"\\\n").find(command[i + 1]) != std::string_view::npos) {
        // Inside double quotes a backslash escapes only these; before anything else it stays.
        if (command[++i] != '\n') push_quoted(command[i], RawWord::QuoteBefore);
      } else {
        if (c == '$' || c == '`') line.substitutes = true;
        if (c == '`' || (c == '$' && at(i + 1) == '(')) line.runs_substitution = true;
        push_quoted(c);
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      have = true;
      cur.flags.back() |= RawWord::QuoteBefore;
    } else if (c == '\\') {
      if (i + 1 == n) {
        push_quoted(c);  // a trailing backslash is a letter
        have = true;
      } else if (command[++i] != '\n') {  // backslash-newline joins lines, leaving no trace
        push_quoted(command[i], RawWord::QuoteBefore);
        have = true;
      }
    } else if (std::size_t ifs = c == '$' ? ifs_at(command, i) : 0) {
      line.substitutes = true;
      flush();
      i += ifs - 1;
    } else if (c == ' ' || c == '\t') {
      flush();
    } else if (c == '#' && !have) {
      line.unmodelled = true;  // a comment: the rest is not run, and we do not read it
      break;
    } else if (c == '|') {
      const bool both = at(i + 1) == '&', or_ = at(i + 1) == '|';
      if (both || or_) ++i;
      end_command(or_ ? ShellSeparator::Or : both ? ShellSeparator::PipeBoth : ShellSeparator::Pipe);
    } else if (c == '&' && at(i + 1) == '&') {
      ++i;
      end_command(ShellSeparator::And);
    } else if (c == '&' && at(i + 1) == '>') {
      flush();
      if (want_target) line.unmodelled = true;
      const bool append = at(i + 2) == '>';
      i += append ? 2 : 1;
      line.commands.back().redirections.push_back(ShellRedirection{-1, append ? "&>>" : "&>", {}});
      want_target = true;
    } else if (c == '&') {
      end_command(ShellSeparator::Background);
    } else if (c == ';' || c == '\n') {
      if (c == ';' && at(i + 1) == ';') line.unmodelled = true;  // a case arm's end
      flush();
      const auto& current = line.commands.back();
      // A line feed where no command has begun is a blank line (or one after "|", "&&", "||",
      // which bash continues on the next line).
      if (c == '\n' && current.words.empty() && current.redirections.empty() && !want_target) continue;
      end_command(ShellSeparator::Sequence);
    } else if (c == '<' || c == '>') {
      if ((at(i + 1) == '(')) {
        line.substitutes = line.runs_substitution = true;  // a process substitution
        continue;
      }
      // Digits right before the operator name the descriptor it redirects.
      int fd = -1;
      if (have && digits_only() && cur.text.size() <= 9) {
        fd = std::stoi(cur.text);
        cur.clear();
        have = false;
      }
      // "{name}>" makes bash pick a descriptor and store it in a variable.
      if (have && cur.text.size() > 2 && cur.text.front() == '{' && cur.text.back() == '}' && !cur.quoted(0)) {
        line.unmodelled = true;
      }
      flush();
      if (want_target) line.unmodelled = true;
      const char next = at(i + 1);
      if (c == '<' && next == '<') line.unmodelled = true;  // a here-document or here-string
      const bool two = (c == '>' && (next == '>' || next == '|' || next == '&')) ||
                       (c == '<' && (next == '<' || next == '>' || next == '&'));
      const char op[] = {c, two ? next : '\0', '\0'};
      i += two ? 1 : 0;
      line.commands.back().redirections.push_back(ShellRedirection{fd, op, {}});
      want_target = true;
    } else if (c == '(' || c == ')') {
      line.unmodelled = true;  // a subshell, a group or a function's body
      flush();
    } else if (c == '`') {
      line.substitutes = line.runs_substitution = true;
      end_command(ShellSeparator::Sequence);
    } else {
      if (c == '$') line.substitutes = true;
      if (c == '$' && at(i + 1) == '(') line.runs_substitution = true;
      cur.push(c, 0);
      have = true;
    }
  }
  if (quote) line.complete = false;
  flush();
  if (want_target) line.unmodelled = true;
  if (want_command) line.complete = false;  // "a |", "a &&": bash waits for more
  // A line that ends with ";" or "&" leaves an empty command behind: it is no command at all.
  if (line.commands.size() > 1 && line.commands.back().words.empty() && line.commands.back().redirections.empty()) {
    line.commands.pop_back();
  }
  return line;
}

std::string unescape(std::string_view form) {
  std::string out;
  out.reserve(form.size());
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] == '\\' && i + 1 < form.size()) ++i;
    out.push_back(form[i]);
  }
  return out;
}

std::size_t find_unescaped(std::string_view form, std::string_view chars, std::size_t from) {
  for (std::size_t i = from; i < form.size(); ++i) {
    if (form[i] == '\\') ++i;
    else if (chars.find(form[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

std::string escape_for_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_pattern_special(c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace tolvo::tools
