#include "tools/shell_command.hpp"

#include "base/ascii.hpp"
#include "base/glob.hpp"
#include "tools/security.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

namespace tolvo::tools {
namespace {

bool is_operator(char c) {
  return c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == '(' || c == ')' || c == '`';
}

bool is_operator_word(std::string_view w) { return w.size() == 1 && is_operator(w[0]); }

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") parts.push_back(part);
    pos = end + 1;
  }
  return parts;
}

// Characters the shell reads in patterns and brace lists (and the escape itself).
bool is_pattern_special(char c) { return std::string_view("*?[]{},\\").find(c) != std::string_view::npos; }

// The first of `chars` in the word that is not escaped, or npos.
std::size_t find_unescaped(std::string_view word, std::string_view chars, std::size_t from = 0) {
  for (std::size_t i = from; i < word.size(); ++i) {
    if (word[i] == '\\') ++i;
    else if (chars.find(word[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

std::string unescape(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\\' && i + 1 < word.size()) ++i;
    out.push_back(word[i]);
  }
  return out;
}

// Whether the (escaped) word is a pattern the shell expands against file names.
bool has_glob(std::string_view word) { return find_unescaped(word, "*?[") != std::string_view::npos; }

// The words of a command line. With `keep_quoted_specials`, a character that quoting or a
// backslash keeps from the shell's pattern and brace expansion stays escaped with a backslash,
// so that the word reads as the pattern the shell sees.
std::vector<std::string> split_words(std::string_view command, bool keep_quoted_specials) {
  std::vector<std::string> words;
  std::string cur;
  bool have = false;
  char quote = 0;
  auto flush = [&] {
    if (have) words.push_back(std::move(cur));
    cur.clear();
    have = false;
  };
  auto push_quoted = [&](char c) {
    if (keep_quoted_specials && is_pattern_special(c)) cur.push_back('\\');
    cur.push_back(c);
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < command.size()) push_quoted(command[++i]);
      else push_quoted(c);
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      have = true;
    } else if (c == '\\') {
      if (i + 1 < command.size()) push_quoted(command[++i]);
      have = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      flush();
    } else if (is_operator(c)) {
      flush();
      words.emplace_back(1, c);
    } else {
      cur.push_back(c);
      have = true;
    }
  }
  flush();
  return words;
}

// True when the lexical walk of the parts climbs above where it starts ("../x", "a/../../x").
bool climbs_out(const std::vector<std::string_view>& parts) {
  long depth = 0;
  for (auto part : parts) {
    depth += part == ".." ? -1 : 1;
    if (depth < 0) return true;
  }
  return false;
}

// Where the word may lead outside the folder it is run in: an absolute path, the home folder,
// a variable, or ".." steps above the start.
bool leaves_the_tree(std::string_view word, const std::vector<std::string_view>& parts) {
  return word.front() == '/' || word.front() == '~' || word.front() == '$' || climbs_out(parts);
}

// A process's environment (the engine's own credentials in the host's): a "proc" folder with
// an "environ" at the end, reached from the root, the home folder or by climbing out.
bool is_process_environment(std::string_view word, const std::vector<std::string_view>& parts) {
  if (parts.size() < 2 || parts.back() != "environ" || !leaves_the_tree(word, parts)) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "proc") return true;
  }
  return false;
}

// The sensitive file names a pattern in the working tree could match: the single names of the
// fragment list and the file-name list (names starting with "." are out of a pattern's reach
// unless it spells the dot).
const std::vector<std::string_view>& secret_names() {
  static const auto names = [] {
    std::vector<std::string_view> out;
    for (auto entry : kSensitivePaths) {
      if (entry.size() > 1 && entry[0] == '/' && entry[1] != '.' && entry.find_first_of("/\\", 1) == entry.npos) {
        out.push_back(entry.substr(1));
      }
    }
    for (auto entry : kSensitiveFileNames) {
      if (entry[0] != '.') out.push_back(entry);
    }
    return out;
  }();
  return names;
}

// Whether a file-name pattern (no "/", escapes as the shell leaves them) could match a sensitive
// name: one of the names above, or a name with a sensitive ending, which any pattern whose
// literal tail fits that ending might.
bool pattern_may_match_secret(std::string_view pattern) {
  std::string lower = base::ascii_lower(pattern);
  try {
    auto segment = base::GlobSegment::compile(lower, true);
    for (auto name : secret_names()) {
      if (segment.matches(name)) return true;
    }
  } catch (const base::GlobError&) {
    return true;  // not a pattern the shell would read as ours: judge it unsafe
  }
  std::size_t tail_from = 0;
  for (std::size_t at = find_unescaped(lower, "*?[]"); at != std::string::npos; at = find_unescaped(lower, "*?[]", at + 1)) {
    tail_from = at + 1;
  }
  const std::string tail = unescape(std::string_view(lower).substr(tail_from));
  for (auto entry : kSensitiveFileSuffixes) {
    std::string_view suffix = entry.substr(1);
    auto ends_with = [](std::string_view a, std::string_view b) {
      return a.size() >= b.size() && a.substr(a.size() - b.size()) == b;
    };
    if (ends_with(tail, suffix) || ends_with(suffix, tail)) return true;
  }
  return false;
}

// A glob pattern (`word`, escapes as the shell leaves them; `plain`, its text) the whitelist
// cannot vouch for: one that reaches outside the tree, into hidden names (a part that spells a
// leading "." other than "." and ".."), or to a secret file name.
bool is_unsafe_pattern(std::string_view word, std::string_view plain, const std::vector<std::string_view>& parts) {
  if (leaves_the_tree(plain, parts)) return true;
  for (auto part : parts) {
    if (part.front() == '.' && part != "." && part != "..") return true;
  }
  auto last = path_parts(word);
  return !last.empty() && has_glob(last.back()) && pattern_may_match_secret(last.back());
}

// One word as the shell will use it (braces already expanded; escapes as the shell leaves them).
bool word_names_sensitive_path(std::string_view word) {
  const std::string plain = unescape(word);
  if (plain.empty()) return false;
  auto parts = path_parts(plain);
  if (is_process_environment(plain, parts)) return true;
  if (has_glob(word) && is_unsafe_pattern(word, plain, parts)) return true;
  // A relative word is a path under some folder: test it as the read side tests a full path.
  std::string text;
  if (plain.front() != '/') text.push_back('/');
  text.append(plain);
  return security::is_sensitive_path(text);
}

// Longest word whose braces are expanded to be judged, and most words one may give; beyond
// them the word is not judged safe.
constexpr std::size_t kMaxBraceWord = 512, kMaxBraceWords = 64;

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

// The words brace expansion makes of one word; false when there would be too many to judge.
bool expand_braces(std::string_view word, std::vector<std::string>& out) {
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
      out.push_back(std::move(w));
    } else if (brace->alternatives.empty()) {
      // Letters, digits and a few signs, one per word: one wildcard stands for them all.
      todo.push_back(w.substr(0, brace->open) + "*" + w.substr(brace->close + 1));
    } else {
      for (auto alt : brace->alternatives) {
        todo.push_back(w.substr(0, brace->open) + std::string(alt) + w.substr(brace->close + 1));
      }
    }
    if (out.size() + todo.size() > kMaxBraceWords) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> shell_words(std::string_view command) { return split_words(command, false); }

bool may_name_sensitive_path(std::string_view command) {
  std::vector<std::string> expanded;
  for (const auto& word : split_words(command, true)) {
    expanded.clear();
    if (!expand_braces(word, expanded)) return true;
    for (const auto& w : expanded) {
      if (word_names_sensitive_path(w)) return true;
      auto eq = w.rfind('=');
      if (eq != std::string::npos && word_names_sensitive_path(std::string_view(w).substr(eq + 1))) return true;
    }
  }
  return false;
}

bool may_reach_sensitive_path(std::string_view command, const std::filesystem::path& working_dir) {
  // Each distinct path is looked up once, so a long line of one word repeated stays cheap.
  std::unordered_set<std::string> looked_up;
  auto reaches = [&](std::string path) {
    if (path.empty() || path.front() == '~' || path.front() == '$') return false;
    if (!looked_up.insert(path).second) return false;
    return looked_up.size() > kMaxResolvedWords || security::resolves_to_sensitive_path(path, working_dir);
  };
  std::vector<std::string> expanded;
  bool options_done = false;
  for (const auto& word : split_words(command, true)) {
    if (is_operator_word(word)) {
      options_done = false;  // a new command, with options of its own
      continue;
    }
    expanded.clear();
    if (!expand_braces(word, expanded)) return true;
    for (const auto& w : expanded) {
      std::string plain = unescape(w);
      if (!options_done && plain == "--") {
        options_done = true;
        continue;
      }
      const bool option = !options_done && plain.size() > 1 && plain.front() == '-';
      if (auto glob = find_unescaped(w, "*?["); glob != std::string::npos) {
        // What the pattern matches is judged by its text; the folder it is matched in is
        // looked up like any path.
        auto slash = std::string_view(w).substr(0, glob).rfind('/');
        if (!option && slash != std::string_view::npos && reaches(unescape(std::string_view(w).substr(0, slash)))) {
          return true;
        }
      } else if (!option && reaches(plain)) {
        return true;
      }
      if (auto eq = plain.find('='); eq != std::string::npos && reaches(plain.substr(eq + 1))) return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string>> forced_recursive_rm(std::string_view command) {
  auto words = shell_words(command);
  bool found = false;
  std::vector<std::string> all_operands;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    bool is_rm = w == "rm" || (w.size() > 3 && w.substr(w.size() - 3) == "/rm");
    if (!is_rm) continue;
    bool recursive = false, force = false, options_done = false;
    std::vector<std::string> operands;
    // GNU rm takes options after operands too: read up to the end of this simple command.
    std::size_t k = i + 1;
    for (; k < words.size() && !is_operator_word(words[k]); ++k) {
      std::string_view a = words[k];
      if (!options_done && a == "--") {
        options_done = true;
      } else if (!options_done && a.size() > 2 && a.substr(0, 2) == "--") {
        if (a == "--recursive") recursive = true;
        else if (a == "--force") force = true;
      } else if (!options_done && a.size() > 1 && a.front() == '-') {
        for (char c : a.substr(1)) {
          if (c == 'r' || c == 'R') recursive = true;
          else if (c == 'f') force = true;
        }
      } else {
        operands.push_back(std::string(a));
      }
    }
    if (recursive && force) {
      found = true;
      for (auto& o : operands) all_operands.push_back(std::move(o));
    }
    i = k;  // each word is read once, however long the line
  }
  if (!found) return std::nullopt;
  return all_operands;
}

}  // namespace tolvo::tools
