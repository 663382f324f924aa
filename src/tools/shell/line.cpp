#include "tools/shell/line.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tolvo::tools {
namespace {

// Characters the shell reads in patterns, brace lists and tilde prefixes (and the escape itself).
bool is_pattern_special(char c) { return std::string_view("*?[]{},\\~").find(c) != std::string_view::npos; }

// Longest word whose braces are expanded, most words one may give, and most bytes the expansions
// of one line may take; beyond them the word is not judged.
constexpr std::size_t kMaxBraceWord = 512, kMaxBraceWords = 64, kMaxBraceBytes = std::size_t{1} << 20;

struct Brace {
  std::size_t open = 0, close = 0;
  std::vector<std::string_view> alternatives;  // empty: a sequence such as {1..9} or {a..z}
};

bool is_sequence_end(std::string_view s) {
  if (s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0]))) return true;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first brace pair the shell expands: a list with a comma at its own level, or a sequence.
// Pairs are matched in one pass (an unmatched "{" is a letter), so a word is read in linear time.
std::optional<Brace> first_brace(std::string_view w) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::vector<std::size_t> close(w.size(), kNone), open_stack;
  std::vector<bool> comma(w.size(), false);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '\\') {
      ++i;  // an escaped character is a letter
    } else if (w[i] == '{') {
      open_stack.push_back(i);
    } else if (w[i] == '}' && !open_stack.empty()) {
      close[open_stack.back()] = i;
      open_stack.pop_back();
    } else if (w[i] == ',' && !open_stack.empty()) {
      comma[open_stack.back()] = true;
    }
  }
  for (std::size_t open = 0; open < w.size(); ++open) {
    if (w[open] == '\\') {
      ++open;
      continue;
    }
    if (w[open] != '{' || close[open] == kNone) continue;
    Brace b{open, close[open], {}};
    std::string_view inside = w.substr(open + 1, b.close - open - 1);
    if (comma[open]) {
      int depth = 0;
      std::size_t from = 0;
      for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '\\') ++i;
        else if (inside[i] == '{') ++depth;
        else if (inside[i] == '}') --depth;
        else if (inside[i] == ',' && depth == 0) {
          b.alternatives.push_back(inside.substr(from, i - from));
          from = i + 1;
        }
      }
      b.alternatives.push_back(inside.substr(from));
      return b;
    }
    auto dots = inside.size() <= 64 ? inside.find("..") : kNone;
    if (dots != kNone) {
      std::string_view from = inside.substr(0, dots), rest = inside.substr(dots + 2);
      std::string_view to = rest.substr(0, rest.find(".."));
      if (is_sequence_end(from) && is_sequence_end(to)) return b;
    }
  }
  return std::nullopt;
}

// The words brace expansion makes of one word, appended to `out`; false when there would be too
// many to judge. `budget` is what the line's expansions may still take, in bytes.
bool expand_braces(std::string_view word, std::vector<std::string>& out, std::size_t& budget) {
  if (word.find('{') == std::string_view::npos) {
    out.emplace_back(word);
    return true;
  }
  if (word.size() > kMaxBraceWord) return false;
  std::vector<std::string> todo{std::string(word)};
  while (!todo.empty()) {
    std::string w = std::move(todo.back());
    todo.pop_back();
    auto brace = first_brace(w);
    if (!brace) {
      if (w.size() > budget) return false;
      budget -= w.size();
      out.push_back(std::move(w));
    } else if (brace->alternatives.empty()) {
      // Letters, digits and a few signs, one per word: one wildcard stands for them all.
      todo.push_back(w.substr(0, brace->open) + "*" + w.substr(brace->close + 1));
    } else {
      // Pushed in reverse, so the words come out in the shell's order.
      for (auto alt = brace->alternatives.rbegin(); alt != brace->alternatives.rend(); ++alt) {
        todo.push_back(w.substr(0, brace->open) + std::string(*alt) + w.substr(brace->close + 1));
      }
    }
    if (out.size() + todo.size() > kMaxBraceWords) return false;
  }
  return true;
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
  std::size_t budget = kMaxBraceBytes;
  std::string cur;
  bool have = false;
  bool digits_only = true;     // the word so far is unquoted digits: a descriptor before "<" or ">"
  bool want_target = false;    // the last redirection still waits for its word
  bool want_command = false;   // an operator that bash wants a command after ("|", "&&", "||")
  char quote = 0;
  auto make_word = [&] {
    ShellWord word;
    word.pattern = std::move(cur);
    if (!expand_braces(word.pattern, word.forms, budget)) word.forms.clear();
    cur.clear();
    have = false;
    digits_only = true;
    return word;
  };
  auto flush = [&] {
    if (!have) return;
    auto& current = line.commands.back();
    if (want_target) {
      current.redirections.back().target = make_word();
      want_target = false;
    } else {
      current.words.push_back(make_word());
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
    want_command = separator == ShellSeparator::Pipe || separator == ShellSeparator::PipeBoth ||
                   separator == ShellSeparator::And || separator == ShellSeparator::Or;
  };
  auto push_quoted = [&](char c) {
    if (is_pattern_special(c)) cur.push_back('\\');
    cur.push_back(c);
    digits_only = false;
  };
  const std::size_t n = command.size();
  auto at = [&](std::size_t i) { return i < n ? command[i] : '\0'; };
  for (std::size_t i = 0; i < n; ++i) {
    const char c = command[i];
    if (c == '\0') line.unmodelled = true;  // bash gets the text only up to here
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
        if (command[++i] != '\n') push_quoted(command[i]);
      } else {
        if (c == '$' || c == '`') line.substitutes = true;
        push_quoted(c);
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      have = true;
      digits_only = false;
    } else if (c == '\\') {
      have = true;
      if (i + 1 == n) push_quoted(c);            // a trailing backslash is a letter
      else if (command[++i] != '\n') push_quoted(command[i]);  // backslash-newline joins lines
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
      end_command(ShellSeparator::Sequence);
    } else if (c == '<' || c == '>') {
      if ((at(i + 1) == '(')) {
        line.substitutes = true;  // a process substitution
        continue;
      }
      // Digits right before the operator name the descriptor it redirects.
      int fd = -1;
      if (have && digits_only && !cur.empty() && cur.size() <= 9) {
        fd = std::stoi(cur);
        cur.clear();
        have = false;
      }
      // "{name}>" makes bash pick a descriptor and store it in a variable.
      if (have && cur.size() > 2 && cur.front() == '{' && cur.back() == '}') line.unmodelled = true;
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
      line.substitutes = true;
      end_command(ShellSeparator::Sequence);
    } else {
      if (c == '$') line.substitutes = true;
      if (c < '0' || c > '9') digits_only = false;
      cur.push_back(c);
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
