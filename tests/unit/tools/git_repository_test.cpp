// What git resolves a command's words to, read from the repository's files: real repositories
// made by git, whose own answers ("git rev-parse", "git config --list", "git ls-files", and what
// "git checkout" does to an edited file) are the oracle.

#include "tools/shell/git/git_config.hpp"
#include "tools/shell/git/git_index.hpp"
#include "tools/shell/git/git_packed_refs.hpp"
#include "tools/shell/git/git_repository.hpp"

#include "support/command_output.hpp"
#include "support/git_version.hpp"
#include "support/temp_dir.hpp"

#include "shell_decision.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tolvo::tools;
using tolvo::tools::test::probe_site;
namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Every repository here is made with "git init -b".
std::string needs_git() { return tolvo::test::git_skip_reason(2, 28, "git init -b"); }
// Rows that compare this reading with git's own reading of the same bytes, whose answers are
// those of git 2.39.
std::string needs_git_reading() { return tolvo::test::git_skip_reason(2, 39, "rows compare with its reading of files"); }

// git as these tests run it: no system or user configuration, unless a HOME is given whose
// files it then reads.
std::string git_line(const fs::path& dir, const std::string& args, const fs::path& home = {}) {
  const std::string env = home.empty() ? "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null "
                                       : "GIT_CONFIG_NOSYSTEM=1 XDG_CONFIG_HOME= HOME=" + quoted(home.string()) + " ";
  return env + "git -C " + quoted(dir.string()) + " -c user.name=t -c user.email=t@t " + args;
}

void git(const fs::path& dir, const std::string& args) {
  const std::string line = git_line(dir, args) + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("git failed: " + args);
}

std::string git_output(const fs::path& dir, const std::string& args) {
  return tolvo::test::command_output(git_line(dir, args) + " 2>/dev/null").out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Whether git itself resolves the word to an object name.
bool git_resolves(const fs::path& dir, const std::string& word) {
  const std::string line = git_line(dir, "rev-parse -q --verify " + quoted(word)) + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Whether "git checkout <word>", run in `dir`, throws away an edit of the tracked file.
bool checkout_discards(const fs::path& dir, const std::string& word, const fs::path& file, const fs::path& home = {}) {
  write_file(file, "EDITED\n");
  const std::string line = git_line(dir, "checkout -q " + quoted(word), home) + " >/dev/null 2>&1";
  [[maybe_unused]] const int status = std::system(line.c_str());
  return read_file(file) != "EDITED\n";
}

// A repository whose folder "feature" is tracked and whose only ref of that name is origin's
// branch: git restores the folder unless its guess makes a branch of origin's.
void make_feature_repository(const fs::path& top) {
  fs::create_directories(top / "feature");
  git(top, "init -q -b main");
  write_file(top / "feature/f.txt", "kept\n");
  git(top, "add feature");
  git(top, "commit -q -m one");
  git(top, "update-ref refs/remotes/origin/feature HEAD");
}

// A repository with a commit on "main", a branch, a tag, two configured remotes' branches (one
// of a name both have) and a linked work tree.
struct Repository {
  tolvo::test::TempDir tmp;
  fs::path top = tmp / "repo";

  Repository() {
    fs::create_directories(top / "sub/deeper");
    git(top, "init -q -b main");
    tmp.write("repo/a.txt", "a\n");
    git(top, "add a.txt");
    git(top, "commit -q -m one");
    git(top, "commit -q --allow-empty -m two");
    git(top, "branch topic");
    git(top, "branch feature/x");
    git(top, "tag v1");
    git(top, "remote add origin /nowhere/origin");
    git(top, "remote add fork /nowhere/fork");
    git(top, "update-ref refs/remotes/origin/only-origin HEAD");
    git(top, "update-ref refs/remotes/origin/both HEAD");
    git(top, "update-ref refs/remotes/fork/both HEAD");
    git(top, "switch -q topic");
    git(top, "switch -q main");
  }
};

}  // namespace

TEST(GitRepository, ACheckoutWordIsVouchedWhereGitResolvesIt) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  Repository r;
  struct Case {
    const char* word;
    bool switches;
  };
  const Case cases[] = {
      {"main", true}, {"topic", true}, {"feature/x", true}, {"v1", true}, {"HEAD", true}, {"@", true},
      {"main~1", true}, {"topic^", true}, {"v1^{commit}", true}, {"main@{0}", true}, {"-", true}, {"@{-1}", true},
      {"origin/both", true}, {"refs/heads/main", true}, {"heads/main", true},
      // git makes a branch of the one configured remote's branch of that name; of two, of none.
      {"only-origin", true}, {"both", false},
      {"a.txt", false}, {"nowhere", false}, {"feature", false}, {"main/..", false}, {"../main", false},
      {".git/HEAD", false}, {"main.lock", false}, {"ma in", false}, {"", false}, {"refs/heads", false},
      {"@{upstream}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GitRepository(r.top).checkout_switches(c.word, r.top), c.switches) << c.word;
    const fs::path below = r.top / "sub/deeper";
    EXPECT_EQ(GitRepository(below).checkout_switches(c.word, below), c.switches) << c.word << " (from a folder below)";
  }
  // Where git resolves a plain name itself (the guessed remote branch aside), it agrees.
  for (const char* word : {"main", "topic", "v1", "origin/both", "heads/main", "nowhere", "a.txt", "both"}) {
    EXPECT_EQ(GitRepository(r.top).checkout_switches(word, r.top), git_resolves(r.top, word)) << word;
  }
  // Packed refs read the same.
  git(r.top, "pack-refs --all --prune");
  ASSERT_FALSE(fs::exists(r.top / ".git/refs/heads/topic"));
  for (const char* word : {"topic", "v1", "feature/x", "origin/both", "only-origin", "main~1"}) {
    EXPECT_TRUE(GitRepository(r.top).checkout_switches(word, r.top)) << word << " (packed)";
  }
  EXPECT_FALSE(GitRepository(r.top).checkout_switches("both", r.top));
  // A remote with loose refs beside its packed ones.
  git(r.top, "update-ref refs/remotes/origin/loose HEAD");
  EXPECT_TRUE(GitRepository(r.top).checkout_switches("only-origin", r.top));
  EXPECT_TRUE(GitRepository(r.top).checkout_switches("loose", r.top));
  EXPECT_FALSE(GitRepository(r.top).checkout_switches("both", r.top));
  // A ref whose file git cannot read as one is passed over, as git passes over it; a symbolic
  // ref counts where its target resolves.
  write_file(r.top / ".git/refs/heads/broken", "not a hash\n");
  write_file(r.top / ".git/refs/heads/dangling", "ref: refs/heads/none\n");
  write_file(r.top / ".git/refs/heads/alias", "ref: refs/heads/topic\n");
  for (const char* word : {"broken", "dangling", "alias"}) {
    EXPECT_EQ(GitRepository(r.top).checkout_switches(word, r.top), git_resolves(r.top, word)) << word;
  }
  // Outside any repository nothing is vouched for.
  tolvo::test::TempDir outside;
  if (trimmed(git_output(outside.path(), "rev-parse --git-dir")).empty()) {
    EXPECT_FALSE(GitRepository(outside.path()).checkout_switches("main", outside.path()));
  }
  // A line of thousands of checkouts is not looked up word by word for ever: past the bound no
  // word is vouched for, and the checkout asks.
  GitRepository bounded(r.top);
  int vouched = 0;
  for (int i = 0; i < 1000; ++i) vouched += bounded.checkout_switches("topic", r.top);
  EXPECT_GE(vouched, 8);
  EXPECT_LT(vouched, 1000);
  EXPECT_FALSE(bounded.checkout_switches("topic", r.top));
}

TEST(GitRepository, AHashIsVouchedWhereExactlyOneObjectStartsWithIt) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  Repository r;
  const std::string head = trimmed(git_output(r.top, "rev-parse HEAD"));
  ASSERT_EQ(head.size(), 40u);
  std::string upper = head.substr(0, 10);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto expect = [&](const char* how) {
    for (const std::string& word : {head, head.substr(0, 7), head.substr(0, 11) + "~1", upper}) {
      EXPECT_TRUE(GitRepository(r.top).checkout_switches(word, r.top)) << word << " " << how;
    }
    // A prefix of the same length that names nothing: the last digit changed.
    std::string other = head.substr(0, 9);
    other.back() = other.back() == '0' ? '1' : '0';
    if (!git_resolves(r.top, other)) {
      EXPECT_FALSE(GitRepository(r.top).checkout_switches(other, r.top)) << other << " " << how;
    }
    // A full hash git takes for an object without a look: it switches to it or fails.
    EXPECT_TRUE(GitRepository(r.top).checkout_switches(std::string(40, '0'), r.top)) << how;
    for (const char* word : {"abc", "zzzz", "a.txt"}) {
      EXPECT_FALSE(GitRepository(r.top).checkout_switches(word, r.top)) << word << " " << how;
    }
  };
  expect("(loose)");
  git(r.top, "gc -q --prune=now");
  ASSERT_FALSE(fs::exists(r.top / ".git/objects" / head.substr(0, 2) / head.substr(2)));
  expect("(packed)");
  // Objects this reading does not list ask: borrowed from another repository, or in a
  // multi-pack index. A full hash needs no list.
  for (const char* file : {"objects/info/alternates", "objects/pack/multi-pack-index"}) {
    write_file(r.top / ".git" / file, "/elsewhere/objects\n");
    EXPECT_FALSE(GitRepository(r.top).checkout_switches(head.substr(0, 7), r.top)) << file;
    EXPECT_TRUE(GitRepository(r.top).checkout_switches(head, r.top)) << file;
    fs::remove(r.top / ".git" / file);
  }
  // A folder of packs past its bound is not read to the end.
  for (int i = 0; i < 2100; ++i) write_file(r.top / ".git/objects/pack" / std::to_string(i), "");
  EXPECT_FALSE(GitRepository(r.top).checkout_switches(head.substr(0, 7), r.top));
}

TEST(GitRepository, AnAmbiguousHashPrefixAsksWhereGitRestoresTheFolderOfThatName) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  // Two objects sharing four hex digits: git calls the prefix ambiguous, then takes the word for
  // a path and restores the folder of that name from the index. Blobs are made until two share
  // a prefix, some packed, some loose, so pairs of each kind come up.
  Repository r;
  auto make_blobs = [&](const std::string& tag) {
    std::string list;
    for (int i = 0; i < 1500; ++i) {
      const fs::path file = r.tmp / ("blobs-" + tag) / std::to_string(i);
      write_file(file, tag + " " + std::to_string(i) + "\n");
      list += file.string() + "\n";
    }
    write_file(r.tmp / ("list-" + tag), list);
    const std::string out =
        git_output(r.top, "hash-object -w --stdin-paths < " + quoted((r.tmp / ("list-" + tag)).string()));
    std::vector<std::string> hashes;
    for (std::size_t at = 0; at + 40 <= out.size(); at += 41) hashes.push_back(out.substr(at, 40));
    return hashes;
  };
  const auto packed = make_blobs("packed");
  git(r.top, "repack -q -a -d -k");
  const auto loose = make_blobs("loose");
  ASSERT_EQ(packed.size(), 1500u);
  ASSERT_EQ(loose.size(), 1500u);
  // The first prefix each kind of pair shares.
  std::map<std::string, std::vector<char>> kinds;  // prefix -> 'p'/'l' per object
  for (const auto& h : packed) kinds[h.substr(0, 4)].push_back('p');
  for (const auto& h : loose) kinds[h.substr(0, 4)].push_back('l');
  std::map<std::string, std::string> pair_of;  // "pp", "ll", "lp" -> prefix
  for (const auto& [prefix, of] : kinds) {
    if (of.size() < 2) continue;
    std::string kind = {std::min(of[0], of[1]), std::max(of[0], of[1])};
    pair_of.emplace(kind, prefix);
  }
  ASSERT_FALSE(pair_of.empty());
  for (const auto& [kind, prefix] : pair_of) {
    EXPECT_FALSE(GitRepository(r.top).checkout_switches(prefix, r.top)) << prefix << " (" << kind << ")";
    EXPECT_FALSE(GitRepository(r.top).checkout_switches(prefix + "~1", r.top)) << prefix << " (" << kind << ")";
    // One more digit that only one of them has is vouched for: git takes that object.
    for (const auto* hashes : {&packed, &loose}) {
      for (const auto& h : *hashes) {
        if (!h.starts_with(prefix)) continue;
        const std::string longer = h.substr(0, 12);
        EXPECT_TRUE(GitRepository(r.top).checkout_switches(longer, r.top)) << longer;
        EXPECT_TRUE(git_resolves(r.top, longer)) << longer;
      }
    }
  }
  // The fault itself, in real git: the folder named like the prefix loses its edit.
  const std::string prefix = pair_of.begin()->second;
  write_file(r.top / prefix / "f.txt", "kept\n");
  git(r.top, "add " + quoted(prefix));
  git(r.top, "commit -q -m folder");
  EXPECT_FALSE(GitRepository(r.top).checkout_switches(prefix, r.top));
  EXPECT_TRUE(checkout_discards(r.top, prefix, r.top / prefix / "f.txt"));
  // Its twin: a folder named like a commit's unique prefix, where git detaches and keeps the edit.
  const std::string commit = trimmed(git_output(r.top, "rev-parse HEAD~1")).substr(0, 10);
  write_file(r.top / commit / "f.txt", "kept\n");
  git(r.top, "add " + quoted(commit));
  git(r.top, "commit -q -m twin");
  EXPECT_TRUE(GitRepository(r.top).checkout_switches(commit, r.top));
  EXPECT_FALSE(checkout_discards(r.top, commit, r.top / commit / "f.txt"));
}

TEST(GitRepository, ARemoteBranchIsVouchedOnlyWhereGitGuessesIt) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  // A word that only a remote-tracking ref names: git makes a branch of it only where its own
  // guess does (the remote configured, checkout.guess on, one remote having it or
  // checkout.defaultRemote naming one); anywhere else it restores the folder of that name.
  using Setup = std::function<void(const fs::path& top, const fs::path& home)>;
  auto config = [](std::string args) -> Setup { return [args](const fs::path& top, const fs::path&) { git(top, args); }; };
  auto configs = [](std::vector<std::string> all) -> Setup {
    return [all](const fs::path& top, const fs::path&) {
      for (const auto& args : all) git(top, args);
    };
  };
  auto user_config = [](std::string text) -> Setup {
    return [text](const fs::path&, const fs::path& home) { write_file(home / ".gitconfig", text); };
  };
  const std::string both = "update-ref refs/remotes/upstream/feature HEAD";
  struct Case {
    const char* what;
    Setup setup;
    bool switches;
    bool discards;  // what git does with the folder's edit
  };
  const Case cases[] = {
      {"no remote configured", [](const fs::path&, const fs::path&) {}, false, true},
      {"origin configured", config("remote add origin /nowhere"), true, false},
      {"guess off", configs({"remote add origin /nowhere", "config checkout.guess false"}), false, true},
      {"guess off in the user's file", configs({"remote add origin /nowhere"}), false, true},
      {"two remotes have it", configs({"remote add origin /nowhere", "remote add upstream /x", both}), false, false},
      {"two remotes, one the default",
       configs({"remote add origin /nowhere", "remote add upstream /x", both, "config checkout.defaultRemote origin"}),
       true, false},
      {"the remote tracks its branches elsewhere",
       configs({"remote add origin /nowhere", "config remote.origin.fetch +refs/heads/*:refs/remotes/mirror/*"}), false,
       true},
      {"a negative refspec", configs({"remote add origin /nowhere", "config --add remote.origin.fetch ^refs/heads/x"}),
       false, false},
      {"an included file", configs({"remote add origin /nowhere", "config include.path other.cfg"}), false, false},
  };
  // git reads a negative refspec from 2.29 on.
  const std::string no_negative_refspecs = tolvo::test::git_skip_reason(2, 29, "negative refspecs");
  for (const auto& c : cases) {
    if (std::string(c.what) == "a negative refspec" && !no_negative_refspecs.empty()) {
      std::printf("skipped '%s': %s\n", c.what, no_negative_refspecs.c_str());
      continue;
    }
    tolvo::test::TempDir tmp;
    const fs::path top = tmp / "repo", home = tmp / "home";
    fs::create_directories(home);
    make_feature_repository(top);
    c.setup(top, home);
    if (std::string(c.what) == "guess off in the user's file") user_config("[checkout]\n\tguess = false\n")(top, home);
    const ShellSite site = probe_site(top, home.string());
    EXPECT_EQ(GitRepository(top, git_user_config(site)).checkout_switches("feature", top), c.switches) << c.what;
    EXPECT_EQ(checkout_discards(top, "feature", top / "feature/f.txt", home), c.discards) << c.what;
    if (c.switches) {
      EXPECT_FALSE(c.discards) << c.what;
    }
  }
  // Without a HOME the user's files cannot be told.
  tolvo::test::TempDir tmp;
  const fs::path top = tmp / "repo";
  fs::create_directories(top);
  git(top, "init -q -b main");
  git(top, "commit -q --allow-empty -m one");
  git(top, "branch topic");
  git(top, "remote add origin /nowhere");
  git(top, "update-ref refs/remotes/origin/feature HEAD");
  const ShellSite site = probe_site(top, (tmp / "home").string());
  EXPECT_TRUE(GitRepository(top, git_user_config(site)).checkout_switches("feature", top));
  ShellSite no_home = probe_site(top, "");
  no_home.home.reset();
  EXPECT_FALSE(GitRepository(top, git_user_config(no_home)).checkout_switches("feature", top));
  // Under an include only the guess is unknown: a local branch, and one with a suffix, still switch.
  git(top, "config include.path other.cfg");
  GitRepository included(top, git_user_config(site));
  EXPECT_TRUE(included.checkout_switches("topic", top));
  EXPECT_TRUE(included.checkout_switches("main~0", top));
  EXPECT_FALSE(included.checkout_switches("feature", top));
}

TEST(GitRepository, TheConfigurationFilesAreThoseTheEnvironmentHasGitRead) {
  if (const auto why = tolvo::test::git_skip_reason(2, 32, "GIT_CONFIG_SYSTEM and GIT_CONFIG_GLOBAL"); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // The same variables go to git, run on the repository, and to the site the reading is given.
  // git makes a branch of origin's "feature" only where a file it reads configures origin; where
  // a variable names a file git may not read, or cannot be read itself, the guess is unknown.
  tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  write_file(tmp / "origin.cfg", "[remote \"origin\"]\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n");
  write_file(tmp / "guess-off.cfg", "[checkout]\n\tguess = false\n");
  write_file(home / ".gitconfig", "[checkout]\n\tguess = false\n");
  const std::string origin = (tmp / "origin.cfg").string(), guess_off = (tmp / "guess-off.cfg").string();
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool switches, discards;
  };
  const Case cases[] = {
      {"the global file names the remote", {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", origin}}, true, false},
      {"the system file names it, and is left", {{"GIT_CONFIG_NOSYSTEM", "yes"}, {"GIT_CONFIG_SYSTEM", origin},
       {"GIT_CONFIG_GLOBAL", "/dev/null"}}, false, true},
      {"the global file turns the guess off", {{"GIT_CONFIG_GLOBAL", guess_off}, {"GIT_CONFIG_SYSTEM", origin}}, false,
       true},
      {"a global file named relative", {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "origin.cfg"}}, false, true},
      {"a GIT_CONFIG_NOSYSTEM git refuses", {{"GIT_CONFIG_NOSYSTEM", "maybe"}, {"GIT_CONFIG_GLOBAL", origin}}, false,
       false},
      // A git older than 2.32 reads ~/.gitconfig in place of GIT_CONFIG_GLOBAL's file.
      {"a user file only an older git reads", {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", origin}}, false,
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path top = tmp / ("repo" + std::to_string(n++));
    make_feature_repository(top);
    std::map<std::string, std::string> env = c.env;
    env["HOME"] = std::string(c.what) == "a user file only an older git reads" ? home.string() : (tmp / "none").string();
    std::string vars;
    for (const auto& [name, value] : env) vars += name + "=" + quoted(value) + " ";
    write_file(top / "feature/f.txt", "EDITED\n");
    const std::string line = "cd " + quoted(top.string()) + " && env -u XDG_CONFIG_HOME " + vars +
                             "git checkout -q feature >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(line.c_str());
    EXPECT_EQ(read_file(top / "feature/f.txt") != "EDITED\n", c.discards) << c.what;
    EXPECT_EQ(GitRepository(top, git_user_config(shell_site(top, env))).checkout_switches("feature", top), c.switches)
        << c.what;
  }
}

TEST(GitRepository, ASuffixOrAPriorBranchIsVouchedOnlyWhereTheIndexHoldsNoSuchPath) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  // git takes a word it cannot resolve for a pathspec, normalised from the folder it runs in: a
  // suffix past the history, "-" with no branch before, and "x/.." (the whole tree) restore files.
  struct Case {
    const char* word;
    const char* in;     // the folder git runs in, below the top
    const char* file;   // a tracked file whose edit git may throw away
    bool switches, discards;
  };
  const Case cases[] = {
      {"HEAD~1/..", "", "a.txt", false, true},
      {"HEAD~1/../a.txt", "", "a.txt", false, true},
      {"main~5", "", "main~5", false, true},
      {"-", "", "-", false, true},
      {"-", "sub", "sub/-", false, true},
      {"HEAD:a.txt", "", "a.txt", true, false},
      {"main~0", "", "main~5", true, false},
      {"-", "other", "sub/-", true, false},
      {"@{-1}", "", "a.txt", true, false},
      {"HEAD~1/..", "sub", "a.txt", false, false},
      {"HEAD~1/..", "sub", "sub/-", false, true},
  };
  for (const auto& c : cases) {
    tolvo::test::TempDir tmp;
    const fs::path top = tmp / "repo";
    fs::create_directories(top / "other");
    git(top, "init -q -b main");
    for (const char* file : {"a.txt", "main~5", "-", "sub/-"}) write_file(top / file, "kept\n");
    git(top, "add .");
    git(top, "commit -q -m one");
    const fs::path in = top / c.in;
    const std::string what = std::string(c.word) + " in '" + c.in + "'";
    EXPECT_EQ(GitRepository(top).checkout_switches(c.word, in), c.switches) << what;
    EXPECT_EQ(checkout_discards(in, c.word, top / c.file), c.discards) << what;
  }
  // A tracked file the user deleted comes back too: the index, not the folder, says what git
  // restores.
  tolvo::test::TempDir tmp;
  const fs::path top = tmp / "repo";
  fs::create_directories(top);
  git(top, "init -q -b main");
  write_file(top / "main~5", "kept\n");
  git(top, "add .");
  git(top, "commit -q -m one");
  fs::remove(top / "main~5");
  EXPECT_FALSE(GitRepository(top).checkout_switches("main~5", top));
  EXPECT_TRUE(GitRepository(top).checkout_switches("main~0", top));
  // An index this reading cannot take (a split one keeps its entries elsewhere) asks.
  git(top, "update-index --split-index");
  EXPECT_FALSE(GitRepository(top).checkout_switches("main~0", top));
  EXPECT_TRUE(GitRepository(top).checkout_switches("main", top));
}

TEST(GitRepository, TheIndexListsThePathsGitListsInEachVersion) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  tolvo::test::TempDir tmp;
  const fs::path top = tmp / "repo";
  fs::create_directories(top);
  git(top, "init -q -b main");
  const std::string long_name = "deep/" + std::string(200, 'x') + "/" + std::string(200, 'y');
  for (const std::string& file : std::vector<std::string>{"a.txt", "B.md", "deep/er/f.c", "deep/est", "deep-er", long_name}) {
    write_file(top / file, "x\n");
  }
  git(top, "add .");
  git(top, "update-index --skip-worktree deep/est");  // an entry of extended flags: version 3
  for (const char* version : {"3", "4", "2"}) {
    if (std::string(version) == "2") git(top, "update-index --no-skip-worktree deep/est");
    git(top, std::string("update-index --index-version ") + version);
    ASSERT_EQ(read_file(top / ".git/index").substr(4, 4), std::string(3, '\0') + static_cast<char>(version[0] - '0'));
    const GitIndexPaths index(read_file(top / ".git/index"), 20);
    ASSERT_TRUE(index.known()) << version;
    const std::string listed = git_output(top, "ls-files");
    for (const std::string& path : std::vector<std::string>{"a.txt", "b.md", "B.MD", "deep", "deep/er", "deep/er/f.c",
                                                            "deep/est", "deep-er", long_name,
                                                            "deep/" + std::string(200, 'x')}) {
      EXPECT_TRUE(index.lists_at_or_below(path)) << path.substr(0, 40) << " (version " << version << ")";
    }
    for (const char* path : {"a", "a.tx", "deep/e", "deep/er/f", "dee", "deep-e", "c"}) {
      EXPECT_FALSE(index.lists_at_or_below(path)) << path << " (version " << version << ")";
      std::string line = "\n";
      line.append(path).push_back('\n');
      EXPECT_EQ(("\n" + listed).find(line), std::string::npos) << path;
    }
  }
  // Bytes that are no index, or cut short, are not taken for one with fewer entries.
  const std::string bytes = read_file(top / ".git/index");
  EXPECT_FALSE(GitIndexPaths(bytes.substr(0, bytes.size() / 2), 20).known());
  EXPECT_FALSE(GitIndexPaths("DIRC", 20).known());
  EXPECT_FALSE(GitIndexPaths(std::string(100, 'x'), 20).known());
  EXPECT_TRUE(GitIndexPaths().known());
  EXPECT_FALSE(GitIndexPaths().lists_at_or_below("a.txt"));
}

TEST(GitRepository, PackedRefsAreSearchedAsGitSearchesThem) {
  if (const auto why = needs_git_reading(); !why.empty()) GTEST_SKIP() << why;
  // Each text is put in place as packed-refs, and git says which names it finds: with the
  // header's "sorted" git searches the lines as they are, so an out-of-order file hides some.
  tolvo::test::TempDir tmp;
  const fs::path top = tmp / "repo";
  fs::create_directories(top);
  git(top, "init -q -b main");
  git(top, "commit -q --allow-empty -m one");
  const std::string h = trimmed(git_output(top, "rev-parse HEAD"));
  fs::remove(top / ".git/refs/heads/main");
  auto line = [&](const std::string& name) { return h + " refs/heads/" + name + "\n"; };
  const std::string peeled = "^" + h + "\n";
  std::vector<std::string> texts = {
      "# pack-refs with: peeled fully-peeled sorted \n" + line("a") + line("b") + peeled + line("main") + line("z"),
      "# pack-refs with: peeled \n" + line("z") + line("main") + line("b") + peeled + line("a"),
      line("main") + line("a"),
      "# pack-refs with: peeled fully-peeled sorted \n" + line("z") + line("main") + line("b") + line("a") + line("c") +
          line("y") + line("d"),
      "# pack-refs with: sorted \n" + line("a") + "x refs/heads/b\n" + line("main"),
      "# pack-refs with: sorted \n" + line("a") + line("main").substr(0, 60),
      "# something else\n" + line("a") + line("main"),
      "# pack-refs with: sorted \n" + line("a") + "deadbeef" + std::string(32, 'g') + " refs/heads/main\n",
  };
  // Larger files, searched a block at a time: in order, and with one line out of its place.
  std::string many, misplaced;
  for (int i = 0; i < 3000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "n%05d", i * 2);
    many += line(name);
    if (i == 1000) misplaced += line("n99999");
    misplaced += line(name);
  }
  texts.push_back("# pack-refs with: peeled fully-peeled sorted \n" + line("a") + many + line("main") + line("z"));
  texts.push_back("# pack-refs with: peeled fully-peeled sorted \n" + line("a") + misplaced + line("main"));
  texts.push_back("# pack-refs with: peeled \n" + misplaced + line("main") + line("a"));
  for (std::size_t t = 0; t < texts.size(); ++t) {
    write_file(top / ".git/packed-refs", texts[t]);
    const PackedRefs packed(texts[t], 40);
    for (const char* name : {"a", "b", "c", "d", "main", "y", "z", "none", "n00000", "n02000", "n02001", "n05998",
                             "n99999"}) {
      const std::string full = std::string("refs/heads/") + name;
      const bool found = git_resolves(top, full);
      EXPECT_EQ(packed.resolves(full), found) << "text " << t << ", " << name;
      // The same, searched in the file by the repository's reading.
      EXPECT_EQ(GitRepository(top).checkout_switches(full, top), found) << "text " << t << ", " << name << " (file)";
    }
  }
  // A line longer than any git writes is not walked over: no ref there is vouched for, and a
  // stash may be kept.
  const PackedRefs overlong("# pack-refs with: sorted \n" + line("a") + h + " refs/heads/b" +
                                std::string(300 * 1024, 'b') + "\n" + line("main") + line("z"),
                            40);
  EXPECT_FALSE(overlong.resolves("refs/heads/main"));
  EXPECT_TRUE(overlong.holds("refs/stash"));
  EXPECT_FALSE(overlong.known());
  // Past its bound packed-refs is not read: its refs are not vouched for and a stash may be kept.
  std::string huge = "# pack-refs with: peeled fully-peeled sorted \n" + line("main");
  huge.append(33 * 1024 * 1024, '\n');
  write_file(top / ".git/packed-refs", huge);
  EXPECT_FALSE(GitRepository(top).checkout_switches("main", top));
  EXPECT_TRUE(GitRepository(top).has_stash());
}

TEST(GitRepository, AConfigurationIsReadAsGitReadsIt) {
  if (const auto why = needs_git_reading(); !why.empty()) GTEST_SKIP() << why;
  tolvo::test::TempDir tmp;
  const std::vector<std::string> texts = {
      "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = /x\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n",
      "[a]\n\tk = v  x ; comment\n\tflag\n[b \"Sub.X\"]\n\tK2 = \"q;#\" \\t y\n[c.D]\n e = 1\n",
      "\xef\xbb\xbf[a] k = v\r\n[b]k=\"two\\\n lines\"\n",
      "[a]\nk = v\\q\n",
      "[a]\nk = \"unterminated\n",
      "[a \"sub\"x]\nk = v\n",
      "[a]\nk ; = v\n",
      "[]\nk = v\n",
      "[a]\n1k = v\n",
      "[a]\nk=\n[a \"x\\\"y\\\\z\"]\nk = \\\"q\\\"\n",
      "\xef\xbb[a]\nk = v\n",
      "# only a comment\n",
      "",
  };
  for (std::size_t t = 0; t < texts.size(); ++t) {
    write_file(tmp / "c", texts[t]);
    const std::string line = "git config -z -f " + quoted((tmp / "c").string()) + " --list 2>/dev/null";
    const auto [listed, status] = tolvo::test::command_output(line);
    const auto entries = parse_git_config(texts[t]);
    ASSERT_EQ(entries.has_value(), status == 0) << "text " << t;
    if (!entries) continue;
    std::string ours;
    for (const auto& e : *entries) {
      ours += e.section + "." + (e.subsection ? *e.subsection + "." : "") + e.key;
      if (e.value) ours += "\n" + *e.value;
      ours.push_back('\0');
    }
    EXPECT_EQ(ours, listed) << "text " << t;
  }
  // What this reading leaves alone even where git reads it: a key before any section, an empty
  // subsection in the old form, a NUL byte, a text past the bound.
  EXPECT_FALSE(parse_git_config("k = v\n[a]\n"));
  EXPECT_FALSE(parse_git_config("[a.]\nk = v\n"));
  EXPECT_FALSE(parse_git_config(std::string("[a]\nk = v\0w\n", 12)));
  EXPECT_FALSE(parse_git_config("[a]\n" + std::string(kMaxGitConfigBytes, ';')));
  EXPECT_TRUE(includes_other_files(*parse_git_config("[include]\n\tpath = x\n")));
  EXPECT_TRUE(includes_other_files(*parse_git_config("[includeIf \"gitdir:/x/\"]\n\tpath = x\n")));
  EXPECT_FALSE(includes_other_files(*parse_git_config("[include]\n\tother = x\n")));
  struct Bool {
    std::optional<std::string> value;
    std::optional<bool> is;
  };
  const Bool bools[] = {{std::nullopt, true}, {"", false}, {"YES", true}, {"off", false}, {"2", true},
                        {"-0", false},        {"1k", std::nullopt}, {"maybe", std::nullopt}};
  for (const auto& b : bools) EXPECT_EQ(git_config_bool(b.value), b.is) << b.value.value_or("(none)");
}

TEST(GitRepository, AGitFolderCountsOnlyWhereGitTakesOne) {
  if (const auto why = needs_git_reading(); !why.empty()) GTEST_SKIP() << why;
  // git's own "rev-parse --absolute-git-dir" from each folder is the oracle.
  tolvo::test::TempDir tmp;
  const fs::path top = tmp / "repo";
  fs::create_directories(top / "sub");
  git(top, "init -q -b main");
  git(top, "commit -q --allow-empty -m one");
  auto git_dir_of = [&](const fs::path& folder) { return trimmed(git_output(folder, "rev-parse --absolute-git-dir")); };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // given the folder to make
  };
  const Case cases[] = {
      {"a .git folder with no objects", [](const fs::path& d) {
         write_file(d / ".git/HEAD", "ref: refs/heads/main\n");
         fs::create_directories(d / ".git/refs");
       }},
      {"a .git folder whose HEAD is no ref", [](const fs::path& d) {
         write_file(d / ".git/HEAD", "nonsense\n");
         fs::create_directories(d / ".git/refs");
         fs::create_directories(d / ".git/objects");
       }},
      {"a complete .git folder", [](const fs::path& d) {
         write_file(d / ".git/HEAD", "ref: refs/heads/main\n");
         fs::create_directories(d / ".git/refs");
         fs::create_directories(d / ".git/objects");
       }},
      {"a .git folder whose HEAD runs on past what git reads", [](const fs::path& d) {
         write_file(d / ".git/HEAD", "ref: refs/heads/main" + std::string(8000, ' ') + "\n");
         fs::create_directories(d / ".git/refs");
         fs::create_directories(d / ".git/objects");
       }},
      {"a bare repository", [](const fs::path& d) {
         write_file(d / "HEAD", "ref: refs/heads/main\n");
         fs::create_directories(d / "refs");
         fs::create_directories(d / "objects");
       }},
      {"a .git file naming the repository", [&](const fs::path& d) { write_file(d / ".git", "gitdir: ../../.git\n"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path d = top / "sub" / std::to_string(n++);
    fs::create_directories(d / "below");
    c.make(d);
    const GitLocation where = locate_git_repository(d / "below");
    ASSERT_TRUE(where.known) << c.what;
    EXPECT_EQ(where.git_dir.string(), git_dir_of(d / "below")) << c.what;
  }
  // A .git file that names no repository: git refuses it rather than looking further up.
  const fs::path bad = top / "sub/bad";
  write_file(bad / ".git", "gitdir: /nowhere\n");
  EXPECT_TRUE(git_dir_of(bad).empty());
  EXPECT_FALSE(locate_git_repository(bad).known);
  // Every spelling of a folder in the repository finds the one git folder.
  fs::create_symlink(top, tmp / "link");
  for (const fs::path& spelling : {top / ".", top / "./", top / "sub/..", tmp / "link", tmp / "link/sub/."}) {
    EXPECT_EQ(locate_git_repository(spelling).git_dir, top / ".git") << spelling;
  }
  // A folder that is not absolute is never looked up from the host's own.
  EXPECT_FALSE(locate_git_repository("repo").known);
  EXPECT_FALSE(GitRepository(fs::path("repo")).checkout_switches("main", "repo"));
}

TEST(GitRepository, ALinkedWorkTreeReadsTheSharedRefs) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  Repository r;
  const fs::path linked = r.tmp / "linked";
  git(r.top, "worktree add -q -b elsewhere '" + linked.string() + "'");
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  GitRepository repository(linked);
  EXPECT_TRUE(repository.checkout_switches("topic", linked));
  EXPECT_TRUE(repository.checkout_switches("elsewhere", linked));
  EXPECT_TRUE(repository.checkout_switches("HEAD", linked));
  EXPECT_TRUE(repository.checkout_switches("HEAD~1", linked));
  EXPECT_FALSE(repository.checkout_switches("HEAD~1/..", linked));
  EXPECT_FALSE(repository.has_stash());
  EXPECT_NE(locate_git_repository(linked).git_dir, locate_git_repository(r.top).git_dir);
  EXPECT_EQ(locate_git_repository(linked).common_dir, locate_git_repository(r.top).git_dir);
  tolvo::test::TempDir scratch;
  scratch.write("linked-stash.txt", "x\n");
  fs::copy_file(scratch / "linked-stash.txt", linked / "untracked.txt");
  git(linked, "stash push -q -u");
  EXPECT_TRUE(GitRepository(linked).has_stash());
  EXPECT_TRUE(GitRepository(r.top).has_stash()) << "the stash is shared";
}

TEST(GitRepository, AStashIsSeenHoweverItsRefIsKept) {
  if (const auto why = needs_git(); !why.empty()) GTEST_SKIP() << why;
  Repository r;
  EXPECT_FALSE(GitRepository(r.top).has_stash());
  r.tmp.write("repo/untracked.txt", "SECRET\n");
  git(r.top, "stash push -q -u");
  EXPECT_TRUE(GitRepository(r.top).has_stash());
  git(r.top, "pack-refs --all --prune");
  fs::remove_all(r.top / ".git/logs");
  EXPECT_TRUE(GitRepository(r.top).has_stash()) << "packed, with no reflog";
  tolvo::test::TempDir outside;
  if (trimmed(git_output(outside.path(), "rev-parse --git-dir")).empty()) {
    EXPECT_FALSE(GitRepository(outside.path()).has_stash()) << "no repository";
  }
  // Refs in a form this reading does not know: a stash may be there, and no word is vouched for.
  Repository unknown;
  fs::create_directory(unknown.top / ".git/reftable");
  EXPECT_TRUE(GitRepository(unknown.top).has_stash());
  EXPECT_FALSE(GitRepository(unknown.top).checkout_switches("topic", unknown.top));
  EXPECT_FALSE(GitRepository(unknown.top).checkout_switches("-", unknown.top));
  Repository extension;
  git(extension.top, "config core.repositoryformatversion 1");
  git(extension.top, "config extensions.refstorage reftable");
  EXPECT_TRUE(GitRepository(extension.top).has_stash());
  EXPECT_FALSE(GitRepository(extension.top).checkout_switches("topic", extension.top));
  EXPECT_TRUE(GitRepository::unknown().has_stash());
  EXPECT_FALSE(GitRepository::unknown().checkout_switches("main", unknown.top));
}

TEST(GitRepository, RevisionsThatReachTheStashOrMayNameAHash) {
  struct Case {
    std::string revision;
    bool stash, hash;
  };
  const Case cases[] = {
      {"stash", true, false},          {"stash^3", true, false},        {"stash@{2}^3:x", true, false},
      {"refs/stash~1", true, false},   {"STASH", true, false},          {"HEAD..stash^3", true, false},
      {"^stash", true, false},         {"main...stash", true, false},   {":/untracked files", true, false},
      {"a1b2", false, true},           {"A1B2C3D^3", false, true},      {"HEAD..a1b2c3d", false, true},
      {"v1.0-3-ga1b2c3d", false, true}, {std::string(40, 'f'), false, true},
      {"stash/x.txt", false, false},   {"mystash", false, false},       {"HEAD:stash", false, false},
      {"main", false, false},          {"abc", false, false},           {"cafe-gx", false, false},
      {":README.md", false, false},    {"deadbeefz", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reaches_stash(c.revision), c.stash) << c.revision;
    EXPECT_EQ(may_name_object(c.revision), c.hash) << c.revision;
  }
}
