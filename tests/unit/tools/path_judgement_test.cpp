// One judgement of a path for every caller: what it is to the file tools and to a command, where
// the two readers differ (the process views, the part below the working folder, a folder holding
// a secret), and what a bound leaves unknown.

#include "tools/path_judgement.hpp"

#include "tools/secret_lists.hpp"
#include "tools/shell/site.hpp"

#include "shell_decision.hpp"
#include "support/bash_probe.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

using Kind = PathJudgement::Kind;

// A project, one kept under a folder named "root", a folder outside both and a home folder.
struct Layout {
  tolvo::test::TempDir tmp;
  fs::path proj = tmp / "proj", rooted = tmp / "root/proj", out = tmp / "out", home = tmp / "home";
  Layout() {
    for (const char* rel : {"proj/notes.txt", "proj/.env", "proj/.aws/notes.txt", "root/proj/notes.txt",
                            "root/proj/.env", "out/file.txt", "home/.ssh/id"}) {
      tmp.write(rel, "x\n");
    }
    fs::create_symlink(home / ".ssh/id", proj / "key");
    fs::create_symlink(out / "missing.txt", proj / "dangling");
    fs::create_symlink("loop", proj / "loop");
    fs::create_symlink(".", proj / "l");
  }
};

// "inside", "outside", "secret <entry>", "holds <entry>" or "unknown".
std::string said(const PathJudgement& j) {
  switch (j.kind) {
    case Kind::Inside: return "inside";
    case Kind::Outside: return "outside";
    case Kind::Secret: return (j.secret.holds ? "holds " : "secret ") + std::string(j.secret.entry);
    case Kind::Unknown: return j.bound == PathJudgement::Bound::Walk ? "unknown: walk" : "unknown: aliases";
  }
  return "?";
}

PathJudgement judge(const std::string& path, const fs::path& working_dir, PathReader reader,
                    const SecretAliases& aliases = SecretAliases()) {
  std::size_t steps = kMaxResolveSteps;
  return judge_path(path, working_dir, working_dir, aliases, reader, steps);
}

}  // namespace

TEST(PathJudgement, EachReaderGetsOneAnswer) {
  const Layout l;
  std::string many_links;
  for (int i = 0; i < 3000; ++i) many_links += "l/";
  struct Case {
    std::string path;
    fs::path working_dir;
    const char* tools;    // what the path is to the file tools
    const char* command;  // to a command run in the working folder
  };
  const Case cases[] = {
      {"notes.txt", l.proj, "inside", "inside"},
      {"new/dir/x", l.proj, "inside", "inside"},  // where the folders would take it
      {"loop", l.proj, "inside", "inside"},       // reaches nothing
      {".env", l.proj, "secret .env", "secret .env"},
      {"key", l.proj, "secret /.ssh/", "secret /.ssh/"},  // by the link's target
      {(l.out / "file.txt").string(), l.proj, "outside", "outside"},
      {"dangling", l.proj, "outside", "outside"},  // where the link leads
      {many_links + "notes.txt", l.proj, "unknown: walk", "unknown: walk"},
      // A folder a secret lies in: the tools look into it, a command may read it whole.
      {".aws", l.proj, "inside", "holds /.aws/credentials"},
      // A project kept where the lists name a secret: the tools judge the whole path, a command
      // only the part below the working folder.
      {"notes.txt", l.rooted, "secret /root/", "inside"},
      {".env", l.rooted, "secret /root/", "secret .env"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(said(judge(c.path, c.working_dir, PathReader::Tools)), c.tools) << c.path;
    EXPECT_EQ(said(judge(c.path, c.working_dir, PathReader::Command)), c.command) << c.path;
  }
  EXPECT_EQ(judge("dangling", l.proj, PathReader::Tools).path, (l.out / "missing.txt").string());
  EXPECT_EQ(judge("new/dir/x", l.proj, PathReader::Tools).path, (l.proj / "new/dir/x").string());
  // The write side names a file's own entry first; the read side the first entry of the lists.
  const PathJudgement env = judge(".env", l.rooted, PathReader::Tools);
  EXPECT_EQ(env.refusal(false), "Access to '/root/' is blocked for security");
  EXPECT_EQ(env.refusal(true), "Writing to files matching '.env' is blocked for security");

  // Another process's view: the engine's own to the tools, whatever it names to a command.
  if (fs::exists("/proc/self/status")) {
    EXPECT_EQ(said(judge("/proc/self/status", l.proj, PathReader::Tools)), "outside");
    EXPECT_EQ(said(judge("/proc/self/status", l.proj, PathReader::Command)), "secret " + std::string(kProcessView));
  }
}

TEST(PathJudgement, OutsideTheWorkingFolderIncompleteAliasesLeaveAPathUnknown) {
  // A bound stopped the walk of ~/.gnupg: a link it did not read may lead anywhere outside the
  // working folder, and the answer carries the words that say so.
  const Layout l;
  fs::create_directories(l.home / ".gnupg/d/d");
  const SecretAliases aliases(l.home.string(), AliasBounds{.depth = 1});
  ASSERT_FALSE(aliases.complete());
  for (const auto reader : {PathReader::Tools, PathReader::Command}) {
    const PathJudgement outside = judge((l.out / "file.txt").string(), l.proj, reader, aliases);
    EXPECT_EQ(said(outside), "unknown: aliases");
    EXPECT_EQ(outside.why, unfound_secrets_reason(aliases));
    EXPECT_EQ(said(judge("notes.txt", l.proj, reader, aliases)), "inside");
    EXPECT_EQ(said(judge("key", l.proj, reader, aliases)), "secret /.ssh/") << "a secret stays one";
  }
}

TEST(PathJudgement, APatternsMatchAProgramReadsWholeIsJudgedByTheSecretsInIt) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // prettier given "src/*" reads each folder it matches whole: one holding a secret's folder
  // ("src/.aws") asks. Where the pattern walks on into the folder ("src/**"), what it holds is
  // judged file by file.
  const tolvo::test::TempDir tmp;
  const fs::path proj = tmp / "proj";
  for (const char* rel : {"node_modules/.bin/prettier", "src/docs/a.md", "src/.aws/notes.txt"}) {
    tmp.write("proj/" + std::string(rel), "x\n");
  }
  const ShellSite site = tolvo::tools::test::probe_site(proj, (tmp / "home").string());
  EXPECT_EQ(tolvo::tools::test::decide("npx prettier --check 'src/*'", site), "asks");
  EXPECT_EQ(tolvo::tools::test::decide("npx prettier --check 'src/**'", site), "runs");
  EXPECT_EQ(tolvo::tools::test::decide("npx prettier --check 'src/d*'", site), "runs");
  tmp.write("proj/src/.aws/credentials", "SECRET\n");
  EXPECT_EQ(tolvo::tools::test::decide("npx prettier --check 'src/**'", site), "asks");
}
