// What git resolves a command's words to, read from the repository's files: real repositories
// made by git, whose own answers ("git rev-parse") are the oracle.

#include "tools/shell/git_repository.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

void git(const fs::path& dir, const std::string& args) {
  const std::string line =
      "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) throw std::runtime_error("git failed: " + args);
}

// Whether git itself resolves the word to a commit.
bool git_resolves(const fs::path& dir, const std::string& word) {
  const std::string line = "git -C '" + dir.string() + "' rev-parse -q --verify '" + word + "^{commit}' >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

std::string git_output(const fs::path& dir, const std::string& args) {
  const std::string line = "git -C '" + dir.string() + "' " + args;
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    ::pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A repository with a commit on "main", a branch, a tag, two remotes' branches (one of a name
// both have) and a linked work tree.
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
    git(top, "update-ref refs/remotes/origin/only-origin HEAD");
    git(top, "update-ref refs/remotes/origin/both HEAD");
    git(top, "update-ref refs/remotes/fork/both HEAD");
    git(top, "switch -q topic");
    git(top, "switch -q main");
  }
};

}  // namespace

TEST(GitRepository, AWordIsABranchOnlyWhereARefNamesIt) {
  Repository r;
  struct Case {
    const char* word;
    bool ref;
  };
  const Case cases[] = {
      {"main", true}, {"topic", true}, {"feature/x", true}, {"v1", true}, {"HEAD", true}, {"@", true},
      {"main~1", true}, {"topic^", true}, {"v1^{commit}", true}, {"main@{0}", true}, {"-", true}, {"@{-1}", true},
      {"origin/both", true}, {"refs/heads/main", true}, {"heads/main", true},
      // git makes a branch of the one remote's branch of that name; of two, of none.
      {"only-origin", true}, {"both", false},
      {"a.txt", false}, {"nowhere", false}, {"feature", false}, {"main/..", false}, {"../main", false},
      {".git/HEAD", false}, {"main.lock", false}, {"ma in", false}, {"", false}, {"refs/heads", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GitRepository(r.top).names_ref(c.word), c.ref) << c.word;
    EXPECT_EQ(GitRepository(r.top / "sub/deeper").names_ref(c.word), c.ref) << c.word << " (from a folder below)";
  }
  // Where git resolves the word itself (the dwimmed remote branch aside), it agrees.
  for (const char* word : {"main", "topic", "v1", "main~1", "origin/both", "heads/main", "nowhere", "a.txt"}) {
    EXPECT_EQ(GitRepository(r.top).names_ref(word), git_resolves(r.top, word)) << word;
  }
  // Packed refs read the same.
  git(r.top, "pack-refs --all --prune");
  ASSERT_FALSE(fs::exists(r.top / ".git/refs/heads/topic"));
  for (const char* word : {"topic", "v1", "feature/x", "origin/both", "only-origin"}) {
    EXPECT_TRUE(GitRepository(r.top).names_ref(word)) << word << " (packed)";
  }
  EXPECT_FALSE(GitRepository(r.top).names_ref("both"));
  // A remote with loose refs beside its packed ones.
  git(r.top, "update-ref refs/remotes/origin/loose HEAD");
  EXPECT_TRUE(GitRepository(r.top).names_ref("only-origin"));
  EXPECT_TRUE(GitRepository(r.top).names_ref("loose"));
  EXPECT_FALSE(GitRepository(r.top).names_ref("both"));
  // Outside any repository nothing is a ref.
  EXPECT_FALSE(GitRepository(r.tmp.path()).names_ref("main"));
  // A line of thousands of checkouts is not looked up word by word for ever: past the bound no
  // word is a branch, and the checkout asks.
  GitRepository bounded(r.top);
  int refs = 0;
  for (int i = 0; i < 1000; ++i) refs += bounded.names_ref("topic");
  EXPECT_GE(refs, 8);
  EXPECT_LT(refs, 1000);
  EXPECT_FALSE(bounded.names_ref("topic"));
}

TEST(GitRepository, AHashNamesAnObjectLooseOrPacked) {
  Repository r;
  const std::string head = git_output(r.top, "rev-parse HEAD");
  ASSERT_EQ(head.size(), 40u);
  std::string upper = head.substr(0, 10);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto expect = [&](const char* how) {
    for (const std::string& word : {head, head.substr(0, 7), head.substr(0, 4), head.substr(0, 11) + "~1", upper}) {
      EXPECT_TRUE(GitRepository(r.top).names_object(word)) << word << " " << how;
    }
    // A prefix of the same length that names nothing: the last digit changed.
    std::string other = head.substr(0, 9);
    other.back() = other.back() == '0' ? '1' : '0';
    if (!git_resolves(r.top, other)) {
      EXPECT_FALSE(GitRepository(r.top).names_object(other)) << other << " " << how;
    }
    for (const char* word : {"abc", "main", "zzzz", "a.txt"}) {
      EXPECT_FALSE(GitRepository(r.top).names_object(word)) << word << " " << how;
    }
  };
  expect("(loose)");
  git(r.top, "gc -q --prune=now");
  ASSERT_FALSE(fs::exists(r.top / ".git/objects" / head.substr(0, 2) / head.substr(2)));
  expect("(packed)");
}

TEST(GitRepository, ALinkedWorkTreeReadsTheSharedRefs) {
  Repository r;
  const fs::path linked = r.tmp / "linked";
  git(r.top, "worktree add -q -b elsewhere '" + linked.string() + "'");
  ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
  GitRepository repository(linked);
  EXPECT_TRUE(repository.names_ref("topic"));
  EXPECT_TRUE(repository.names_ref("elsewhere"));
  EXPECT_TRUE(repository.names_ref("HEAD"));
  EXPECT_FALSE(repository.has_stash());
  tolvo::test::TempDir scratch;
  scratch.write("linked-stash.txt", "x\n");
  fs::copy_file(scratch / "linked-stash.txt", linked / "untracked.txt");
  git(linked, "stash push -q -u");
  EXPECT_TRUE(GitRepository(linked).has_stash());
  EXPECT_TRUE(GitRepository(r.top).has_stash()) << "the stash is shared";
}

TEST(GitRepository, AStashIsSeenHoweverItsRefIsKept) {
  Repository r;
  EXPECT_FALSE(GitRepository(r.top).has_stash());
  r.tmp.write("repo/untracked.txt", "SECRET\n");
  git(r.top, "stash push -q -u");
  EXPECT_TRUE(GitRepository(r.top).has_stash());
  git(r.top, "pack-refs --all --prune");
  fs::remove_all(r.top / ".git/logs");
  EXPECT_TRUE(GitRepository(r.top).has_stash()) << "packed, with no reflog";
  EXPECT_FALSE(GitRepository(r.tmp.path()).has_stash()) << "no repository";
  // Refs in a form this reading does not know: a stash may be there, and no word is a branch.
  Repository unknown;
  fs::create_directory(unknown.top / ".git/reftable");
  EXPECT_TRUE(GitRepository(unknown.top).has_stash());
  EXPECT_FALSE(GitRepository(unknown.top).names_ref("topic"));
  EXPECT_TRUE(GitRepository(unknown.top).names_ref("-"));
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
