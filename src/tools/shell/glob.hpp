#pragma once
// Pathname expansion as bash does it with its default options, for judging a command's words:
// a pattern's matches in a folder, within fixed bounds. Wildcards do not match a leading "."
// unless the pattern spells it; "." and ".." are never matched.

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

  explicit ShellGlob(std::filesystem::path working_dir) : ShellGlob(std::move(working_dir), Limits{}) {}
  ShellGlob(std::filesystem::path working_dir, Limits limits) : working_dir_(std::move(working_dir)), limits_(limits) {}

  // The paths an escaped pattern (see line.hpp) matches, as the shell would pass them
  // (relative to the working folder when the pattern is); empty when nothing matches (the shell
  // then passes the word as it is). nullopt past a limit, or for a pattern the matcher cannot
  // read: such a word cannot be judged. With no working folder a relative pattern matches
  // nothing.
  std::optional<std::vector<std::string>> expand(std::string_view pattern);

 private:
  std::filesystem::path working_dir_;
  Limits limits_;
  std::size_t listings_ = 0;
  std::size_t entries_ = 0;
};

}  // namespace tolvo::tools
