/*
 * Checks glob matching at three levels: one path segment against a name, a whole pattern for what
 * it refuses and reports about itself, and expansion over a real directory tree. The tree tests
 * share a fixture that makes a fresh temporary directory, fills it with small files and turns each
 * match into a path relative to that directory, with a slash at the end for directories. Results
 * are compared as ordered lists, so a wrong order or a duplicate fails just as a missing path
 * does. Expansion on several threads is held to the same lists as expansion with default options.
 */
#include "base/glob.hpp"

#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace tolvo::base;
namespace fs = std::filesystem;

namespace {

class GlobTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tolvo-glob-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer;
    // root_ is taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  void file(const std::string& rel, const std::string& text = "x") {
    // Parent directories are made on the way because ofstream creates none: "src/deep/x.rs" needs
    // no earlier step.
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // Collects matches in the order the visitor gets them. The extra 1 in substr drops the slash
  // after the root, so "<root>/src/deep" becomes "src/deep", then "src/deep/" if it is a
  // directory. Returning true keeps the expansion going.
  std::vector<std::string> expand(const std::string& rel_pattern, GlobOptions opts = {}) {
    std::vector<std::string> out;
    auto pattern = GlobPattern::compile(root_.string() + "/" + rel_pattern);
    glob_expand(pattern, opts, [&](const GlobMatch& m) {
      out.push_back(std::string(m.path.substr(root_.string().size() + 1)) + (m.is_dir ? "/" : ""));
      return true;
    });
    return out;
  }

  fs::path root_;
};

}  // namespace

TEST(GlobSegment, MatchesNames) {
  // Names with a two-byte character are written as two adjacent literals because "c" is a hex
  // digit: in one literal the escape \xA9 would swallow it.
  struct Case {
    const char* pattern;
    const char* name;
    bool utf8;
    bool expected;
  } cases[] = {
      {"*.rs", "main.rs", true, true},
      {"*.rs", "main.rsx", true, false},
      {"*", ".env", true, true},
      {"*.*", "Makefile", true, false},
      {"a?c", "abc", true, true},
      {"a?c", "ac", true, false},
      {"a?c", "a\xC3\xA9" "c", true, true},   // one character, two bytes
      {"a?c", "a\xC3\xA9" "c", false, false}, // bytes: two of them
      {"a??c", "a\xC3\xA9" "c", false, true},
      {"[abc]x", "bx", true, true},
      {"[!abc]x", "bx", true, false},
      {"[^abc]x", "dx", true, true},
      {"[a-c]*", "cat", true, true},
      {"[]]", "]", true, true},
      {"[[:digit:]][[:upper:]]", "7Q", true, true},
      {"[[:digit:]][[:upper:]]", "7q", true, false},
      {"\\*", "*", true, true},
      {"\\*", "a", true, false},
      {"lib*", "libfoo.a", true, true},
      {"*foo*", "a_foo_b", true, true},
      {"*a*b*c", "xxaxxbxxbxc", true, true},
      {"*a*b*c", "xxaxxbxxbx", true, false},
      {"Main.rs", "main.rs", true, false},  // case-sensitive
  };
  for (const auto& c : cases) {
    auto seg = GlobSegment::compile(c.pattern, c.utf8);
    EXPECT_EQ(seg.matches(c.name), c.expected) << c.pattern << " vs " << c.name;
  }
}

TEST(GlobPattern, RejectsBadPatterns) {
  // Equivalence classes, collating symbols and ranges bounded by a class are the locale's to
  // read: refused rather than misread.
  for (const char* bad : {"[", "src/[a", "a**", "x/**b/y", "tail\\", "[[=n=]]otes", "[[.n.]]otes", "[a-[:alpha:]]",
                          "[[:alpha:]-z]", "[a-[.z.]]"}) {
    EXPECT_THROW(GlobPattern::compile(bad), GlobError) << bad;
  }
  // EXPECT_THROW discards the exception, so the pattern is compiled a second time to look at the
  // message.
  try {
    GlobPattern::compile("[");
  } catch (const GlobError& e) {
    EXPECT_NE(std::string(e.what()).find("unclosed character class"), std::string::npos) << e.what();
  }
  // The prefix ends at the last whole component before the first wildcard one, without its slash.
  auto p = GlobPattern::compile("/work/app/src/**/*.rs");
  EXPECT_EQ(p.literal_prefix(), "/work/app/src");
  // Just a ".." that comes after a wildcard counts; one at the front leaves the flag false.
  EXPECT_TRUE(GlobPattern::compile("a/*/../../etc").climbs_after_wildcard());
  EXPECT_FALSE(GlobPattern::compile("../a/*").climbs_after_wildcard());
}

TEST(GlobPattern, NameFilter) {
  // The filter sees a bare name, so a pattern with a directory part cannot match it.
  EXPECT_TRUE(GlobPattern::compile("*.rs").matches_name("a.rs"));
  EXPECT_FALSE(GlobPattern::compile("src/*.rs").matches_name("a.rs"));
  EXPECT_TRUE(GlobPattern::compile("**").matches_name("anything"));
}

TEST_F(GlobTree, RecursivePatternListsFilesAndDirsInOrder) {
  file("a.rs");
  file("src/main.rs");
  file("src/deep/x.rs");
  file("src/deep/y.txt");
  file(".hidden/h.rs");
  file("dir.rs/inner.txt");
  // Hidden names count as matches too, and "dir.rs/" is listed as a directory although the file
  // inside it does not match.
  EXPECT_EQ(expand("**/*.rs"),
            (std::vector<std::string>{".hidden/h.rs", "a.rs", "dir.rs/", "src/deep/x.rs", "src/main.rs"}));
  EXPECT_EQ(expand("src/*"), (std::vector<std::string>{"src/deep/", "src/main.rs"}));
  // A trailing "**" lists what lies below src at every depth, but not src itself.
  EXPECT_EQ(expand("src/**"), (std::vector<std::string>{"src/deep/", "src/deep/x.rs", "src/deep/y.txt", "src/main.rs"}));
  EXPECT_EQ(expand("*/deep/*.txt"), (std::vector<std::string>{"src/deep/y.txt"}));
  // A pattern without wildcards yields the path itself when it exists; a missing folder, as in the
  // next check, gives an empty result and no exception.
  EXPECT_EQ(expand("src/main.rs"), (std::vector<std::string>{"src/main.rs"}));
  EXPECT_TRUE(expand("nothing/*.rs").empty());
}

TEST_F(GlobTree, MultipleRecursiveComponentsYieldEachPathOnce) {
  // "a/b/b/c" can be reached with either "b" as the literal one, and so can "b/x/b/c"; each must
  // still be listed once.
  file("a/b/b/c");
  file("b/c");
  file("b/x/b/c");
  const std::vector<std::string> expected{"a/b/b/c", "b/c", "b/x/b/c"};
  EXPECT_EQ(expand("**/b/**/c"), expected);
  // Which route reaches a path first decides its place, so threads asked for change nothing.
  Runtime rt(2, 8);
  GlobOptions parallel;
  parallel.threads = 4;
  EXPECT_EQ(expand("**/b/**/c", parallel), expected);
}

TEST_F(GlobTree, LinksAndParentSteps) {
  file("real/x.rs");
  std::string outside_tmpl = (fs::temp_directory_path() / "tolvo-glob-out-XXXXXX").string();
  ASSERT_NE(::mkdtemp(outside_tmpl.data()), nullptr);
  fs::path outside = outside_tmpl;
  std::ofstream(outside / "secret.rs") << "s";
  fs::create_directory_symlink(outside, root_ / "link");

  // "**" never walks into a linked directory; a wildcard does only when allowed.
  EXPECT_EQ(expand("**/*.rs"), (std::vector<std::string>{"real/x.rs"}));
  EXPECT_TRUE(expand("*/secret.rs").empty());
  // The callback is consulted about linked directories, and the list records what it was asked:
  // the full path of "link" once, and nothing about the ordinary directory "real".
  GlobOptions allow;
  std::vector<std::string> asked;
  allow.follow_linked_dir = [&](std::string_view p) {
    asked.emplace_back(p);
    return true;
  };
  EXPECT_EQ(expand("*/secret.rs", allow), (std::vector<std::string>{"link/secret.rs"}));
  EXPECT_EQ(asked, (std::vector<std::string>{(root_ / "link").string()}));

  // ".." after a wildcard matches nothing, so no pattern climbs out of where it started.
  EXPECT_TRUE(expand("*/../../" + outside.filename().string() + "/*").empty());
  // This directory is not below root_, and removing the tree deletes the link without touching its
  // target, so it needs its own removal.
  fs::remove_all(outside);
}

TEST_F(GlobTree, StopsWhenTheVisitorSaysSo) {
  // Ten files, "a" to "j". The third call returns false, so a count above 3 would mean the visitor
  // was called again after asking to stop.
  for (char c = 'a'; c < 'k'; ++c) file(std::string(1, c));
  int seen = 0;
  glob_expand(GlobPattern::compile(root_.string() + "/*"), {}, [&](const GlobMatch&) { return ++seen < 3; });
  EXPECT_EQ(seen, 3);
}

// Reading folders on several threads changes nothing in what is listed or in its order, also
// when the visitor stops early.
TEST_F(GlobTree, ParallelExpansionKeepsTheOrder) {
  Runtime rt(2, 8);  // helpers come from its blocking pool
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 5; ++b) {
      std::string dir = std::string("d").append(std::to_string(a)).append("/s").append(std::to_string(b)) + "/";
      for (const char* f : {"x.rs", "y.txt", ".h.rs"}) file(dir + f);
      if (b % 2) file(dir + "x.rs.d/inner.rs");
    }
  }
  // A link inside the tree gives the parallel walk a directory that it must treat just as the
  // default walk does.
  fs::create_directory_symlink(root_ / "d1", root_ / "d0" / "link");
  GlobOptions parallel;
  parallel.threads = 4;
  for (const char* pattern : {"**/*.rs", "**", "d*/s[0-2]/*.rs", "*/*/x.rs.d/*", "**/x.rs.d/", "d3/**/*.txt", "*/*"}) {
    // The run with default options is the reference. It must not be empty, or the comparison would
    // prove nothing.
    auto expected = expand(pattern);
    ASSERT_FALSE(expected.empty()) << pattern;
    EXPECT_EQ(expand(pattern, parallel), expected) << pattern;
    std::vector<std::string> first;
    glob_expand(GlobPattern::compile(root_.string() + "/" + pattern), parallel, [&](const GlobMatch& m) {
      first.emplace_back(m.path.substr(root_.string().size() + 1));
      // The seventh path makes this false, so at most seven are collected.
      return first.size() < 7;
    });
    std::vector<std::string> expected_first;
    for (std::size_t i = 0; i < std::min<std::size_t>(7, expected.size()); ++i) {
      std::string e = expected[i];
      // expand() marks directories with a slash, while the paths collected above are raw.
      if (!e.empty() && e.back() == '/') e.pop_back();
      expected_first.push_back(e);
    }
    EXPECT_EQ(first, expected_first) << pattern;
  }
}

TEST(GlobSegment, AnUnclosedBracketCanBeALetter) {
  // As the shell reads it: "[" with no "]" after it matches itself.
  EXPECT_TRUE(GlobSegment::compile("[n", false, 0, true).matches("[n"));
  // The star after the unclosed bracket keeps its meaning as a wildcard.
  EXPECT_TRUE(GlobSegment::compile("a[*", false, 0, true).matches("a[xyz"));
  EXPECT_TRUE(GlobSegment::compile("[[a]", false, 0, true).matches("a"));  // "[" is a member here
  EXPECT_TRUE(GlobSegment::compile("[\\]x", false, 0, true).matches("[]x"));
  // Each one is read to the end of the text: past a few the pattern is refused.
  EXPECT_THROW(GlobSegment::compile(std::string(9, '['), false, 0, true), GlobError);
  // Without the last argument an unclosed bracket is still an error.
  EXPECT_THROW(GlobSegment::compile("[n", false), GlobError);
}
