// Where a path leads through folders not made yet: the real folder reached, then the rest as
// written, a ".." taking back a missing part and, once it climbs into what exists, the walk going
// on through it as the kernel would (a link there followed). To the file tools such a walk finds
// nothing, and its error is the missing folder's.

#include "tools/path_walk.hpp"

#include "support/long_chain.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

struct Where {
  const char* path;  // relative to the project
  ResolvedPath::Kind kind;
  int error;
  const char* leads_to;  // relative to the temporary folder; "" for none
  std::size_t passed;    // links recorded on the way
};

}  // namespace

TEST(PathWalk, APathThroughAMissingFolderLeadsWhereTheFoldersWouldBeMade) {
  const tolvo::test::TempDir tmp;
  const fs::path proj = tmp / "proj";
  tmp.write("proj/a/file.txt", "x");
  tmp.write("outside/kept", "x");
  fs::create_symlink("../outside", proj / "out");
  fs::create_symlink("loop", proj / "loop");
  fs::create_symlink("../nowhere/deeper", proj / "dangling");
  using K = ResolvedPath::Kind;
  const Where cases[] = {
      {"new/x", K::Nothing, ENOENT, "proj/new/x", 0},
      {"new/deeper/x", K::Nothing, ENOENT, "proj/new/deeper/x", 0},
      {"new/a/../b", K::Nothing, ENOENT, "proj/new/b", 0},
      // ".." takes back the missing parts, then climbs what exists.
      {"new/../x", K::Nothing, ENOENT, "proj/x", 0},
      {"new/../../x", K::Nothing, ENOENT, "x", 0},
      {"a/new/x/../../..", K::Nothing, ENOENT, "proj", 0},
      // Back in what exists, a link is followed as the kernel follows it.
      {"new/../out/x", K::Nothing, ENOENT, "outside/x", 0},
      {"out/new/x", K::Nothing, ENOENT, "outside/new/x", 1},
      {"dangling/x", K::Nothing, ENOENT, "nowhere/deeper/x", 1},
      // Where it leads past the missing folder cannot be told: a file in place of a folder, a loop.
      {"new/../a/file.txt/x", K::Nothing, ENOENT, "", 0},
      {"new/../loop/x", K::Nothing, ENOENT, "", 0},
      // No folder missing: the walk's own answer, with nothing for where it leads.
      {"a/file.txt/x", K::Nothing, ENOTDIR, "", 0},
      {"loop/x", K::Nothing, ELOOP, "", 40},
      {"a/missing.txt", K::Found, 0, "", 0},
      {"a", K::Found, 0, "", 0},
  };
  for (const auto& c : cases) {
    const ResolvedPath r = resolve_path(c.path, proj);
    EXPECT_EQ(r.kind, c.kind) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(r.leads_to, std::string(c.leads_to).empty() ? std::string() : (tmp / c.leads_to).string()) << c.path;
    EXPECT_EQ(r.passed.size(), c.passed) << c.path;
    // Only a path found whose last component is there exists: a file not there yet does not.
    EXPECT_EQ(r.exists, c.kind == K::Found && std::string_view(c.path) != "a/missing.txt") << c.path;
  }
}

TEST(PathWalk, TheWalkPastAMissingFolderKeepsToItsBound) {
  const tolvo::test::TempDir tmp;
  std::string path = "new";
  for (int i = 0; i < 200; ++i) path += "/x/..";
  std::size_t steps = 100;
  const ResolvedPath cut = resolve_path(path, tmp.path(), steps);
  EXPECT_EQ(cut.kind, ResolvedPath::Kind::Nothing);
  EXPECT_EQ(cut.error, ENOENT);
  EXPECT_TRUE(cut.leads_to.empty()) << "past the bound where it leads is not known";
  EXPECT_EQ(steps, 0u);
  const ResolvedPath whole = resolve_path(path, tmp.path());
  EXPECT_EQ(whole.leads_to, (tmp / "new").string());
}

TEST(PathWalk, APathPastWhatTheSystemTakesWholeLeadsWhereItCannotBeTold) {
  // A program reaches the deepest folders of a long chain one folder at a time (through a link
  // into it, from a folder it moved to), though no path to them can be named whole: the walk,
  // which looks at each component by its whole path, cannot tell where such a path leads. A name
  // longer than any folder holds reaches nothing.
  const tolvo::test::TempDir tmp;
  const tolvo::test::LongChain chain(tmp.path(), 17);
  if (!chain.failure().empty()) GTEST_SKIP() << chain.failure();
  fs::create_symlink(chain.at(9), tmp / "deep");
  const ResolvedPath deep = resolve_path("deep/" + chain.down(8) + "/x", tmp.path());
  EXPECT_EQ(deep.kind, ResolvedPath::Kind::TooComplex);
  EXPECT_EQ(deep.error, ENAMETOOLONG);
  const ResolvedPath named = resolve_path(std::string(300, 'a'), tmp.path());
  EXPECT_EQ(named.kind, ResolvedPath::Kind::Nothing);
  EXPECT_EQ(named.error, ENAMETOOLONG);
  const ResolvedPath near = resolve_path("deep/" + chain.down(2), tmp.path());
  EXPECT_EQ(near.kind, ResolvedPath::Kind::Found);
  EXPECT_EQ(near.path, chain.at(11).string());
}

TEST(PathWalk, ATextHoldingANulByteIsNoPathTheWalkCanTell) {
  // The system takes a path only up to a NUL byte, so "a\0/x" opens "a": whatever the text walked
  // would reach, it is not what a program reaches. Past a missing folder too.
  const tolvo::test::TempDir tmp;
  tmp.write("a", "x");
  for (const std::string& path : {std::string("a\0/x", 4), std::string("new/b\0c", 8)}) {
    const ResolvedPath r = resolve_path(path, tmp.path());
    EXPECT_EQ(r.kind, ResolvedPath::Kind::TooComplex) << path.size();
    EXPECT_EQ(r.error, EINVAL) << path.size();
  }
}
