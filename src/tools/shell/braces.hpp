#pragma once
// Brace expansion as bash makes it: lists ("a{b,c}") and sequences of numbers or letters
// ("{1..10}", "{01..9..2}", "{a..e}"), nested, in bash's order, within bounds.

#include "tools/shell/raw_word.hpp"

#include <cstddef>
#include <vector>

namespace tolvo::tools {

// What one command line's brace expansions may take in all.
struct BraceBudget {
  std::size_t bytes = std::size_t{1} << 20;  // of the words made
  std::size_t steps = std::size_t{1} << 23;  // characters scanned
};

// The words brace expansion makes of `word`, appended to `out` in bash's order (an empty word
// that no quote kept is dropped, as bash drops it). False when this reading cannot be sure of
// them: too many, too long, or a form it does not model (quoting inside a brace that has no
// comma, a letter sequence passing a backslash).
bool expand_braces(const RawWord& word, std::vector<RawWord>& out, BraceBudget& budget);

}  // namespace tolvo::tools
