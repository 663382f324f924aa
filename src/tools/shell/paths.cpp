#include "tools/shell/paths.hpp"

#include "tools/security.hpp"
#include "tools/shell/command.hpp"
#include "tools/shell/expansion.hpp"

#include <sys/stat.h>

#include <cctype>
#include <optional>
#include <unordered_set>
#include <vector>

namespace tolvo::tools {
namespace {

bool is_name(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Components one command line's look-ups may walk in all: a few dozen paths of everyday depth
// take a small part of it.
constexpr std::size_t kMaxLineResolveSteps = 4 * security::kMaxResolveSteps;

// Whether a git work tree holds the folder (its real path): a ".git" in it or in a folder above.
bool inside_git_work_tree(std::string dir) {
  for (;;) {
    struct stat st;
    if (::lstat((dir == "/" ? std::string("/.git") : dir + "/.git").c_str(), &st) == 0) return true;
    if (dir == "/") return false;
    auto slash = dir.rfind('/');
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
  }
}

class Lookup {
 public:
  explicit Lookup(const ShellSite& site) : site_(site), expander_(site) {}

  // Paths the escaped form stands for once "~" and patterns are expanded; nullopt when they
  // cannot be known.
  std::optional<std::vector<std::string>> paths(std::string_view form) { return expander_.fields_of_form(form); }

  // True when the form may lead to a secret (or cannot be judged).
  bool reaches(std::string_view form) {
    auto found = paths(form);
    if (!found) return true;
    for (auto& path : *found) {
      if (path.empty() || !looked_up_.insert(path).second) continue;
      if (looked_up_.size() > kMaxResolvedWords) return true;
      if (security::resolves_to_sensitive_path(path, site_.working_dir, steps_left_)) return true;
    }
    return false;
  }

  // A git diff with two paths and no repository around them, or with a path outside the
  // working folder, compares the folders themselves, whatever they hold.
  bool git_diff_leaves(const std::vector<const std::string*>& operands) {
    auto base = security::resolve_path(site_.working_dir.native(), {}, steps_left_);
    if (base.kind != security::ResolvedPath::Kind::Found) return true;
    std::size_t count = 0;
    for (const std::string* operand : operands) {
      auto found = paths(*operand);
      if (!found) return true;
      for (const auto& path : *found) {
        ++count;
        auto resolved = security::resolve_path(path, site_.working_dir, steps_left_);
        if (resolved.kind == security::ResolvedPath::Kind::Nothing) continue;
        if (resolved.kind != security::ResolvedPath::Kind::Found ||
            !security::path_starts_with(resolved.path, base.path)) {
          return true;
        }
      }
    }
    return count >= 2 && !inside_git_work_tree(std::move(base.path));
  }

 private:
  const ShellSite& site_;
  WordExpander expander_;
  std::unordered_set<std::string> looked_up_;
  std::size_t steps_left_ = kMaxLineResolveSteps;
};

// The forms a "git diff" (or difftool) compares, when the simple command runs one: `words` are
// the command's words as the shell passes them, `forms` the same words escaped.
std::optional<std::vector<const std::string*>> git_diff_operands(const std::vector<std::string>& words,
                                                                 const std::vector<const std::string*>& forms) {
  if (words.empty() || program_name(words.front()) != "git") return std::nullopt;
  std::size_t k = git_subcommand_at(words, 0);
  if (k == words.size() || (words[k] != "diff" && words[k] != "difftool")) return std::nullopt;
  std::vector<const std::string*> operands;
  bool options_done = false;
  for (++k; k < words.size(); ++k) {
    if (!options_done && words[k] == "--") options_done = true;
    else if (options_done || words[k].empty() || words[k].front() != '-') operands.push_back(forms[k]);
  }
  return operands;
}

}  // namespace

bool may_reach_sensitive_path(const ShellLine& line, const ShellSite& site) {
  if (!line.judgeable()) return true;
  Lookup lookup(site);
  // A judgeable line's words each have their forms: the plain words stand one for one beside them.
  const auto plain = expanded_words(line);
  std::vector<const std::string*> forms;
  for (std::size_t c = 0; c < line.commands.size(); ++c) {
    forms.clear();
    for (const auto& word : line.commands[c].words) {
      for (const auto& form : word.forms) forms.push_back(&form);
    }
    bool options_done = false;
    auto is_option = [&](const std::string& form) {
      if (options_done) return false;
      if (form == "--") {
        options_done = true;
        return true;
      }
      return form.size() > 1 && form.front() == '-' && !has_glob(form);
    };
    for (const std::string* form : forms) {
      if (!is_option(*form)) {
        if (lookup.reaches(*form)) return true;
      } else if (form->size() > 2 && (*form)[1] != '-' && lookup.reaches(form->substr(2))) {
        return true;  // a value joined to a short option ("-rnotes.txt")
      }
      // "--file=path", "NAME=path": what follows the "=" is a path to the program. The shell
      // expands a "~" there only after a name; the program may take the rest as it stands.
      if (auto eq = form->find('='); eq != std::string::npos) {
        std::string_view value = std::string_view(*form).substr(eq + 1);
        if (lookup.reaches(value)) return true;
        if (!value.empty() && value.front() == '~' && !is_name(std::string_view(*form).substr(0, eq))) {
          std::string literal(1, '\\');
          literal.append(value);
          if (lookup.reaches(literal)) return true;
        }
      }
    }
    if (auto operands = git_diff_operands(plain[c], forms); operands && lookup.git_diff_leaves(*operands)) return true;
  }
  return false;
}

}  // namespace tolvo::tools
