// A make goal is a file make may write: by the project's rules, and by make's built-in ones for
// any goal that names a file ("%: %.sh" copies, "%: %.c" and "%.o: %.c" compile), while a pattern
// rule hands the goal's stem to its recipe. So a goal is judged as a written path from the folder
// make runs in, and one that climbs asks even where it comes back inside. Real GNU make runs each
// form first, in a project beside another one under HOME.

#include "base/process.hpp"
#include "tools/shell/verdict.hpp"

#include "shell_decision.hpp"
#include "support/bash_probe.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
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
