// Which bash a command runs in is asked of the first "bash" on the run's PATH: here fake ones,
// scripts that say a version, fail, hang or write, each a file of its own.

#include "base/process.hpp"
#include "support/temp_dir.hpp"
#include "tools/permission.hpp"
#include "tools/shell/bash_version.hpp"
#include "tools/shell/site.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

// A folder of fake programs, each installed as "bash" in a folder of its own.
class FakeBashes {
 public:
  // A PATH whose first bash runs `script` (a /bin/sh body).
  std::string install(const std::string& name, const std::string& script) {
    const fs::path dir = tmp_ / name;
    fs::create_directories(dir);
    const fs::path bash = tmp_.write(name + "/bash", "#!/bin/sh\n" + script + "\n");
    fs::permissions(bash, fs::perms::owner_all);
    return dir.string() + ":/usr/bin:/bin";
  }
  fs::path operator/(const std::string& rel) const { return tmp_ / rel; }

  // Whether a program in this folder can be started at all (not on a noexec mount).
  bool can_run() {
    tolvo::base::ProcessOptions options;
    options.program = (tmp_ / "probe").string();
    fs::permissions(tmp_.write("probe", "#!/bin/sh\nexit 0\n"), fs::perms::owner_all);
    try {
      return tolvo::base::run_process_blocking(std::move(options), 0).first.exit_code == 0;
    } catch (const tolvo::base::ProcessError&) {
      return false;
    }
  }

 private:
  tolvo::test::TempDir tmp_;
};

ShellSite site_on(const std::string& path) {
  ShellSite site{fs::temp_directory_path()};
  site.path = path;
  return site;
}

}  // namespace

TEST(BashVersion, FiveAndLaterReadAsModelled) {
  FakeBashes fakes;
  if (!fakes.can_run()) GTEST_SKIP() << "programs cannot be started from the temporary folder here";
  struct Case {
    const char* says;
    std::optional<int> major;
    bool modelled;
  } cases[] = {
      {"printf 5", 5, true},        {"printf 6", 6, true},          {"printf 10", 10, true},
      {"printf 4", 4, false},       {"printf 3", 3, false},         {"printf 5.2", std::nullopt, false},
      {"printf ''", std::nullopt, false}, {"printf 1000", std::nullopt, false}, {"printf 5; exit 1", std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = fakes.install(std::string("v").append(std::to_string(n++)), c.says);
    EXPECT_EQ(bash_major_version(path), c.major) << c.says;
    EXPECT_EQ(bash_reads_as_modelled(site_on(path)), c.modelled) << c.says;
  }
  EXPECT_FALSE(bash_reads_as_modelled(site_on((fakes / "none").string()))) << "no bash at all";
}

TEST(BashVersion, NoAnswerIsAskedAgain) {
  // The same file each time: what it said before counts only when it said a version.
  FakeBashes fakes;
  if (!fakes.can_run()) GTEST_SKIP() << "programs cannot be started from the temporary folder here";
  const auto sleep = tolvo::base::find_program("sleep");
  ASSERT_TRUE(sleep);
  const std::string ready = (fakes / "ready").string();
  const std::string failing = fakes.install("failing", "[ -e '" + ready + "' ] || exit 1\nprintf 5");
  const std::string hanging = fakes.install("hanging", "[ -e '" + ready + "' ] || exec '" + *sleep + "' 60\nprintf 5");
  const std::string silent = fakes.install("silent", "[ -e '" + ready + "' ] && printf 5 || printf x");
  for (const auto& path : {failing, hanging, silent}) EXPECT_EQ(bash_major_version(path), std::nullopt) << path;
  std::ofstream(ready) << "";
  for (const auto& path : {failing, hanging, silent}) EXPECT_EQ(bash_major_version(path), 5) << path;
  fs::remove(ready);
  for (const auto& path : {failing, hanging, silent}) {
    EXPECT_EQ(bash_major_version(path), 5) << "a version said is kept for the file: " << path;
  }
}

TEST(BashVersion, AskedConfinedInReadOnlyMode) {
  // The version is asked before any question: in read-only mode it runs as confined as the
  // command will, writing nothing but its own temporary folder (made under the run's TMPDIR).
  FakeBashes fakes;
  if (!fakes.can_run()) GTEST_SKIP() << "programs cannot be started from the temporary folder here";
  tolvo::test::TempDir run_tmp;
  auto writer = [&](const std::string& name) {
    const std::string wrote = (fakes / (name + ".wrote")).string();
    // Says 5 only from a private folder under the run's TMPDIR, or from none when not confined.
    return fakes.install(name, "echo x > '" + wrote + "'\ncase \"${TMPDIR-}\" in '" + run_tmp.path().string() +
                                   "'/*|'') printf 5 ;; *) printf 4 ;; esac");
  };
  auto site_for = [&](const std::string& path, bool read_only) {
    ShellSite site = shell_site(fakes / "proj", {{"PATH", path}, {"TMPDIR", run_tmp.path().string()}});
    site.read_only = read_only;
    return site;
  };
  EXPECT_TRUE(bash_reads_as_modelled(site_for(writer("normal"), false)));
  EXPECT_TRUE(fs::exists(fakes / "normal.wrote")) << "outside read-only mode it runs as the command will, unconfined";

  if (!tolvo::base::write_confinement_available()) {
    GTEST_SKIP() << "no Landlock on this kernel: a read-only command is not confined, nor is its bash asked so";
  }
  EXPECT_TRUE(bash_reads_as_modelled(site_for(writer("read-only"), true)));
  EXPECT_FALSE(fs::exists(fakes / "read-only.wrote"));
  EXPECT_TRUE(fs::is_empty(run_tmp.path())) << "its private folder is gone";

  // The permission check in read-only mode asks it so.
  fs::create_directories(fakes / "proj");
  const PermissionManager pm;
  const ShellSite at = site_for(writer("checked"), false);
  EXPECT_EQ(pm.check("bash", Json{{"command", "ls"}}, ConfirmationLevel::Once, at, true).kind,
            PermissionResult::Kind::Allowed);
  EXPECT_FALSE(fs::exists(fakes / "checked.wrote"));
}
