#include "tools/shell_command.hpp"

#include "tools/security.hpp"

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

// /proc/<anything>/environ: a process's environment, the engine's own credentials included.
bool is_process_environment(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  auto parts = path_parts(path);
  return parts.size() >= 3 && parts.front() == "proc" && parts.back() == "environ";
}

bool word_names_sensitive_path(std::string_view word) {
  if (word.empty()) return false;
  if (is_process_environment(word)) return true;
  // A relative word is a path under some folder: test it as the read side tests a full path.
  std::string text;
  if (word.front() != '/') text.push_back('/');
  text.append(word);
  return security::is_sensitive_path(text);
}

}  // namespace

std::vector<std::string> shell_words(std::string_view command) {
  std::vector<std::string> words;
  std::string cur;
  bool have = false;
  char quote = 0;
  auto flush = [&] {
    if (have) words.push_back(std::move(cur));
    cur.clear();
    have = false;
  };
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (quote) {
      if (c == quote) quote = 0;
      else if (c == '\\' && quote == '"' && i + 1 < command.size()) cur.push_back(command[++i]);
      else cur.push_back(c);
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      have = true;
    } else if (c == '\\') {
      if (i + 1 < command.size()) cur.push_back(command[++i]);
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

bool names_sensitive_path(std::string_view command) {
  for (const auto& word : shell_words(command)) {
    if (word_names_sensitive_path(word)) return true;
    auto eq = word.rfind('=');
    if (eq != std::string::npos && word_names_sensitive_path(std::string_view(word).substr(eq + 1))) return true;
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
