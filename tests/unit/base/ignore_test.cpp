// The walker's ignore rules, each case checked against git itself:
// `git ls-files --others --exclude-standard` lists exactly what the walker must visit.

#include "base/ignore.hpp"
#include "base/walk.hpp"
#include "support/command_output.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvo::base;
namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {
    "a.txt", "a.log", "b.md", "x.txt", "abc.txt", "abd.txt", "[x].txt", "#hash.txt", "!bang.txt",
    "sp ace.txt", "build/out.o", "build/keep.txt", "src/main.rs", "src/lib.rs", "src/gen/x.rs",
    "src/gen/y.txt", "src/build/z.o", "docs/build/readme.md", "docs/a.log", "deep/a/b/c/d.txt",
    "deep/a/b/c/e.log", "deep/c/f.txt", ".hidden/h.txt", ".env", "foo/bar/baz.txt", "x/foo/bar/baz.txt",
    "bar", "logs/2024/app.log", "logs/keep.me",
};

struct Case {
  const char* name;
  std::map<std::string, std::string> ignore_files;  // repository-relative path -> content
  std::optional<std::string> global;                // the global excludes file
};

// Temporary HOME / XDG_CONFIG_HOME for the duration of one case.
class EnvGuard {
 public:
  EnvGuard(const std::string& key, const std::string& value) : key_(key) {
    if (const char* old = ::getenv(key.c_str())) old_ = old;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_) ::setenv(key_.c_str(), old_->c_str(), 1);
    else ::unsetenv(key_.c_str());
  }

 private:
  std::string key_;
  std::optional<std::string> old_;
};

std::string run(const std::string& cmd) { return tolvo::test::command_output(cmd).out; }

fs::path make_temp(const char* tag) {
  std::string tmpl = (fs::temp_directory_path() / (std::string("tolvo-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  return tmpl;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::set<std::string> walk_files(const fs::path& root, WalkOptions opts = {}) {
  WalkVisit visit;
  visit.dir = [](const WalkEntry& e) { return e.rel == ".git" ? WalkAction::Skip : WalkAction::Continue; };
  visit.file = [](const WalkEntry& e, OrderedEmitter& out) { out.output(std::string(e.rel)); };
  std::set<std::string> out;
  walk(root.string(), opts, visit, [&](std::string& rel) {
    out.insert(std::move(rel));
    return true;
  }, 1);
  return out;
}

}  // namespace

TEST(IgnoreRules, AgreeWithGit) {
  const Case cases[] = {
      {"basename glob", {{".gitignore", "*.log\n"}}, {}},
      {"directory only, any depth", {{".gitignore", "build/\n"}}, {}},
      {"anchored at the root", {{".gitignore", "/build\n"}}, {}},
      {"negation", {{".gitignore", "*.log\n!docs/a.log\n"}}, {}},
      {"no re-include below an excluded directory", {{".gitignore", "build/\n!build/keep.txt\n"}}, {}},
      {"re-include below an excluded glob", {{".gitignore", "build/*\n!build/keep.txt\n"}}, {}},
      {"leading double star", {{".gitignore", "**/gen\n"}}, {}},
      {"double star in the middle", {{".gitignore", "src/**/*.rs\ndeep/**/c\n"}}, {}},
      {"trailing double star", {{".gitignore", "logs/**\n!logs/keep.me\n"}}, {}},
      {"slash inside anchors", {{".gitignore", "foo/bar\n"}}, {}},
      {"plain name matches files and directories", {{".gitignore", "bar\n"}}, {}},
      {"classes and question mark", {{".gitignore", "ab[cd].txt\n[!a]*.md\n?.log\n"}}, {}},
      {"class versus literal brackets", {{".gitignore", "[x].txt\n"}}, {}},
      {"escapes", {{".gitignore", "\\#hash.txt\n\\!bang.txt\n"}}, {}},
      {"comments and blank lines", {{".gitignore", "# *.txt\n\n   \n*.md\n"}}, {}},
      {"trailing spaces dropped unless escaped", {{".gitignore", "a.txt   \nsp\\ ace.txt\n"}}, {}},
      {"CRLF line ends and a byte order mark", {{".gitignore", "\xEF\xBB\xBF*.log\r\nb.md\r\n"}}, {}},
      {"hidden entries", {{".gitignore", ".*\n!.gitignore\n"}}, {}},
      {"only some files kept", {{".gitignore", "*\n!*/\n!*.rs\n"}}, {}},
      {"deeper file wins", {{".gitignore", "!main.rs\n"}, {"src/.gitignore", "*.rs\n"}}, {}},
      {"deeper file re-includes", {{".gitignore", "*.rs\n"}, {"src/.gitignore", "!main.rs\n"}}, {}},
      {"anchored in a subdirectory", {{"src/.gitignore", "/gen\nbuild\n"}}, {}},
      {"unclosed class never matches", {{".gitignore", "[abc\n*.md\n"}}, {}},
      {"repository exclude file", {{".git/info/exclude", "*.md\n"}, {".gitignore", "!b.md\n"}}, {}},
      {"global excludes file", {{".gitignore", "!a.txt\n"}}, std::string("*.txt\n/deep\n")},
  };

  fs::path home = make_temp("home");
  fs::path xdg = home / "xdg";
  fs::create_directories(xdg / "git");
  EnvGuard g1("HOME", home.string());
  EnvGuard g2("XDG_CONFIG_HOME", xdg.string());
  EnvGuard g3("GIT_CONFIG_NOSYSTEM", "1");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path repo = make_temp("ign");
    ASSERT_EQ(run("git -C '" + repo.string() + "' init -q 2>&1"), "");
    for (const char* f : kFiles) write(repo / f, "x\n");
    for (const auto& [path, text] : c.ignore_files) write(repo / path, text);
    fs::remove(xdg / "git" / "ignore");
    if (c.global) write(xdg / "git" / "ignore", *c.global);

    std::set<std::string> expected;
    std::string listing = run("git -C '" + repo.string() + "' ls-files -z --others --exclude-standard");
    for (size_t pos = 0; pos < listing.size();) {
      size_t end = listing.find('\0', pos);
      expected.insert(listing.substr(pos, end - pos));
      pos = end + 1;
    }
    ASSERT_FALSE(expected.empty());
    WalkOptions as_git;  // the user's folders, as git found them through the environment
    as_git.user.home = home;
    as_git.user.xdg_config_home = xdg;
    EXPECT_EQ(walk_files(repo, as_git), expected);
    fs::remove_all(repo);
  }
  fs::remove_all(home);
}

TEST(IgnoreRules, GlobalExcludesFileFromGitConfig) {
  fs::path home = make_temp("home");
  // An empty XDG_CONFIG_HOME counts as unset; the process's own environment is not read.
  const UserDirs dirs = UserDirs::from_env({{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}});
  write(home / ".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = \"~/my ignores\" ; note\n");
  EXPECT_EQ(global_excludes_file(dirs), home / "my ignores");
  write(home / ".gitconfig", "[Core]\nexcludesfile=/abs/path\n");
  EXPECT_EQ(global_excludes_file(dirs), fs::path("/abs/path"));
  fs::remove(home / ".gitconfig");
  EXPECT_EQ(global_excludes_file(dirs), home / ".config" / "git" / "ignore");
  EXPECT_EQ(global_excludes_file(UserDirs{}), std::nullopt);
  fs::remove_all(home);
}

TEST(IgnoreRules, MatchReportsWhitelists) {
  auto rules = IgnoreRules::parse("*.log\n!keep.log\ntmp/\n");
  EXPECT_EQ(rules.match("a/x.log", false), IgnoreMatch::Ignore);
  EXPECT_EQ(rules.match("a/keep.log", false), IgnoreMatch::Whitelist);
  EXPECT_EQ(rules.match("tmp", true), IgnoreMatch::Ignore);
  EXPECT_EQ(rules.match("tmp", false), IgnoreMatch::None);
  EXPECT_EQ(rules.match("x.txt", false), IgnoreMatch::None);
}

TEST(IgnoreRules, ManyRecursivePartsOnADeepPath) {
  // Backtracking over each "**" would try every split of 40 folders among the parts.
  std::string rule = "**";
  for (int i = 0; i < 5; ++i) rule += "/x*/**";
  std::string path;
  for (int i = 0; i < 40; ++i) path.append("x").append(std::to_string(i)).append("/");
  auto rules = IgnoreRules::parse(rule + "/y\n");
  EXPECT_EQ(rules.match(path + "z", false), IgnoreMatch::None);
  EXPECT_EQ(rules.match(path + "y", false), IgnoreMatch::Ignore);
  EXPECT_EQ(rules.match("x/x/x/x/y", false), IgnoreMatch::None) << "five x folders are needed";
  EXPECT_EQ(rules.match("x/x/x/x/x/y", false), IgnoreMatch::Ignore);
}
