/*
 * Runs walk() over small trees built on disk and compares the entries it hands to its consumer, in
 * order, with the expected lists. The cases cover which ignore files count and which of them wins,
 * hidden entries, links, skipping, stopping and cancelling, and then that neither the number of
 * threads nor the depth of the tree changes the result. The WalkTree fixture gives each test a
 * fresh temporary folder and its own HOME; a test fills tree_ through file() and mostly reads it
 * back through files().
 */
#include "base/walk.hpp"

#include "base/glob.hpp"
#include "base/runtime.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace tolvo::base;
namespace fs = std::filesystem;

namespace {

class WalkTree : public ::testing::Test {
 protected:
  // Leaves tree_ uncreated: the first file() or create_directories() below it makes it. home_ lies
  // beside tree_, not in it, so its files do not turn up in a walk of the tree.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tolvo-walk-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so the template must be a writable
    // string and root_ can be set only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Keep the user's own global excludes out of these cases.
    home_ = root_ / "home";
    fs::create_directories(home_);
    // Copied before setenv replaces the value, since the pointer from getenv need not outlive that
    // call.
    if (const char* h = ::getenv("HOME")) old_home_ = h;
    if (const char* x = ::getenv("XDG_CONFIG_HOME")) old_xdg_ = x;
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
    tree_ = root_ / "tree";
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    if (old_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  // Makes missing parent folders and replaces a file that exists. The temporary stream closes at
  // the end of its statement, so the text is on disk before a walk starts.
  void file(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // The entries other than folders, relative to the root, in walk order.
  std::vector<std::string> files(const fs::path& root, WalkOptions opts = {}, unsigned threads = 1) {
    WalkVisit visit;
    visit.dir = [](const WalkEntry&) { return WalkAction::Continue; };
    visit.file = [](const WalkEntry& e, OrderedEmitter& out) { out.output(std::string(e.rel)); };
    std::vector<std::string> out;
    // The consumer returns true throughout, so the walk runs to its end; a false result would mean
    // it was cancelled.
    EXPECT_TRUE(walk(root.string(), opts, visit, [&](std::string& rel) {
      out.push_back(rel);
      return true;
    }, threads));
    return out;
  }

  // Runs fn on a thread whose stack holds only `bytes`.
  static void on_small_stack(std::size_t bytes, std::function<void()> fn) {
    pthread_attr_t attr;
    ASSERT_EQ(::pthread_attr_init(&attr), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto body = [](void* arg) -> void* {
      (*static_cast<std::function<void()>*>(arg))();
      return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attr, body, &fn), 0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attr);
  }

  fs::path root_, home_, tree_;
  // Empty means the variable was not set, so TearDown unsets it again instead of leaving an empty
  // value.
  std::optional<std::string> old_home_, old_xdg_;
};

}  // namespace

TEST_F(WalkTree, DotIgnoreAppliesWithoutGitButGitignoreNeedsARepository) {
  file(tree_ / ".gitignore", "*.log\n");
  file(tree_ / ".ignore", "*.tmp\n");
  file(tree_ / "a.log");
  file(tree_ / "b.tmp");
  file(tree_ / "c.txt");
  EXPECT_EQ(files(tree_), (std::vector<std::string>{".gitignore", ".ignore", "a.log", "c.txt"}));
  // An empty .git folder is enough to make the tree a repository: *.log now applies and a.log
  // drops out. The folder holds no files, so it adds nothing to the list.
  fs::create_directories(tree_ / ".git");
  EXPECT_EQ(files(tree_), (std::vector<std::string>{".gitignore", ".ignore", "c.txt"}));
}

TEST_F(WalkTree, DotIgnoreWinsOverGitignoreAtAnyDepth) {
  fs::create_directories(tree_ / ".git");
  // The exception sits one level above the *.log rule it overrides, so the kind of ignore file
  // decides here before the depth does.
  file(tree_ / ".ignore", "!keep.log\n");
  file(tree_ / "sub" / ".gitignore", "*.log\n");
  file(tree_ / "sub" / "keep.log");
  file(tree_ / "sub" / "drop.log");
  auto got = files(tree_);
  EXPECT_EQ(got, (std::vector<std::string>{".ignore", "sub/.gitignore", "sub/keep.log"}));
}

TEST_F(WalkTree, ParentIgnoreFilesCountUpToTheRepositoryRoot) {
  // outer/.gitignore lies above the repository and must not count; repo/.gitignore does.
  fs::path outer = tree_;
  fs::path repo = outer / "repo";
  fs::create_directories(repo / ".git");
  file(outer / ".gitignore", "*.md\n");
  // sub/gen/ is written relative to repo, while the walk below starts in repo/sub. It still has to
  // hide gen, so a parent's rules are matched from the parent's own folder.
  file(repo / ".gitignore", "*.log\nsub/gen/\n");
  file(repo / ".ignore", "*.tmp\n");
  file(repo / "sub" / "a.log");
  file(repo / "sub" / "b.md");
  file(repo / "sub" / "c.tmp");
  file(repo / "sub" / "gen" / "x.txt");
  file(repo / "sub" / "d.txt");
  EXPECT_EQ(files(repo / "sub"), (std::vector<std::string>{"b.md", "d.txt"}));
  WalkOptions no_parents;
  no_parents.parents = false;
  EXPECT_EQ(files(repo / "sub", no_parents),
            (std::vector<std::string>{"a.log", "b.md", "c.tmp", "d.txt", "gen/x.txt"}));
}

TEST_F(WalkTree, GlobalExcludesApplyInsideRepositoriesOnly) {
  file(home_ / "xdg" / "git" / "ignore", "*.bak\n");
  file(tree_ / "a.bak");
  file(tree_ / "b.txt");
  WalkOptions user;
  // SetUp points XDG_CONFIG_HOME at this same folder, so the last check, without the option, would
  // lose a.bak if the walk read the environment.
  user.user.xdg_config_home = home_ / "xdg";
  EXPECT_EQ(files(tree_, user), (std::vector<std::string>{"a.bak", "b.txt"}));
  fs::create_directories(tree_ / ".git");
  EXPECT_EQ(files(tree_, user), (std::vector<std::string>{"b.txt"}));
  // Found through the options only, never through the process's environment.
  EXPECT_EQ(files(tree_), (std::vector<std::string>{"a.bak", "b.txt"}));
}

TEST_F(WalkTree, HiddenLinksSkipStopAndFileRoots) {
  file(tree_ / ".hidden" / "h.txt");
  file(tree_ / "dir" / "in.txt");
  file(tree_ / "z.txt");
  fs::create_directory_symlink(tree_ / "dir", tree_ / "link");
  std::vector<std::string> dirs;
  WalkVisit visit;
  visit.dir = [&](const WalkEntry& e) {
    dirs.emplace_back(e.rel);
    return e.rel == "dir" ? WalkAction::Skip : WalkAction::Continue;
  };
  visit.file = [&](const WalkEntry& e, OrderedEmitter& out) {
    EXPECT_EQ(e.path, (tree_ / std::string(e.rel)).string());
    out.output(std::string(e.rel) + (e.type == DirEntryType::Symlink ? "@" : ""));
  };
  std::vector<std::string> seen;
  EXPECT_TRUE(walk(tree_.string(), {}, visit, [&](std::string& rel) {
    seen.push_back(rel);
    return true;
  }, 1));
  // The root itself is not passed to visit.dir, and neither is the link to a folder: it goes to
  // visit.file as a Symlink and is not followed. Skipping dir keeps in.txt out of the list below.
  EXPECT_EQ(dirs, (std::vector<std::string>{".hidden", "dir"}));
  EXPECT_EQ(seen, (std::vector<std::string>{".hidden/h.txt", "link@", "z.txt"}));

  WalkOptions no_hidden;
  no_hidden.hidden = false;
  EXPECT_EQ(files(tree_, no_hidden), (std::vector<std::string>{"dir/in.txt", "link", "z.txt"}));

  // A consumer that stops gets nothing more, and the walk does not count as cancelled.
  int count = 0;
  // The second entry makes the consumer return false; a third, z.txt, is still waiting, so a count
  // of 2 shows that it was not delivered.
  EXPECT_TRUE(walk(tree_.string(), {}, visit, [&](std::string&) { return ++count < 2; }, 1));
  EXPECT_EQ(count, 2);

  CancellationToken cancelled;
  cancelled.cancel();
  WalkOptions with_cancel;
  with_cancel.cancel = &cancelled;
  EXPECT_FALSE(walk(tree_.string(), with_cancel, visit, [](std::string&) { return true; }, 1));

  std::vector<std::string> single;
  // Collects in the visitor instead of the consumer, as nothing is output here. A root that is a
  // file is visited once, under its own path.
  visit.file = [&](const WalkEntry& e, OrderedEmitter&) {
    single.emplace_back(e.path);
    EXPECT_EQ(e.type, DirEntryType::File);
  };
  EXPECT_TRUE(walk((tree_ / "z.txt").string(), {}, visit, [](std::string&) { return true; }, 1));
  EXPECT_EQ(single, (std::vector<std::string>{(tree_ / "z.txt").string()}));
  // A missing root is no error: files() also expects walk() to return true.
  EXPECT_TRUE(files(tree_ / "missing").empty());
}

// Any number of threads gives exactly the one-thread walk's entries, in its order, also when
// the consumer stops early, for a tree with ignore files at every level, a repository inside
// and a folder of many files.
TEST_F(WalkTree, ThreadCountChangesNothingInTheOrder) {
  Runtime rt(2, 8);  // helpers come from its blocking pool
  file(tree_ / ".gitignore", "*.log\n/build/\n!keep.log\n");
  file(tree_ / ".ignore", "skip_*/\n");
  fs::create_directories(tree_ / ".git");
  // A fixed seed makes the shuffled tree the same on every run, so a failure can be repeated.
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const char* names[] = {"a.rs", "b.log", "keep.log", "c.txt", ".hidden", "z.md"};
  for (int i = 0; i < 120; ++i) {
    std::string dir;
    int depth = static_cast<int>(next() % 5);
    for (int d = 0; d < depth; ++d) {
      const char* folders[] = {"src", "build", "skip_me", "lib", ".cfg", "deep"};
      dir += std::string(folders[next() % 6]) + "/";
    }
    file(tree_ / (dir + names[next() % 6]));
    if (next() % 9 == 0) file(tree_ / (dir + ".gitignore"), "c.txt\n");
  }
  // Starting at 1000 keeps every number at four digits, so byte order and numeric order agree.
  for (int i = 0; i < 300; ++i) file(tree_ / "many" / std::string("f").append(std::to_string(1000 + i)).append(".txt"));

  const std::vector<std::string> one = files(tree_);
  ASSERT_GT(one.size(), 300u);
  ASSERT_TRUE(std::is_sorted(one.begin(), one.end())) << "depth first, names in byte order";
  WalkVisit visit;
  visit.dir = [](const WalkEntry&) { return WalkAction::Continue; };
  visit.file = [](const WalkEntry& e, OrderedEmitter& out) { out.output(std::string(e.rel)); };
  for (unsigned threads : {2u, 8u}) {
    EXPECT_EQ(files(tree_, {}, threads), one) << threads << " threads";

    std::vector<std::string> first;
    walk(tree_.string(), {}, visit, [&](std::string& rel) {
      first.push_back(rel);
      // The 50th entry is stored before the consumer returns false, so exactly 50 are expected;
      // one delivered too many would break the comparison.
      return first.size() < 50;
    }, threads);
    EXPECT_EQ(first, std::vector<std::string>(one.begin(), one.begin() + 50)) << threads << " threads";
  }
}

// A folder nested hundreds deep costs heap, not stack: a tree from outside cannot exhaust the
// thread that walks it, on one thread or several. (Sanitizers make every frame larger.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSmallStack = 512 * 1024;
#else
// For the 400 levels below this leaves about 163 bytes a level (65536 / 400), too little for a
// walk that recursed once per folder.
constexpr std::size_t kSmallStack = 64 * 1024;
#endif

TEST_F(WalkTree, DeepNestingNeedsNoDeepStack) {
  fs::path deep = tree_;
  for (int i = 0; i < 400; ++i) deep /= "d";
  file(deep / "leaf.rs");
  file(deep / "more.rs");
  const std::string rel = (deep / "leaf.rs").string().substr(tree_.string().size() + 1);
  const std::string more = (deep / "more.rs").string().substr(tree_.string().size() + 1);
  Runtime rt(2, 4);
  for (unsigned threads : {1u, 4u}) {
    std::vector<std::string> walked, globbed;
    // Only the calling thread gets the small stack; the runtime's helpers run on their own.
    on_small_stack(kSmallStack, [&] {
      walked = files(tree_, {}, threads);
      GlobOptions options;
      options.threads = threads;
      glob_expand(GlobPattern::compile(tree_.string() + "/**/*.rs"), options, [&](const GlobMatch& m) {
        globbed.emplace_back(m.path.substr(tree_.string().size() + 1));
        // After the first match the size is 1, so this returns false and more.rs must not arrive.
        return globbed.size() < 1;  // down there, stopping still ends it
      });
    });
    EXPECT_EQ(walked, (std::vector<std::string>{rel, more})) << threads << " threads";
    EXPECT_EQ(globbed, std::vector<std::string>{rel}) << threads << " threads";
  }
}
