#include "tools/shell/line.hpp"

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
  for (const auto& simple : parse_shell_line(command).commands) {
    if (!out.empty()) out += " | ";
    bool first = true;
    for (const auto& word : simple.words) {
      for (const auto& form : word.forms) {
        out.append(first ? "<" : " <").append(unescape(form)).append(">");
        first = false;
      }
    }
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

TEST(ShellLine, OnlyCommandAndProcessSubstitutionsRunCode) {
  struct Case {
    std::string command;
    bool runs;
  } cases[] = {
      {"echo $(id)", true},   {"echo \"$(id)\"", true}, {"echo `id`", true},       {"echo \"`id`\"", true},
      {"diff <(ls) x", true}, {"ls >(cat)", true},      {"echo $((1+2))", true},   {"echo $HOME", false},
      {"echo \"$HOME\"", false}, {"echo '$(x)'", false}, {"echo \\$(x)", false}, {"echo \"\\$(x)\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shell_line(c.command).runs_substitution, c.runs) << c.command;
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
      {"a~/x", {"a\\~/x"}},                    // a "~" bash leaves is escaped
      {"x=a:~/p", {"x=a:~/p"}},                 // one it expands is not
      {"[\"!\"a]", {"[\\!a]"}},                 // quoted, "!" is a member, not a negation
      {"{1..3}", {"1", "2", "3"}},
      {"{,}x{,}", {"x", "x", "x", "x"}},
  };
  for (const auto& c : cases) {
    ShellLine line = parse_shell_line(c.command);
    ASSERT_EQ(line.commands.size(), 1u) << c.command;
    EXPECT_EQ(line.commands[0].words.at(0).forms, c.forms) << c.command;
  }
  // A "~" naming another user's home cannot be judged, yet the word keeps its text.
  const ShellWord other = parse_shell_line("rm -rf ~root/x").commands[0].words.at(2);
  EXPECT_TRUE(other.forms.empty());
  EXPECT_EQ(other.pattern, "~root/x");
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

TEST(ShellLine, OperatorsRedirectionsAndWhatIsNotModelled) {
  // Each command as "words [fd op target]... separator" (not compared when empty); then whether
  // the line is modelled.
  struct Case {
    std::string command;
    std::string structure;
    bool modelled;
  };
  auto describe = [](const ShellLine& line) {
    static const char* kSeparators[] = {"", "|", "|&", ";", "&", "&&", "||"};
    std::string out;
    for (const auto& c : line.commands) {
      if (!out.empty()) out += ' ';
      std::string words;
      for (const auto& w : c.words) words += (words.empty() ? "" : ",") + w.pattern;
      out += words;
      for (const auto& r : c.redirections) out += " [" + std::to_string(r.fd) + r.op + r.target.pattern + "]";
      out += kSeparators[static_cast<int>(c.separator)];
    }
    return out;
  };
  const Case cases[] = {
      {"a | b |& c", "a| b|& c", true},
      {"a && b || c; d & e", "a&& b|| c; d& e", true},
      {"a; b;", "a; b;", true},
      {"a &\n\nb\n", "a& b;", true},
      {"a |\n  b", "a| b", true},
      {"npm test 2>&1 | tail -20", "npm,test [2>&1]| tail,-20", true},
      {"cat <in >out 2>>log", "cat [-1<in] [-1>out] [2>>log]", true},
      {"x &>all &>>more >|clobber <>rw", "x [-1&>all] [-1&>>more] [-1>|clobber] [-1<>rw]", true},
      {"a2>x \"2\">y 10>z", "a2,2 [-1>x] [-1>y] [10>z]", true},  // only unquoted digits name a descriptor
      {"cat >&2 <&0", "cat [-1>&2] [-1<&0]", true},
      {"echo a#b 'c #d'", "echo,a#b,c #d", true},  // "#" inside a word is a letter
      {"echo a #b", "echo,a", false},              // a comment
      {"cat <<EOF", "cat [-1<<EOF]", false},
      {"cat <<<word", "", false},
      {"(cd x; ls)", "cd,x; ls", false},
      {"case x in a) ;; esac", "", false},
      {"a | | b", "a| | b", false},
      {"; a", "; a", false},
      {"cat >", "cat [-1>]", false},
      {"cat > | x", "cat [-1>]| x", false},
      {"exec {fd}>x", "", false},
      {"! cat x", "!,cat,x", false},  // reserved words start compound commands
      {"if true; then ls; fi", "if,true; then,ls; fi", false},
      {"echo if then", "echo,if,then", true},  // but are plain words after a command's start
      {std::string("cat a\0b", 7), std::string("cat,a\0b", 7), false},
  };
  for (const auto& c : cases) {
    const ShellLine line = parse_shell_line(c.command);
    if (!c.structure.empty()) {
      EXPECT_EQ(describe(line), c.structure) << c.command;
    }
    EXPECT_EQ(!line.unmodelled, c.modelled) << c.command;
    EXPECT_TRUE(line.complete) << c.command;
  }
}
