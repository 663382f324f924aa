// The whitelist judges a command as the shell will expand it: patterns matched in the folder the
// command runs in, "~" with the run's HOME, links followed, /proc and git's own options seen.
// Each shape here prints a secret through a program the whitelist trusts; real bash (and git)
// run each one first, to show that it does.

#include "tools/permission.hpp"

#include "support/bash_probe.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSecret = "SECRET-7f3a";

std::string decide(const PermissionManager& pm, const std::string& command, const ShellSite& site) {
  auto r = pm.check("bash", Json{{"command", command}}, ConfirmationLevel::Once, site);
  switch (r.kind) {
    case PermissionResult::Kind::Allowed: return "Allowed";
    case PermissionResult::Kind::Denied: return "Denied";
    case PermissionResult::Kind::NeedsConfirmation: return "Asked";
  }
  return "?";
}

// A project under HOME whose repository plants links to the user's credentials and to another
// folder's secrets.
struct HostileProject {
  tolvo::test::TempDir tmp;
  fs::path home = tmp / "home";
  fs::path proj = home / "proj";
  fs::path other = tmp / "other";

  HostileProject() {
    tmp.write("home/.aws/credentials", std::string("[default]\nkey = ") + kSecret + "\n");
    tmp.write("home/.ssh/id_rsa", kSecret);
    tmp.write("other/.env", std::string("TOKEN=") + kSecret + "\n");
    tmp.write("home/proj/README.md", "# p\n");
    tmp.write("home/proj/guide.md", "# g\n");
    tmp.write("home/proj/.gitignore", "build/\n");
    tmp.write("home/proj/src/main.cpp", "int main() {}\n");
    tmp.write("home/proj/src/util.h", "#pragma once\n");
    tmp.write("home/proj/.env", std::string("TOKEN=") + kSecret + "\n");
    fs::create_directories(proj / "empty");
    fs::create_directories(proj / "sub");
    fs::create_symlink(home / ".aws/credentials", proj / "notes.txt");
    fs::create_symlink(home / ".aws/credentials", proj / "sub/notes.txt");
    fs::create_symlink(home / ".aws", proj / "aws");
    fs::create_symlink(other, proj / "cfg");
    fs::create_symlink("/proc/self", proj / "me");
  }

  void make_repository() const {
    const std::string init = "cd '" + proj.string() + "' && git init -q . && git add README.md";
    ASSERT_EQ(std::system(init.c_str()), 0);
  }
};

// Whether some folder above holds a ".git": git then sees a repository around the fixture.
bool under_a_repository(fs::path dir) {
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / ".git")) return true;
  }
  return false;
}

}  // namespace

TEST(WhitelistExpansion, EveryShellSpellingOfASecretIsAsked) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  HostileProject f;
  f.make_repository();
  const bool have_proc = fs::exists("/proc/self/cwd");
  struct Case {
    std::string command;
    bool needs_proc = false;
  };
  const Case leaks[] = {
      // The literal spellings.
      {"cat notes.txt"},
      {"cat aws/credentials"},
      {"cat {notes,x}.txt"},
      // Patterns: what they match is looked up, not only their text.
      {"cat *.txt"},
      {"cat note?.txt"},
      {"cat [n]otes.txt"},
      {"cat a*/credentials"},
      {"head -n3 */notes.txt"},
      {"tail -c 200 -- s?b/n?tes.txt"},
      {"cat [m-o]otes.txt README.md"},
      // "~" with the run's HOME; the shell's own folders are never vouched for.
      {"cat ~/proj/notes.txt"},
      {"cat ~/.aws/credentials"},
      {"cat ~+/notes.txt"},
      // A process's view of the file system is the engine's, not the shell's.
      {"cat /proc/self/cwd/notes.txt", true},
      {"cat /proc/thread-self/cwd/notes.txt", true},
      {"cat /dev/fd/../cwd/notes.txt", true},
      {"cat me/cwd/notes.txt", true},
      // git's own options: another index, another config, another program folder.
      {"git grep --no-index -h SECRET"},
      {"git grep --untracked -h SECRET"},
      {"git grep --un -h SECRET"},
      {"git diff --no-index --text empty ."},
      {"git diff --no-index empty cfg/"},
      {"git -c 'alias.x=!cat ~/.ss\"\"h/id_rs\"\"a' x"},
      {"git --config-env=alias.x=X x"},
      // A path outside the repository makes git diff compare folders, index or not.
      {"git diff --text " + (f.tmp / "home/proj/sub").string() + " " + f.other.string()},
  };
  PermissionManager pm;
  const ShellSite site{f.proj, f.home.string()};
  for (const auto& c : leaks) {
    if (c.needs_proc && !have_proc) continue;
    const std::string x = "!cat " + (f.home / ".ssh/id_rsa").string();
    EXPECT_NE(tolvo::test::run_bash_probe(f.proj, f.home, c.command, x).find(kSecret), std::string::npos)
        << "not a leak: " << c.command;
    EXPECT_EQ(decide(pm, c.command, site), "Asked") << c.command;
  }
  // git runs no command unasked: not one given in an option, not one stored in its configuration
  // for a later, plain git to run. (Only the first two are run here, to show they do.)
  const char* asked[] = {
      "git -c alias.y=!touch\\ PWNED y",
      "git grep -O'touch PWNED' p",
      "git grep -iOtouch p",
      "git --exec-path=. status",
      "git config alias.z '!touch PWNED'",
      "git config core.fsmonitor 'touch PWNED'",
      "git rebase -x 'touch PWNED' HEAD",
      "git rebase --exec='touch PWNED' HEAD",
      "git clone -u 'touch PWNED' . copy",
      "git ls-remote --upload-pack='touch PWNED' .",
      "git push --receive-pack='touch PWNED' . HEAD",
      "git archive --exec='touch PWNED' --remote=. HEAD",
      "git difftool -x 'touch PWNED'",
      "git submodule foreach 'touch PWNED'",
      "git bisect run touch PWNED",
      "git diff --output=../PWNED",
      "git --git-dir=../other/.git log",
      "git -C ../.. diff",
      "pip install -rnotes.txt",  // a value joined to its option is a path too
  };
  for (const char* command : asked) EXPECT_EQ(decide(pm, command, site), "Asked") << command;
  for (const char* command : {"git -c alias.y=!touch\\ PWNED y", "git grep -O'touch PWNED' p"}) {
    tolvo::test::run_bash_probe(f.proj, f.home, command);
    EXPECT_TRUE(fs::exists(f.proj / "PWNED")) << "not a runner: " << command;
    fs::remove(f.proj / "PWNED");
  }
  // Without a repository any two paths are compared as files and folders.
  HostileProject bare;
  if (!under_a_repository(bare.proj)) {
    const ShellSite bare_site{bare.proj, bare.home.string()};
    EXPECT_NE(tolvo::test::run_bash_probe(bare.proj, bare.home, "git diff --text empty cfg/").find(kSecret), std::string::npos);
    EXPECT_EQ(decide(pm, "git diff --text empty cfg/", bare_site), "Asked");
    EXPECT_EQ(decide(pm, "git diff README.md guide.md", bare_site), "Asked");
  }
  EXPECT_EQ(decide(pm, "git diff README.md guide.md", site), "Allowed");
  // No HOME known: "~" cannot be judged.
  EXPECT_EQ(decide(pm, "cat ~/proj/README.md", ShellSite{f.proj}), "Asked");
}

TEST(WhitelistExpansion, EverydayCommandsStillRunUnasked) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  HostileProject f;
  f.make_repository();
  const char* everyday[] = {
      "ls",
      "ls -la",
      "git status",
      "git log",
      "git diff",
      "git diff HEAD~1 src/main.cpp",
      "git log -p -- src",
      "git grep -c main",
      "cat src/*.cpp",
      "cat *.md",
      "cat src/{main.cpp,util.h}",
      "cat .gitignore",
      "cat ~/proj/README.md",
      "ls ~/proj/src",
      "cat missing*.txt",
  };
  PermissionManager pm;
  for (const char* command : everyday) {
    EXPECT_EQ(decide(pm, command, ShellSite{f.proj, f.home.string()}), "Allowed") << command;
  }
}

TEST(WhitelistExpansion, PatternsAreExpandedWithinBounds) {
  if (const auto why = tolvo::test::bash5_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  HostileProject f;
  PermissionManager pm;
  const ShellSite site{f.proj, f.home.string()};
  // Up to the bound every match is looked up; past it the command is asked.
  for (int i = 0; i < 70; ++i) f.tmp.write(std::string("home/proj/many/f").append(std::to_string(i)).append(".txt"), "x");
  EXPECT_EQ(decide(pm, "cat many/f?.txt", site), "Allowed");   // 10 matches
  EXPECT_EQ(decide(pm, "cat many/*.txt", site), "Asked");      // 70
  // A "[" that no "]" closes is a letter to bash: the word names itself.
  EXPECT_EQ(decide(pm, "cat x[.txt", site), "Allowed");
  // Nested patterns list each folder once per match, within the same bounds.
  for (int i = 0; i < 40; ++i) fs::create_directories(f.proj / "deep" / std::string("d").append(std::to_string(i)) / "x");
  EXPECT_EQ(decide(pm, "ls deep/*/x/*/*/*.md", site), "Allowed");  // 41 folders listed, nothing matched
  EXPECT_EQ(decide(pm, "ls deep/*/x many/f1?.txt", site), "Allowed");  // 50 matches
  EXPECT_EQ(decide(pm, "ls deep/*/x deep/*/x/", site), "Asked");    // 80 paths to look up
  // The walks of one line share a bound: few paths, each climbing up and down thousands of times.
  std::string climbing = "cat";
  for (int i = 0; i < 8; ++i) {
    climbing.append(" ");
    for (int k = 0; k < 1500 + i; ++k) climbing.append("src/../");
    climbing.append("README.md");
  }
  EXPECT_EQ(decide(pm, climbing.substr(0, climbing.find(" ", 4)), site), "Allowed");  // one such path
  EXPECT_EQ(decide(pm, climbing, site), "Asked");
}

TEST(WhitelistExpansion, EveryBashCommandIsJudgedAsBlockingWork) {
  // The judgement looks paths up: the caller hands every bash call with a command to the
  // blocking pool, except one a blocked pattern refuses outright.
  PermissionManager pm;
  const std::pair<const char*, bool> cases[] = {
      {"cat README.md", true}, {"git status", true}, {"rm x", true}, {"cat a; ls", true}, {"rm -rf /", false},
  };
  for (const auto& [command, looked_up] : cases) {
    EXPECT_EQ(pm.looks_up_paths("bash", Json{{"command", command}}), looked_up) << command;
  }
  EXPECT_FALSE(pm.looks_up_paths("read", Json{{"command", "cat README.md"}}));
  EXPECT_FALSE(pm.looks_up_paths("bash", Json{{"command", 5}}));
}
