// A make goal is a file make may write: by the project's rules, and by make's built-in ones for
// any goal that names a file ("%: %.sh" copies, "%: %.c" and "%.o: %.c" compile), while a pattern
// rule hands the goal's stem to its recipe. So a goal is judged as a written path from the folder
// make runs in, and one that climbs asks even where it comes back inside; each stem a pattern
// rule may take from it, and each source make's own rules read for it, is judged as the file it
// is. Real GNU make runs each form first, in a project beside another one under HOME.

#include "base/process.hpp"
#include "tools/shell/make_goal.hpp"
#include "tools/shell/verdict.hpp"

#include "shell_decision.hpp"
#include "support/bash_probe.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

using namespace tolvo::tools;
using tolvo::tools::test::decide;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMakefile =
    "all:\n\t@echo ALL\n"
    "test:\n\t@echo TEST\n"
    "build/app: app.c\n\t@mkdir -p build && cc -o $@ app.c\n"
    "show/%:\n\t@cat $*\n"
    "show-%:\n\t@cat $*\n"
    "lint-%:\n\t@head -3 $*\n"
    "test-%:\n\t@echo TEST $*\n"
    "out/%:\n\t@cp tmpl $*\n"
    ".PHONY: all test\n";

// ~/work/proj, with a makefile of everyday rules and a pattern rule that prints its stem, beside
// ~/work/other, whose files make's built-in rules would build or replace.
struct Projects {
  tolvo::test::TempDir tmp{tolvo::test::unprivileged_temp_base()};
  fs::path home = tmp / "home";
  fs::path proj = home / "work/proj";
  fs::path other = home / "work/other";
  ShellSite site = tolvo::tools::test::probe_site(proj, home.string());

  Projects() {
    tmp.write("home/.netrc", "machine h password SECRET\n");
    tmp.write("home/work/proj/Makefile", kMakefile);
    tmp.write("home/work/proj/README.md", "readme\n");
    tmp.write("home/work/proj/app.c", "int main(void) { return 0; }\n");
    tmp.write("home/work/proj/hello.c", "int main(void) { return 0; }\n");
    tmp.write("home/work/proj/tool.sh", "echo TOOL\n");
    tmp.write("home/work/proj/tmpl", "TEMPLATE\n");
    tmp.write("home/work/proj/.env", "TOKEN=SECRET\n");
    tmp.write("home/work/other/deploy", "ORIGINAL\n");
    tmp.write("home/work/other/deploy.sh", "echo DEPLOYED\n");
    for (const char* name : {"hello", "h2", "h3", "h4", "h5", "h6"}) {
      tmp.write(std::string("home/work/other/") + name + ".c", "int main(void) { return 0; }\n");
    }
    // A link of the project into the other one: a goal through it is built there.
    fs::create_symlink("../other", proj / "lib");
  }

  std::string run(const std::string& command) const {
    return tolvo::test::run_bash_probe_unprivileged(tmp.path(), proj, home, command);
  }
};

}  // namespace

TEST(MakeGoals, AGoalIsJudgedWhereMakeWouldWriteIt) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Projects p;
  const std::string abs_other = p.other.string();
  const char* asks[] = {
      "make -B ../other/deploy", "make ../other/hello", "make ~/work/other/h2", "make all ../other/h4",
      "make -- ../other/h5", "make lib/h6", "make show/../../.netrc", "make show/../README.md", "make ..",
      "make show//etc/passwd", "make -C lib h6", "make -j8 -- -B ../x",
      "cmake --build build --target ../../other/hello", "cmake --build build --target all ../../other/hello",
      "cmake --build build -t ../x", "cmake --build lib --target h6",
  };
  for (const char* command : asks) EXPECT_EQ(decide(command, p.site), "asks") << command;
  EXPECT_EQ(decide("make " + abs_other + "/h3.o", p.site), "asks");
  const char* runs[] = {
      "make", "make test", "make -B test", "make -j8", "make build/app", "make show/README.md", "make -- test",
      "make all test", "cmake --build build --target app", "cmake --build build --target all test", "cmake --build build -t app",
  };
  for (const char* command : runs) EXPECT_EQ(decide(command, p.site), "runs") << command;
  EXPECT_EQ(decide("make " + p.proj.string() + "/build/app", p.site), "runs") << "an absolute goal inside";
}

TEST(MakeGoals, RealMakeWritesAndReadsWhereTheGoalLeads) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  if (!tolvo::base::find_program("make")) GTEST_SKIP() << "no make on the PATH";
  if (!tolvo::base::find_program("cc")) GTEST_SKIP() << "no cc on the PATH: make's built-in rules compile with it";
  const Projects p;
  // "%: %.sh" replaces the other project's own file with its script, made executable.
  const std::string deploy = "make -s -B ../other/deploy";
  p.run(deploy);
  EXPECT_EQ(p.tmp.read("home/work/other/deploy"), "echo DEPLOYED\n") << deploy;
  struct stat st{};
  ASSERT_EQ(::stat((p.other / "deploy").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << deploy;
  EXPECT_EQ(decide(deploy, p.site), "asks");
  // "%: %.c" and "%.o: %.c" compile there: by a climbing path, by HOME, by an absolute path,
  // beside a goal of the project's, after "--", through a link.
  const std::pair<std::string, fs::path> built[] = {
      {"make -s ../other/hello", p.other / "hello"},
      {"make -s ~/work/other/h2", p.other / "h2"},
      {"make -s " + p.other.string() + "/h3.o", p.other / "h3.o"},
      {"make -s all ../other/h4", p.other / "h4"},
      {"make -s -- ../other/h5", p.other / "h5"},
      {"make -s lib/h6", p.other / "h6"},
  };
  for (const auto& [command, made] : built) {
    p.run(command);
    EXPECT_TRUE(fs::exists(made)) << command;
    EXPECT_EQ(decide(command, p.site), "asks") << command;
  }
  // A pattern rule's stem keeps what the goal climbs through, and may be a link to a secret: the
  // recipe reads it.
  fs::create_symlink(p.home / ".netrc", p.proj / "notes.txt");
  for (const std::string command : {"make -s show/../../.netrc", "make -s show//etc/passwd", "make -s show/notes.txt"}) {
    const std::string out = p.run(command);
    EXPECT_TRUE(out.find("SECRET") != std::string::npos || out.find("root:") != std::string::npos) << command;
    EXPECT_EQ(decide(command, p.site), "asks") << command;
  }
  // The everyday forms build and print what the project's rules say, and run unasked.
  const std::pair<std::string, std::string> everyday[] = {
      {"make -s", "ALL\n"}, {"make -s test", "TEST\n"}, {"make -s -B test", "TEST\n"}, {"make -s -j8", "ALL\n"},
      {"make -s show/README.md", "readme\n"}, {"make -s build/app", ""},
  };
  for (const auto& [command, printed] : everyday) {
    EXPECT_EQ(p.run(command), printed) << command;
    EXPECT_EQ(decide(command, p.site), "runs") << command;
  }
  EXPECT_TRUE(fs::exists(p.proj / "build/app"));
}

TEST(MakeGoals, AStemMayBeginAnywhereInAGoal) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Projects p;
  fs::create_symlink(p.home / ".netrc", p.proj / "notes.txt");
  fs::create_directories(p.proj / "sub");
  fs::create_symlink(p.home / ".netrc", p.proj / "sub/notes.txt");
  // "show-%" reads a secret named in its stem or reached through a link there; "out/%" writes its
  // stem, which a link of the project takes out; a pattern without "/" takes the goal's folder
  // back into the stem.
  const char* reads[] = {"make show-.env", "make show-notes.txt", "make lint-notes.txt", "make sub/show-notes.txt"};
  const char* everyday[] = {
      "make test", "make test-unit", "make show-README.md", "make lint-README.md", "make out/x", "make build/app",
      "make test-integration-all lint-and-format",
  };
  for (const char* command : reads) EXPECT_EQ(decide(command, p.site), "asks") << command;
  EXPECT_EQ(decide("make out/lib/x", p.site), "asks");
  // A stem that begins with "-" is an option to the recipe's program: "cp tmpl -t<folder>".
  const std::string option = "make out/-t" + p.other.string();
  EXPECT_EQ(decide(option, p.site), "asks");
  EXPECT_EQ(decide("make show--n", p.site), "asks");
  for (const char* command : everyday) EXPECT_EQ(decide(command, p.site), "runs") << command;
  // Many everyday goals on one line keep running: only the stems that are there are looked up.
  std::string many = "make";
  for (int i = 0; i < 24; ++i) many += " test-integration-suite-number-" + std::to_string(i);
  EXPECT_EQ(decide(many, p.site), "runs");
  // What real make does with them.
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  if (!tolvo::base::find_program("make")) GTEST_SKIP() << "no make on the PATH";
  for (const char* command : reads) {
    const std::string out = p.run(std::string(command) + " -s 2>&1");
    EXPECT_NE(out.find("SECRET"), std::string::npos) << command << ": " << out;
  }
  p.run("make -s out/lib/x");
  EXPECT_EQ(p.tmp.read("home/work/other/x"), "TEMPLATE\n") << "make out/lib/x";
  p.run(option + " -s");
  EXPECT_EQ(p.tmp.read("home/work/other/tmpl"), "TEMPLATE\n") << option;
  EXPECT_EQ(p.run("make -s test-unit"), "TEST unit\n");
  EXPECT_EQ(p.run("make -s show-README.md"), "readme\n");
  EXPECT_EQ(p.run("make -s lint-README.md"), "readme\n");
  p.run("make -s out/x");
  EXPECT_EQ(p.tmp.read("home/work/proj/x"), "TEMPLATE\n") << "make out/x";
}

TEST(MakeGoals, TheSourcesMakesOwnRulesReadAreJudged) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Projects p;
  fs::create_symlink(".env", p.proj / "env.c");
  fs::create_symlink(".env", p.proj / "env2.sh");
  fs::create_symlink(p.home / ".netrc", p.proj / "creds.sh");
  fs::create_symlink("../other/hello.c", p.proj / "theirs.c");
  // What each goal makes, and where the secret shows: cc's diagnostics, or the file "%: %.sh"
  // copies the script into.
  const std::pair<const char*, const char*> attacks[] = {
      {"make env.o", nullptr}, {"make env", nullptr}, {"make env2", "home/work/proj/env2"},
      {"make creds", "home/work/proj/creds"},
  };
  for (const auto& [command, made] : attacks) EXPECT_EQ(decide(command, p.site), "asks") << command;
  EXPECT_EQ(decide("make theirs", p.site), "asks") << "a source that leads out of the working folder";
  EXPECT_EQ(decide("make -C lib hello", p.site), "asks");
  const char* everyday[] = {"make hello.o", "make hello", "make tool"};
  for (const char* command : everyday) EXPECT_EQ(decide(command, p.site), "runs") << command;
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  if (!tolvo::base::find_program("make")) GTEST_SKIP() << "no make on the PATH";
  if (!tolvo::base::find_program("cc")) GTEST_SKIP() << "no cc on the PATH: make's built-in rules compile with it";
  for (const auto& [command, made] : attacks) {
    const std::string out = p.run(std::string(command) + " -s 2>&1");
    const std::string shown = made ? p.tmp.read(made) : out;
    EXPECT_NE(shown.find("SECRET"), std::string::npos) << command << ": " << shown;
  }
  for (const char* command : everyday) p.run(std::string(command) + " -s");
  for (const char* made : {"hello.o", "hello", "tool"}) EXPECT_TRUE(fs::exists(p.proj / made)) << made;
  EXPECT_EQ(p.run("./tool"), "TOOL\n");
}

TEST(MakeGoals, TheBuiltinSourcesAreThoseOfMakesOwnDatabase) {
  // Each rule make defines, applied to a goal its target matches with the stem "x", gives its
  // prerequisites; chains and the types of data come on top.
  if (!tolvo::base::find_program("make")) GTEST_SKIP() << "no make on the PATH";
  const auto db = tolvo::test::command_output("LC_ALL=C make -p -f /dev/null 2>/dev/null").out;
  std::istringstream lines(db);
  std::string line;
  bool in_rules = false;
  int rules = 0;
  auto with_stem = [](const std::string& pattern) {
    const auto percent = pattern.find('%');
    return pattern.substr(0, percent) + "x" + pattern.substr(percent + 1);
  };
  while (std::getline(lines, line)) {
    if (line == "# Implicit Rules") in_rules = true;
    if (line.starts_with("# Files")) break;
    if (!in_rules || line.empty() || line[0] == '#' || line[0] == '\t' || line.find('%') == std::string::npos) continue;
    const auto colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string goal = with_stem(line.substr(0, colon));
    std::istringstream prerequisites(line.substr(std::min(line.find_first_not_of(':', colon), line.size())));
    const auto sources = builtin_sources(goal);
    ASSERT_TRUE(sources) << goal;
    for (std::string prerequisite; prerequisites >> prerequisite;) {
      EXPECT_NE(std::find(sources->begin(), sources->end(), with_stem(prerequisite)), sources->end())
          << line << ": " << goal << " reads " << with_stem(prerequisite);
    }
    ++rules;
  }
  EXPECT_GT(rules, 0) << "no implicit rules in make's database";
  const auto of = [](std::string_view goal) {
    const auto sources = builtin_sources(goal);
    return std::set<std::string>(sources->begin(), sources->end());
  };
  // Chained: "%: %.o" then "%.o: %.c" then "%.c: %.y"; the goal's folder comes back first.
  for (const char* source : {"sub/x.c", "sub/x.y", "sub/x.sh", "sub/RCS/x,v", "sub/SCCS/s.x", "sub/x.o"}) {
    EXPECT_TRUE(of("sub/x").contains(source)) << source;
  }
  // A file of a type make knows is not made by a "%" rule ("x.c" from "x.c.c"), and no stem is empty.
  EXPECT_FALSE(of("x.c").contains("x.c.c"));
  EXPECT_TRUE(of("x.c").contains("x.y"));
  EXPECT_FALSE(of(".o").contains(".c"));
  // Each ".out" part chains once more ("%.out: %"): past the names one goal's chains may make,
  // none.
  std::string outs = "x";
  for (int i = 0; i < 64; ++i) outs += ".out";
  EXPECT_TRUE(of(outs).contains("x.c"));
  for (int i = 64; i < 1100; ++i) outs += ".out";
  EXPECT_FALSE(builtin_sources(outs));
}

TEST(MakeGoals, WhatOneLinesGoalsAreLookedOverForIsBounded) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  const Projects p;
  // A goal of a few thousand bytes hands its recipes millions of bytes of stems; a line of many
  // goals their sources: past what one line looks over, each asks.
  const std::string long_goal(2100, 'a');
  EXPECT_EQ(decide("make " + long_goal, p.site), "asks");
  std::string many = "make";
  for (int i = 0; i < 1100; ++i) many += " t";
  EXPECT_EQ(decide(many, p.site), "asks");
  EXPECT_EQ(decide("make " + std::string(200, 'a'), p.site), "runs");
}
