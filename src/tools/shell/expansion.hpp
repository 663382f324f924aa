#pragma once
// A word's expansions as bash makes them with its default options, for judging what a command
// will be handed: brace expansion, tilde expansion with the run's HOME, pathname expansion
// against the folder the command runs in, and quote removal. Reads folder listings only,
// within fixed bounds; nothing is opened.

#include "tools/shell/glob.hpp"
#include "tools/shell/line.hpp"
#include "tools/shell/site.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolvo::tools {

class WordExpander {
 public:
  explicit WordExpander(ShellSite site);

  // The fields bash passes for the word, in bash's order; nullopt when this reading cannot be
  // sure they are bash's (a construct it does not model, "~user", HOME unknown, a bound passed,
  // an environment that changes bash's reading, a bash older than 5, a pattern or a byte
  // past ASCII where the locale is not known).
  // One expander serves one command line: its bounds hold over every word it expands. The
  // first word asks which bash runs the command (bash_version.hpp): call it from blocking work.
  std::optional<std::vector<std::string>> fields(const ShellWord& word);

  // The same for one brace expansion of a word (an escaped form, see line.hpp).
  std::optional<std::vector<std::string>> fields_of_form(std::string_view form);

 private:
  // Whether bash reads the site's words as this reading does, asked once.
  bool reads_as_bash();

  ShellSite site_;
  ShellGlob glob_;
  std::optional<bool> bash_modelled_;
};

}  // namespace tolvo::tools
