#include "tools/shell/line.hpp"

#include "tools/shell/writes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tolvo::tools;

namespace {

// The simple commands' words as the shell passes them, "|" between commands.
std::string words_of(const std::string& command) {
  std::string out;
  for (const auto& words : expanded_words(parse_shell_line(command))) {
    if (!out.empty()) out += " | ";
    for (std::size_t i = 0; i < words.size(); ++i) out.append(i ? " <" : "<").append(words[i]).append(">");
  }
  return out;
}

// What bash itself passes to a program, in the same notation (one command only).
std::string bash_words(const std::string& command) {
  ::setenv("TOLVO_PROBE", ("printf '<%s> ' " + command).c_str(), 1);
  FILE* p = ::popen("bash -c \"$TOLVO_PROBE\" 2>/dev/null", "r");
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  ::unsetenv("TOLVO_PROBE");
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

TEST(ShellLine, WordsAreThoseBashPasses) {
  // Quoting, escapes and brace lists, checked against bash itself (no pattern matches a file in
  // the folder the tests run in, and no word names one).
  const char* cases[] = {
      "a 'b c' \"d e\" f\\ g",
      "'no'\"tes\".\\txt",
      "\"no\\tes\" \"a\\$b\" \"q\\\"q\" \"s\\\\s\"",  // inside double quotes a backslash escapes only $ ` " \ newline
      "ab\\\ncd \"ef\\\ngh\"",                        // backslash-newline joins
      "'it'\\''s'",
      "x{a,b}y {q} '{a,b}' \\{a,b}",
      "a{b,c{d,e}}f",
      "'' \"\" x",
      "tab\tsep\r",                                   // a carriage return is a letter to bash
  };
  for (const char* c : cases) EXPECT_EQ(words_of(c), bash_words(c)) << c;
}

TEST(ShellLine, CommandsSubstitutionsAndQuotesOpenAtTheEnd) {
  struct Case {
    std::string command;
    std::string words;
    bool substitutes;
    bool complete;
  };
  const Case cases[] = {
      {"a; b && c | d", "<a> | <b> | <c> | <d>", false, true},
      {"cat < in > out 2>&1", "<cat>", false, true},
      {"a\nb", "<a> | <b>", false, true},
      {"echo 'a;b' \"c|d\"", "<echo> <a;b> <c|d>", false, true},
      {"rm${IFS}-rf${IFS}x", "<rm> <-rf> <x>", true, true},
      {"cat$IFS.env", "<cat> <.env>", true, true},
      {"echo $IFSX", "<echo> <$IFSX>", true, true},
      {"echo \"$HOME\"", "<echo> <$HOME>", true, true},
      {"echo '$HOME'", "<echo> <$HOME>", false, true},
      {"cat $'\\x2eenv'", "<cat> <$\\x2eenv>", true, true},
      {"echo `id`", "<echo> | <id>", true, true},
      {"echo \"`id`\"", "<echo> <`id`>", true, true},
      {"echo 'open", "<echo> <open>", false, false},
      {"echo \"open", "<echo> <open>", false, false},
  };
  for (const auto& c : cases) {
    ShellLine line = parse_shell_line(c.command);
    EXPECT_EQ(words_of(c.command), c.words) << c.command;
    EXPECT_EQ(line.substitutes, c.substitutes) << c.command;
    EXPECT_EQ(line.complete, c.complete) << c.command;
    EXPECT_EQ(line.judgeable(), c.complete && !c.substitutes) << c.command;
  }
}

TEST(ShellLine, QuotingIsKeptWhereItStopsAnExpansion) {
  struct Case {
    std::string command;
    std::vector<std::string> forms;  // of the first word, escaped
  };
  const Case cases[] = {
      {"*.txt", {"*.txt"}},
      {"'*'.txt", {"\\*.txt"}},
      {"\"~\"/x", {"\\~/x"}},
      {"~/x", {"~/x"}},
      {"{a,b}*", {"a*", "b*"}},
      {"'{a,b}'", {"\\{a\\,b\\}"}},
      {"x[n]", {"x[n]"}},
  };
  for (const auto& c : cases) {
    ShellLine line = parse_shell_line(c.command);
    ASSERT_EQ(line.commands.size(), 1u) << c.command;
    EXPECT_EQ(line.commands[0].words.at(0).forms, c.forms) << c.command;
  }
  // Brace expansion is bounded per word and per line: past it a word has no forms.
  std::string many;
  for (int i = 0; i < 8; ++i) many += "{a,b}";
  EXPECT_TRUE(parse_shell_line(many).commands[0].words[0].forms.empty());
  EXPECT_FALSE(parse_shell_line(many).judgeable());
  std::string wide = "cat";
  for (int i = 0; i < 20000; ++i) wide.append(" ").append(100, 'x').append("{a,b}");
  ShellLine line = parse_shell_line(wide);
  EXPECT_TRUE(line.commands[0].words.back().forms.empty());
  EXPECT_FALSE(line.judgeable());
}
