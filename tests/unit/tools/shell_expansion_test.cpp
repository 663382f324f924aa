#include "tools/shell/expansion.hpp"
#include "tools/shell/line.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

// The fields of a one-word line, joined as "<a><b>"; "?" when the engine is not sure of them.
std::string fields_of(const std::string& word, const ShellSite& site) {
  const ShellLine line = parse_shell_line(word);
  if (!line.judgeable() || line.commands.size() != 1 || line.commands[0].words.size() != 1) return "?";
  auto fields = WordExpander(site).fields(line.commands[0].words[0]);
  if (!fields) return "?";
  std::string out;
  for (const auto& f : *fields) out += "<" + f + ">";
  return out;
}

struct Project {
  tolvo::testing::TempDir tmp;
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
  // Without HOME no "~" is known.
  EXPECT_EQ(fields_of("~/p", ShellSite{p.proj}), "?");
}

TEST(ShellExpansion, TheLocaleOrdersMatchesAndReadsCharacters) {
  Project p;
  p.tmp.write("home/proj/\xc3\xa9.txt", "x");
  auto in = [&](std::string collate, std::string ctype) {
    ShellSite site{p.proj, p.home.string()};
    site.collate = std::move(collate);
    site.ctype = std::move(ctype);
    return site;
  };
  EXPECT_EQ(fields_of("?.txt", in("C", "C")), "<B.txt><b.txt>");  // a byte is a character in C
  EXPECT_EQ(fields_of("?.txt", in("C", "C.UTF-8")), "?");         // the locale reads the name
  EXPECT_EQ(fields_of("*.txt", in("C", "C.UTF-8")), "<B.txt><b.txt><notes.txt><\xc3\xa9.txt>");
  const ShellSite unknown = in("xx_NO.such-locale", "C");
  EXPECT_EQ(fields_of("*.txt", unknown), "?");  // an order this system cannot know
  EXPECT_EQ(fields_of("n*.txt", unknown), "<notes.txt>");
}
