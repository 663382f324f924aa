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
  // an environment that changes bash's reading).
  // One expander serves one command line: its bounds hold over every word it expands.
  std::optional<std::vector<std::string>> fields(const ShellWord& word);

  // The same for one brace expansion of a word (an escaped form, see line.hpp).
  std::optional<std::vector<std::string>> fields_of_form(std::string_view form);

 private:
  ShellSite site_;
  ShellGlob glob_;
};

}  // namespace tolvo::tools
