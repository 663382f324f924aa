#pragma once
// Pathname expansion as bash does it with its default options, for judging a command's words:
// a pattern's matches in a folder, within fixed bounds, sorted as the site's locale collates
// them. Wildcards do not match a leading "." unless the pattern spells it; "." and ".." are
// never matched.

#include "tools/shell/site.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

class ShellGlob {
 public:
  struct Limits {
    std::size_t matches = 64;      // of one pattern
    std::size_t listings = 256;    // folders listed, over every pattern expanded
    std::size_t entries = 1 << 16; // folder entries read, over every pattern expanded
  };

  explicit ShellGlob(std::filesystem::path working_dir) : ShellGlob(ShellSite(std::move(working_dir))) {}
  ShellGlob(std::filesystem::path working_dir, Limits limits) : ShellGlob(ShellSite(std::move(working_dir)), limits) {}
  explicit ShellGlob(const ShellSite& site) : ShellGlob(site, Limits{}) {}
  ShellGlob(const ShellSite& site, Limits limits);

  // The paths an escaped pattern (see line.hpp) matches, as the shell would pass them
  // (relative to the working folder when the pattern is) in its order; empty when nothing
  // matches (the shell then passes the word as it is). nullopt past a limit, for a pattern the
  // matcher cannot read, or where the locale leaves the answer open (a name that is not ASCII
  // against "?" or a bracket expression outside the C locale): such a word cannot be judged.
  // A locale this system does not have is "C", as it is to bash. With no working folder a
  // relative pattern matches nothing.
  std::optional<std::vector<std::string>> expand(std::string_view pattern);

 private:
  std::filesystem::path working_dir_;
  std::string collate_;
  bool c_ctype_ = true;  // bytes are characters
  Limits limits_;
  std::size_t listings_ = 0;
  std::size_t entries_ = 0;
};

}  // namespace tolvo::tools
