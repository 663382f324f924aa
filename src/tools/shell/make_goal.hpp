#pragma once
// What make reads and writes for a goal besides the goal itself, as text; nothing is looked up
// here. A pattern rule hands its recipe the part of the goal its "%" matched, the stem, which the
// recipe may read or write ("show-%:" with "cat $*"). And make needs no rule of the project's to
// build a goal that names a file: its built-in rules read the sources beside it ("%.o: %.c",
// "%: %.sh"). The verdict looks up each of these that is there (verdict.cpp).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

// A text a pattern rule may hand its recipe as the stem.
struct GoalStem {
  std::string text;
  // How much of `text`, from its start, must be there for the stem to name anything: the
  // component the stem begins in ("lib" of "lib/x", "/usr" of "/usr/lib/x", "x/notes.txt" of
  // "x/notes.txt" where "x/" is the goal's own folder).
  std::size_t head = 0;
};

// Every text a pattern rule may hand its recipe as the stem of `goal`, the goal itself left out:
// each suffix, from any character ("show-%" takes ".env" of "show-.env", "out/%" takes "lib/x"
// of "out/lib/x"); and, since make matches a pattern without "/" against the goal's last part and
// puts the goal's folder back before the stem, that folder joined with each suffix of the last
// part ("x/notes.txt" of "x/show-notes.txt"). Their text is at most the goal's length squared; a
// text may come twice.
std::vector<GoalStem> goal_stems(std::string_view goal);

// The files make's built-in rules may read to make `goal` (`make -p -f /dev/null` lists the
// rules), as paths from the folder make runs in: the stem of each rule whose target the goal
// matches joined with the rule's prerequisites, and so on through the files those would be made
// from (make chains its rules: "%: %.o", then "%.o: %.c"). Each once. None when the chains make
// more names than are looked over (only a goal of many ".out" parts comes near).
std::optional<std::vector<std::string>> builtin_sources(std::string_view goal);

// What one command line's goals may take in all of the look-over above: a goal takes its length
// squared (its stems' text) and a fixed part for its sources. Everyday lines take a small part.
inline constexpr std::size_t kMaxGoalLookOver = std::size_t{1} << 22;
inline constexpr std::size_t goal_look_over(std::string_view goal) { return goal.size() * goal.size() + 4096; }

}  // namespace tolvo::tools
