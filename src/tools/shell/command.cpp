#include "tools/shell/command.hpp"

#include "base/ascii.hpp"
#include "base/glob.hpp"
#include "tools/security.hpp"

#include <algorithm>

namespace tolvo::tools {
namespace {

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

// A glob pattern (`form`, escaped; `plain`, its text) the whitelist cannot vouch for: one that
// reaches outside the tree, into hidden names (a part that spells a leading "." other than "."
// and ".."), or to a secret file name.
bool is_unsafe_pattern(std::string_view form, std::string_view plain, const std::vector<std::string_view>& parts) {
  if (leaves_the_tree(plain, parts)) return true;
  for (auto part : parts) {
    if (part.front() == '.' && part != "." && part != "..") return true;
  }
  auto last = security::path_parts(form);
  return !last.empty() && has_glob(last.back()) && pattern_may_match_secret(last.back());
}

// One word as the shell will use it (braces already expanded, escaped form).
bool form_names_sensitive_path(std::string_view form) {
  const std::string plain = unescape(form);
  if (plain.empty()) return false;
  auto parts = security::path_parts(plain);
  if (is_process_environment(plain, parts)) return true;
  if (has_glob(form) && is_unsafe_pattern(form, plain, parts)) return true;
  // A relative word is a path under some folder: test it as the read side tests a full path.
  std::string text;
  if (plain.front() != '/') text.push_back('/');
  text.append(plain);
  return security::is_sensitive_path(text);
}

// Long options of git's subcommands that reach past the repository, run a program named on the
// command line, or write where they are told. git takes them abbreviated to any unambiguous
// start, so a start of one counts.
constexpr std::string_view kGitOutsideOptions[] = {
    "--no-index",  "--untracked",  "--no-exclude-standard", "--open-files-in-pager", "--upload-pack",
    "--receive-pack", "--exec",    "--extcmd",              "--output"};

// Subcommands that run commands given to them, change git's own configuration (an alias or a
// hook program that a later, plain git runs) or hand out stored credentials.
constexpr std::string_view kGitRunners[] = {
    "config",  "bisect",    "submodule",       "filter-branch",    "difftool", "mergetool", "send-email",
    "instaweb", "web--browse", "credential",   "credential-store", "credential-cache", "daemon", "hook",
    "remote-ext", "remote-fd"};

// A subcommand's short options that take a program: grep -O<pager>, clone -u <upload-pack>,
// rebase -x <command>.
char git_program_letter(std::string_view subcommand) {
  if (subcommand == "grep") return 'O';
  if (subcommand == "clone") return 'u';
  if (subcommand == "rebase") return 'x';
  return 0;
}

bool git_outside_option(std::string_view word) {
  word = word.substr(0, word.find('='));
  if (word.size() < 4 || word.substr(0, 2) != "--") return false;
  return std::any_of(std::begin(kGitOutsideOptions), std::end(kGitOutsideOptions),
                     [&](std::string_view option) { return option.substr(0, word.size()) == word; });
}

// git's own options that take the next word as their value.
constexpr std::string_view kGitOptionsWithValue[] = {"-C",          "-c",          "--git-dir",  "--work-tree",
                                                     "--namespace", "--super-prefix", "--exec-path", "--config-env"};

// git's own options, before the subcommand, that hand it a configuration, a program folder or
// another repository (whose words were not judged where they will be read).
bool git_global_option_leaves(std::string_view w) {
  return w.substr(0, 2) == "-c" || w == "-C" || w.substr(0, 9) == "--git-dir" || w.substr(0, 11) == "--work-tree" ||
         w.substr(0, 12) == "--config-env" || w.substr(0, 11) == "--exec-path";
}

}  // namespace

std::string_view program_name(std::string_view word) {
  auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::size_t git_subcommand_at(const std::vector<std::string>& words, std::size_t git_at) {
  std::size_t k = git_at + 1;
  while (k < words.size() && words[k].size() > 1 && words[k].front() == '-') {
    const bool takes_value = std::find(std::begin(kGitOptionsWithValue), std::end(kGitOptionsWithValue), words[k]) !=
                             std::end(kGitOptionsWithValue);
    k += takes_value ? 2 : 1;
  }
  return std::min(k, words.size());
}

std::vector<std::vector<std::string>> expanded_words(const ShellLine& line) {
  std::vector<std::vector<std::string>> out;
  out.reserve(line.commands.size());
  for (const auto& command : line.commands) {
    auto& words = out.emplace_back();
    for (const auto& word : command.words) {
      if (!word.forms.empty()) {
        for (const auto& form : word.forms) words.push_back(unescape(form));
        continue;
      }
      // Too many expansions to make: the brace characters split it, as a reader of the raw text would.
      std::string piece;
      for (std::size_t i = 0; i <= word.pattern.size(); ++i) {
        if (i == word.pattern.size() || std::string_view("{},").find(word.pattern[i]) != std::string_view::npos) {
          if (!piece.empty()) words.push_back(std::move(piece));
          piece.clear();
        } else {
          if (word.pattern[i] == '\\' && i + 1 < word.pattern.size()) ++i;
          piece.push_back(word.pattern[i]);
        }
      }
    }
  }
  return out;
}

bool may_name_sensitive_path(const ShellLine& line) {
  for (const auto& command : line.commands) {
    for (const auto& word : command.words) {
      if (word.forms.empty()) return true;
      for (const auto& form : word.forms) {
        if (form_names_sensitive_path(form)) return true;
        auto eq = form.rfind('=');
        if (eq != std::string::npos && form_names_sensitive_path(std::string_view(form).substr(eq + 1))) return true;
      }
    }
  }
  return false;
}

bool git_leaves_its_repository(const ShellLine& line) {
  for (const auto& words : expanded_words(line)) {
    auto git = std::find_if(words.begin(), words.end(), [](const std::string& w) { return program_name(w) == "git"; });
    if (git == words.end()) continue;
    const std::size_t at = static_cast<std::size_t>(git - words.begin());
    std::size_t k = git_subcommand_at(words, at);
    for (std::size_t i = at + 1; i < k; ++i) {
      if (git_global_option_leaves(words[i])) return true;
    }
    if (k == words.size()) continue;
    const std::string_view subcommand = words[k];
    if (std::find(std::begin(kGitRunners), std::end(kGitRunners), subcommand) != std::end(kGitRunners)) return true;
    const char letter = git_program_letter(subcommand);
    for (++k; k < words.size() && words[k] != "--"; ++k) {
      std::string_view w = words[k];
      if (git_outside_option(w)) return true;
      if (letter && w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find(letter) != std::string_view::npos) return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string>> forced_recursive_rm(const ShellLine& line) {
  bool found = false;
  std::vector<std::string> all_operands;
  for (auto& words : expanded_words(line)) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (program_name(words[i]) != "rm") continue;
      bool recursive = false, force = false, options_done = false;
      std::vector<std::string> operands;
      // GNU rm takes options after operands too: read to the end of this simple command.
      for (std::size_t k = i + 1; k < words.size(); ++k) {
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
          operands.push_back(std::move(words[k]));
        }
      }
      if (recursive && force) {
        found = true;
        for (auto& o : operands) all_operands.push_back(std::move(o));
      }
      break;  // each word is read once, however long the line
    }
  }
  if (!found) return std::nullopt;
  return all_operands;
}

}  // namespace tolvo::tools
