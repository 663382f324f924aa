#pragma once
// Patterns a program expands itself. prettier, eslint and mocha take "src/**/*.js" as it is
// (quoted, bash passes it on) and match it against the file system with their own matcher: "*",
// "?", "**", bracket sets, "{a,b}" alternatives, "@(a|b)" groups, escapes, a leading "." matched
// or not as each decides. Read here only as far as judging needs: the folder the pattern starts
// in (its parts before the first that holds a pattern character, which the program walks as
// written), and for every later part a matcher that takes at least each name the program's
// would. The look-up (lookup.hpp) walks what those parts may match.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvo::tools {

struct ToolPattern {
  struct Part {
    enum class Kind {
      Name,       // no pattern character: this name, as written
      Wildcards,  // "*" and "?" between plain characters: `text` lower-cased, "?" and "**" as "*"
      AnyName,    // a bracket set, a group, an escape, a "!": any name at all
      AnyDepth,   // "**": any number of folders, none included
    };
    Kind kind = Kind::Name;
    std::string text;
    // Whether a name in a folder may match the part (not AnyDepth); in any case, a leading "."
    // included, whatever the program decides about it.
    bool matches(std::string_view name) const;
  };
  std::string start;  // the folder it starts in, as written; empty for the working folder
  std::vector<Part> parts;
};

// Whether such a program reads the word as a pattern rather than a path.
bool holds_tool_pattern(std::string_view word);

// The pattern, or why it is not judged: a leading "!" (it excludes what it matches), a part
// after the first pattern character that may stand for ".." or "." as the most generous of the
// matchers reads it ("{..,x}", "[.][.]", "[.-.]", "[[:punct:]]."), or a group that holds a "/"
// (its alternatives may start anywhere, "/etc" too). "**/**" is read as "**".
std::variant<ToolPattern, std::string> read_tool_pattern(std::string_view word);

}  // namespace tolvo::tools
