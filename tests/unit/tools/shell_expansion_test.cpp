#include "base/locales.hpp"
#include "tools/shell/expansion.hpp"
#include "tools/shell/line.hpp"

#include "support/bash_probe.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

// The fields of a command's last word (an argument of "echo" unless `command` is given), joined
// as "<a><b>"; "?" when the engine is not sure of them.
std::string fields_of(const std::string& word, const ShellSite& site, const std::string& command = "echo ") {
  const ShellLine line = parse_shell_line(command + word);
  if (!line.judgeable() || line.commands.size() != 1) return "?";
  auto fields = WordExpander(site).fields(line.commands[0].words.back());
  if (!fields) return "?";
  std::string out;
  for (const auto& f : *fields) out += "<" + f + ">";
  return out;
}

struct Project {
  tolvo::test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path proj = home / "proj";
  Project() {
    for (const char* f : {"notes.txt", "b.txt", "B.txt", "a-b/x", "a/x", ".env", "src/main.cpp", "src/util.h", "[nox"}) {
      tmp.write("home/proj/" + std::string(f), "x");
    }
  }
};

}  // namespace

TEST(ShellExpansion, WordsExpandAsBashExpandsThem) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  Project p;
  const ShellSite site{p.proj, p.home.string()};
  const std::string h = p.home.string();
  struct Case {
    std::string word;
    std::string fields;
  };
  const Case cases[] = {
      // Sequences of any length, zero padding, steps, letters; what is no sequence stays.
      {"no{t..t..000000000000000000000000000000000000000000000000000000000000000001}es.txt", "<notes.txt>"},
      {"{01..10..4}", "<01><05><09>"},
      {"{-1..01}", "<-1><00><01>"},
      {"{c..a..2}", "<c><a>"},
      {"{1..5..}", "<{1..5..}>"},
      {"{1..a}", "<{1..a}>"},
      {"{1..2{a,b}}", "<1..2a><1..2b>"},
      {"{a.{b,c}}", "<{a.b}><{a.c}>"},
      {"x{,}y", "<xy><xy>"},
      {"{1..100}", "?"},        // more words than a word may give
      {"{'1'..3}", "?"},        // quoted inside a sequence: bash reads the quotes
      {"{Z..a}", "?"},          // a backslash among the letters escapes what follows
      // "~" at a word's start, after the "=" and each ":" of an assignment-like word.
      {"~/proj/notes.txt", "<" + h + "/proj/notes.txt>"},
      {"x=a:~/proj:~", "<x=a:" + h + "/proj:" + h + ">"},
      {"x+=~/p", "<x+=" + h + "/p>"},
      {"--file=~/p", "<--file=~/p>"},
      {"x=a\":\"~/p", "<x=a:~/p>"},
      {"\"x\"=~/p", "<x=~/p>"},
      {"~\"/p\"", "<~/p>"},
      {"a{~,b}/p", "<a~/p><ab/p>"},
      {"{~,b}/p", "<" + h + "/p><b/p>"},
      {"x=a:{~,b}", "<x=a:~><x=a:b>"},  // brace expansion makes new words, no longer assignments
      {"~root/x", "?"},
      {"~+/x", "?"},
      {"x=~-", "?"},
      // Pathname expansion: sorted, hidden names only when spelt, folders with "/", no match kept.
      {"*.txt", "<B.txt><b.txt><notes.txt>"},
      {"*/", "<a-b/><a/><src/>"},
      {"src/*.{cpp,h}", "<src/main.cpp><src/util.h>"},
      {".*", "<.env>"},
      {"*/./x", "<a-b/./x><a/./x>"},
      {"[[:upper:]]*", "<B.txt>"},
      {"[!a-z]*", "<B.txt><[nox>"},
      {"[]n]otes.txt", "<notes.txt>"},
      {"\\*.txt", "<*.txt>"},
      {"'*'.txt", "<*.txt>"},
      {"*.none", "<*.none>"},
      {"[[=n=]]otes.txt", "?"},
      {"[[.n.]]otes.txt", "?"},
      {"[n", "<[n>"},  // a "[" nothing closes is a letter
      {"[no*", "<[nox>"},
      // Quoting the shell never reads as a pattern or a word break.
      {"\"\"", "<>"},
      {"a\\\nb", "<ab>"},
      {"a!b", "<a!b>"},
      {"a\\qb", "<aqb>"},
      {"a\rb", "<a\rb>"},
      {"$'a'", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(fields_of(c.word, site), c.fields) << c.word;
  // Assignments before a command's name: no brace or pathname expansion, "~" as in any
  // assignment.
  const Case assignments[] = {
      {"X=*.txt", "<X=*.txt>"},
      {"X={a,b}", "<X={a,b}>"},
      {"X=~/p:~", "<X=" + h + "/p:" + h + ">"},
      {"X=~root", "?"},
  };
  for (const auto& c : assignments) {
    EXPECT_EQ(fields_of(c.word, site, ""), c.fields) << c.word;
    EXPECT_EQ(fields_of(c.word, site, "A=1 "), c.fields) << c.word;
  }
  EXPECT_TRUE(parse_shell_line("A=1 B=*.txt env C=2").commands[0].words[1].assignment);
  EXPECT_FALSE(parse_shell_line("A=1 B=*.txt env C=2").commands[0].words[3].assignment);
  // Without HOME no "~" is known.
  EXPECT_EQ(fields_of("~/p", ShellSite{p.proj}), "?");
}

TEST(ShellExpansion, TheLocaleOrdersMatchesAndReadsCharacters) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  Project p;
  p.tmp.write("home/proj/\xc3\xa9.txt", "x");
  for (const char* name : {"C.UTF-8", "xx_NO.none"}) tolvo::base::load_locale(name);
  auto in = [&](std::string collate, std::string ctype) {
    ShellSite site{p.proj, p.home.string()};
    site.collate = std::move(collate);
    site.ctype = std::move(ctype);
    return site;
  };
  EXPECT_EQ(fields_of("?.txt", in("C", "C")), "<B.txt><b.txt>");  // a byte is a character in C
  EXPECT_EQ(fields_of("?.txt", in("C", "C.UTF-8")), "?");         // the locale reads the name
  EXPECT_EQ(fields_of("*.txt", in("C", "C.UTF-8")), "<B.txt><b.txt><notes.txt><\xc3\xa9.txt>");
  // A locale this system lacks leaves bash in "C".
  EXPECT_EQ(fields_of("?.txt", in("xx_NO.none", "xx_NO.none")), "<B.txt><b.txt>");
}

TEST(ShellExpansion, TheLocaleIsTheOneBashLoads) {
  // Checked against bash on a system with C.UTF-8 and without "xx".
  struct Case {
    std::map<std::string, std::string> env;
    std::string collate, ctype;
  };
  const Case cases[] = {
      {{}, "C", "C"},
      {{{"LANG", "C.UTF-8"}}, "C.UTF-8", "C.UTF-8"},
      {{{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, "C", "C.UTF-8"},
      {{{"LANG", "C.UTF-8"}, {"LC_CTYPE", "C"}}, "C.UTF-8", "C"},
      {{{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}}, "C", "C"},
      {{{"LANG", "C.UTF-8"}, {"LC_TIME", "xx"}}, "C.UTF-8", "C.UTF-8"},   // one missing: all from LANG
      {{{"LANG", "C.UTF-8"}, {"LC_CTYPE", "xx"}}, "C.UTF-8", "C.UTF-8"},
      {{{"LANG", "xx"}, {"LC_CTYPE", "C.UTF-8"}}, "C", "C"},               // LANG missing too: "C"
      {{{"LC_ALL", "xx"}, {"LANG", "C.UTF-8"}}, "C", "C"},
      {{{"LC_ALL", ""}, {"LANG", "C.UTF-8"}}, "C.UTF-8", "C.UTF-8"},
  };
  for (const char* name : {"C.UTF-8", "xx"}) tolvo::base::load_locale(name);
  for (const auto& c : cases) {
    const ShellLocale got = bash_locale(c.env);
    EXPECT_TRUE(got.known) << testing::PrintToString(c.env);
    EXPECT_EQ(got.collate, c.collate) << testing::PrintToString(c.env);
    EXPECT_EQ(got.ctype, c.ctype) << testing::PrintToString(c.env);
  }
  // A name never loaded where the environment may be read: this thread cannot know what bash
  // makes of it (loading it here would read the process's environment).
  EXPECT_FALSE(bash_locale({{"LANG", "yy_NEVER.LOADED"}}).known);
  EXPECT_TRUE(bash_locale({{"LANG", "C"}}).known);
}

TEST(ShellExpansion, AnEnvironmentThatChangesBashsReadingLeavesNothingJudged) {
  // Each of these changes what bash makes of a word ("*", "x=~").
  for (const char* name : {"BASH_ENV", "BASHOPTS", "SHELLOPTS", "POSIXLY_CORRECT", "GLOBIGNORE"}) {
    EXPECT_FALSE(bash_reads_defaults({{"PATH", "/bin"}, {name, "x"}})) << name;
  }
  EXPECT_TRUE(bash_reads_defaults({{"PATH", "/bin"}, {"BASH", "x"}, {"LANG", "C"}}));
  Project p;
  ShellSite site{p.proj, p.home.string()};
  site.default_shell = false;
  EXPECT_EQ(fields_of("notes.txt", site), "?");
}

TEST(ShellExpansion, ARunWhoseLocaleWasNotLoadedJudgesPlainWordsOnly) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // A worker's locale the main thread never named: what a pattern matches, and what a byte past
  // ASCII takes with it, are the locale's; every other word reads alike in all of them.
  Project p;
  p.tmp.write("home/proj/\xc3\xa9.txt", "x");
  ShellSite site = shell_site(p.proj, {{"HOME", p.home.string()}, {"LANG", "yy_NEVER.LOADED"}});
  ASSERT_FALSE(site.locale_known);
  const std::string h = p.home.string();
  EXPECT_EQ(fields_of("notes.txt", site), "<notes.txt>");
  EXPECT_EQ(fields_of("'a b' \"c\"\\ d", site, "echo x "), "<c d>");
  EXPECT_EQ(fields_of("{1..3}", site), "<1><2><3>");
  EXPECT_EQ(fields_of("~/proj/src/{main.cpp,util.h}", site), "<" + h + "/proj/src/main.cpp><" + h + "/proj/src/util.h>");
  EXPECT_EQ(fields_of("'*.txt'", site), "<*.txt>");  // quoted: no pattern
  for (const char* word : {"*.txt", "note?.txt", "[n]otes.txt", "\xc3\xa9.txt", "'\xc3\xa9'"}) {
    EXPECT_EQ(fields_of(word, site), "?") << word;
  }
  // Loaded, the same locale judges them all.
  tolvo::base::load_locale("C.UTF-8");
  if (tolvo::base::loaded_locale("C.UTF-8").value_or(nullptr)) {
    site = shell_site(p.proj, {{"HOME", p.home.string()}, {"LANG", "C.UTF-8"}});
    EXPECT_TRUE(site.locale_known);
    EXPECT_EQ(fields_of("\xc3\xa9.txt", site), "<\xc3\xa9.txt>");
    EXPECT_EQ(fields_of("n*s.txt", site), "<notes.txt>");
  }
}

TEST(ShellExpansion, TheSiteOfARunComesFromItsEnvironment) {
  const ShellSite site = shell_site("/w", {{"HOME", "/h"}, {"PATH", "/opt/bin:/bin"}, {"LANG", "C"}});
  EXPECT_EQ(site.working_dir, "/w");
  EXPECT_EQ(site.home, "/h");
  EXPECT_EQ(site.path, "/opt/bin:/bin");
  EXPECT_TRUE(site.locale_known);
  EXPECT_TRUE(site.default_shell);
  EXPECT_FALSE(shell_site("/w", {{"BASH_ENV", "/x"}}).default_shell);
  EXPECT_FALSE(shell_site("/w", {}).home);
}
