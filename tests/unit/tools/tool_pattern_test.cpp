// A pattern a program expands itself, read as far as judging needs: the folder it starts in, and
// for each later part a matcher that takes every name the program's own may take.

#include "tools/shell/tool_pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

using namespace tolvo::tools;
using Kind = ToolPattern::Part::Kind;

namespace {

std::string parts_of(const ToolPattern& p) {
  std::string out;
  for (const auto& part : p.parts) {
    out += out.empty() ? "" : " ";
    switch (part.kind) {
      case Kind::Name: out += "name:" + part.text; break;
      case Kind::Wildcards: out += "wild:" + part.text; break;
      case Kind::AnyName: out += "any"; break;
      case Kind::AnyDepth: out += "**"; break;
    }
  }
  return out;
}

}  // namespace

TEST(ToolPattern, ItStartsBeforeItsFirstPatternCharacter) {
  struct Case {
    const char* word;
    const char* start;
    const char* parts;
  };
  const Case cases[] = {
      {"src/**/*.js", "src", "** wild:*.js"},
      {"*.js", "", "wild:*.js"},
      {"/abs/dir/*.JS", "/abs/dir", "wild:*.js"},
      {"/*", "/", "wild:*"},
      {"./src//a?/x.js", "./src/", "wild:a* name:x.js"},
      {"sub/../src/[ab]/{x,y}.js", "sub/../src", "any any"},
      {"a/b\\*c", "a", "any"},
      {"src/@(a|b)/x", "src", "any name:x"},
      {"src/caf\xc3\xa9*.js", "src", "any"},  // letters past ASCII fold otherwise where case is ignored
      {"src/a**b?", "src", "wild:a*b*"},
      {"src/*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", "src", "any"},  // too long to match against every name
  };
  for (const auto& c : cases) {
    auto read = read_tool_pattern(c.word);
    ASSERT_TRUE(std::holds_alternative<ToolPattern>(read)) << c.word << ": " << std::get<std::string>(read);
    const auto& p = std::get<ToolPattern>(read);
    EXPECT_EQ(p.start, c.start) << c.word;
    EXPECT_EQ(parts_of(p), c.parts) << c.word;
  }
}

TEST(ToolPattern, WhatMayClimbOrStartAnywhereIsNotRead) {
  const char* refused[] = {
      "!src/*.js",        "src/**/../x",      "src/*/..",        "src/{a,..}/x",    "src/{.,x}./y",
      "src/.{.,x}/y",     "src/{x,{y,..}}/z", "src/\\.\\./*",   "src/{..}/*",      "{/etc/passwd,a}",
      "src/{a,b/../..}/x", "src/@(a|../x)",   "*{,/..}",
      // A set or range that may take "." is read as one: a matcher may take a set of one
      // character for that character, so the part may be ".." or ".".
      "[.][.]/x/*.js", "[.]./x", ".[.]/x", "[.-.][.-.]/x", "[.]{.,.}/x", "[[:punct:]][[:punct:]]/x",
      "[\\.][\\.]/x", "[!a][!a]/x", "[+-.].", "src/[.]/*.js", "src/[.]{,.}/x", "src/@(..)/x", "src/+(.)/x",
      "src/*(.)/x", "src/?([.]).", "src/(..|a)/x", "src/{-..0}/x", "src/{....}./x",
  };
  for (const char* word : refused) {
    EXPECT_TRUE(std::holds_alternative<std::string>(read_tool_pattern(word))) << word;
  }
  const char* read[] = {"src/{a,b}/x",     "src/{.,x}y/z",   "src/.{a,b}/*",       "src/{x..z}/*",   "src/*../x",
                        "src/a.{js,ts}",   "test/[a]*.js",   "test/[.]env",        "src/[^.]*/x",    "src/[[:alpha:]]*",
                        "src/+(a|b).js",   "src/!(x).js",    "src/{0..9}[.]x/y",   "src/[a-z]*.js",  "src/(a|b)/x",
                        "src/**/**/*.js",  "test/!(fixtures)/*.js"};
  for (const char* word : read) {
    EXPECT_TRUE(std::holds_alternative<ToolPattern>(read_tool_pattern(word))) << word;
  }
}

TEST(ToolPattern, APartTakesEveryNameTheProgramMay) {
  struct Case {
    const char* word;  // one part after "d/"
    std::vector<const char*> takes, leaves;
  };
  const Case cases[] = {
      // A leading "." is taken whatever the program decides; case is ignored (ASCII).
      {"d/*", {".env", "a", "", "x.js"}, {}},
      {"d/*.js", {"a.js", ".env.js", "A.JS", ".js"}, {"a.ts", "a.jsx", "js"}},
      {"d/.ne?rc", {".netrc", ".nexrc", ".neworldrc"}, {".netrcx", "netrc"}},
      {"d/a*b*c", {"abc", "aXbYc", "abbc"}, {"acb", "ab"}},
      {"d/[.]env", {".env", "anything"}, {}},
  };
  for (const auto& c : cases) {
    auto read = read_tool_pattern(c.word);
    ASSERT_TRUE(std::holds_alternative<ToolPattern>(read)) << c.word;
    const auto& part = std::get<ToolPattern>(read).parts.at(0);
    for (const char* name : c.takes) EXPECT_TRUE(part.matches(name)) << c.word << " " << name;
    for (const char* name : c.leaves) EXPECT_FALSE(part.matches(name)) << c.word << " " << name;
  }
  EXPECT_FALSE(holds_tool_pattern("src/main.cpp"));
  for (const char* word : {"a*", "a?", "[a]", "{a,b}", "@(a)", "a\\b", "!a"}) EXPECT_TRUE(holds_tool_pattern(word)) << word;
}

TEST(ToolPattern, APathologicalPartIsReadInOnePass) {
  // Sets, classes and groups that never close, by the hundred thousand: each character is read a
  // bounded number of times.
  const std::size_t n = 200000;
  std::string unclosed_sets(n, '['), unclosed_classes, unclosed_braces(n, '{'), many_groups;
  for (std::size_t i = 0; i < n / 2; ++i) unclosed_classes += "[:";
  unclosed_classes += "]";
  unclosed_braces += "}";
  for (std::size_t i = 0; i < n / 4; ++i) many_groups += "@(a|";
  // "[" that nothing closes is a character; groups left open and sets scanned twice are not read.
  EXPECT_TRUE(std::holds_alternative<ToolPattern>(read_tool_pattern("src/" + unclosed_sets + "/x")));
  for (const std::string& part : {unclosed_classes, unclosed_braces, many_groups}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(read_tool_pattern("src/" + part + "/x"))) << part.substr(0, 8);
  }
  for (const char* word : {"src/a[b/x", "src/[a[b]/x", "src/[\\]x/y"}) {
    EXPECT_TRUE(std::holds_alternative<ToolPattern>(read_tool_pattern(word))) << word;
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(read_tool_pattern("src/[\\][\\]x/y")));
}
