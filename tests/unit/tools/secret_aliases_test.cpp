// The home folder's aliases as the tools ask for them: one walk reused while every folder it read
// is unchanged, and a change of any of them (a link added deep in a secret folder, a link changed
// in place, a folder replaced, a folder on a link's way replaced) seen at the next call, which
// walks that folder alone again; calls that come while the walk runs share it.

#include "tools/secret_aliases.hpp"

#include "tools/home_walk.hpp"

#include "support/long_chain.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace tolvo::tools;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& path) { std::ofstream(path) << ""; }

// Waits until the file system stamps a change later than any made so far in `dir`: a change
// the test makes next cannot share a clock tick with the fixture's.
void next_tick(const fs::path& dir) {
  const fs::path probe = dir / ".tick";
  auto stamp = [&] {
    fs::remove(probe);
    touch(probe);
    struct stat st;
    ::lstat(dir.c_str(), &st);
#if defined(__APPLE__)
    return st.st_ctimespec;
#else
    return st.st_ctim;
#endif
  };
  const auto first = stamp();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto now = stamp();
    if (now.tv_sec != first.tv_sec || now.tv_nsec != first.tv_nsec) break;
  }
  fs::remove(probe);
}

// A link target that takes 1,601 components to walk, all in the folder "a" beside it.
std::string long_target() {
  std::string target;
  for (int i = 0; i < 800; ++i) target += "a/../";
  return target + "a";
}

// Checks the first bound the walk met and its words, the folder named by its path.
void expect_gap(const SecretAliases& aliases, AliasGap::Cause cause, const fs::path& folder, const std::string& words) {
  ASSERT_TRUE(aliases.gap());
  EXPECT_EQ(aliases.gap()->cause, cause);
  EXPECT_EQ(aliases.gap()->text(), std::string("'").append(folder.string()).append("' ").append(words));
}

}  // namespace

TEST(SecretAliasesReused, AChangeOfAnyFolderTheWalkReadIsSeenAtTheNextCall) {
  // A clock an hour ahead takes every folder of the fixture for settled, so the walk is kept;
  // each change then comes in a later clock tick than the fixture's.
  const std::time_t later = std::time(nullptr) + 3600;
  struct Case {
    const char* what;
    std::function<void(const fs::path& home)> before, change;
    const char* key;  // below HOME: known as a secret after the change
    const char* old;  // below HOME: no longer one; "" for none
  };
  const Case cases[] = {
      {"a link added deep in a secret folder",
       [](const fs::path& home) { fs::create_directories(home / ".ssh/a/b/c"); },
       [](const fs::path& home) { fs::create_symlink(home / "stash/key", home / ".ssh/a/b/c/k"); }, "stash/key", ""},
      {"a link changed in place",
       [](const fs::path& home) { fs::create_symlink(home / "stash/old", home / ".ssh/a/k"); },
       [](const fs::path& home) {
         fs::create_symlink(home / "stash/key", home / ".ssh/a/k.new");
         fs::rename(home / ".ssh/a/k.new", home / ".ssh/a/k");
       },
       "stash/key", "stash/old"},
      {"a folder replaced by another",
       [](const fs::path& home) {
         fs::create_directories(home / ".gnupg/sub/plain");
         fs::create_directories(home / "ready");
         fs::create_symlink(home / "stash/key", home / "ready/k");
       },
       [](const fs::path& home) {
         fs::remove_all(home / ".gnupg/sub");
         fs::rename(home / "ready", home / ".gnupg/sub");
       },
       "stash/key", ""},
      {"a folder on a link's way replaced by a link",
       [](const fs::path& home) {
         fs::create_directories(home / "a/keys");
         touch(home / "a/keys/k");
         fs::create_directories(home / "b");
         touch(home / "b/k");
         fs::create_symlink(home / "a/keys/k", home / ".ssh/a/k");
       },
       [](const fs::path& home) {
         fs::remove_all(home / "a/keys");
         fs::create_symlink(home / "b", home / "a/keys");
       },
       "b/k", "a/keys/k"},
      {"a secret folder made a link",
       [](const fs::path& home) { fs::create_directories(home / "dot/aws"); },
       [](const fs::path& home) { fs::create_symlink(home / "dot/aws", home / ".aws"); }, "dot/aws/credentials", ""},
  };
  for (const auto& c : cases) {
    const tolvo::test::TempDir tmp;
    const fs::path home = tmp / "home";
    fs::create_directories(home / ".ssh/a");
    tmp.write("home/stash/key", "SECRET\n");
    tmp.write("home/stash/old", "SECRET\n");
    c.before(home);
    next_tick(home);
    auto known = [&](const char* rel) {
      return SecretAliases::of_home(home.string(), later).covering((home / rel).string()).has_value();
    };
    EXPECT_FALSE(known(c.key)) << c.what << ": before";
    EXPECT_FALSE(known(c.key)) << c.what << ": the walk kept";
    c.change(home);
    EXPECT_TRUE(known(c.key)) << c.what;
    if (*c.old) {
      EXPECT_FALSE(known(c.old)) << c.what;
    }
  }
}

TEST(SecretAliasesReused, AnUnchangedHomeGivesTheKeptWalkAndAChangeANewOne) {
  // The aliases a kept walk gives are the very ones it gave before (their gap lives in them).
  const std::time_t later = std::time(nullptr) + 3600;
  const tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".ssh");
  tmp.write("home/stash/key", "SECRET\n");
  next_tick(home);
  const SecretAliases first = SecretAliases::of_home(home.string(), later);
  const SecretAliases again = SecretAliases::of_home(home.string(), later);
  EXPECT_EQ(&again.gap(), &first.gap()) << "nothing changed: the walk is kept";
  fs::create_symlink(home / "stash/key", home / ".ssh/k");
  const SecretAliases changed = SecretAliases::of_home(home.string(), later);
  EXPECT_NE(&changed.gap(), &first.gap()) << "a change: a new walk";
  EXPECT_TRUE(changed.covering((home / "stash/key").string()));
  EXPECT_EQ(&SecretAliases::of_home(home.string(), later).gap(), &changed.gap()) << "kept in turn";
}

TEST(SecretAliasesReused, AChangeWalksOnlyItsOwnFolderAgain) {
  // A session saved, a link added to ~/.aws: the other folders' parts are taken as they were.
  const std::time_t later = std::time(nullptr) + 3600;
  const tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  for (const char* dir : {".ssh/a", ".aws", ".tolvo/sessions"}) fs::create_directories(home / dir);
  tmp.write("home/stash/key", "SECRET\n");
  next_tick(home);
  const HomeWalk first = walk_home(home.string(), {}, later);
  const Holding unchanged_home = holding(first);
  EXPECT_TRUE(unchanged_home.all());
  tmp.write("home/.tolvo/sessions/s1.json", "{}");
  fs::create_symlink(home / "stash/key", home / ".aws/credentials");
  const Holding held = holding(first);
  ASSERT_TRUE(held.home);
  const HomeWalk second = walk_home(home.string(), {}, later, &first, &held);
  std::size_t walked_again = 0;
  for (std::size_t i = 0; i < second.parts.size(); ++i) {
    EXPECT_EQ(second.parts[i] == first.parts[i], static_cast<bool>(held.parts[i])) << i;
    walked_again += second.parts[i] != first.parts[i];
  }
  EXPECT_EQ(walked_again, 2u) << "the sessions' folder and ~/.aws";
  const SecretAliases::Data data = aliases_of(second);
  EXPECT_TRUE(std::any_of(data.files.begin(), data.files.end(), [&](const auto& file) {
    return file.second == "/.aws/credentials";
  }));
}

TEST(SecretAliasesReused, AWalkThatTakesHomesWayFromOneThatWasNotKeptDoesNotKeepIt) {
  // HOME is a link made just now: the walk does not keep HOME's way. A call that waited for that
  // walk and walks a part of it again (one changed while the walk ran) takes HOME's way as the
  // walk found it, and no more: once HOME leads elsewhere, the next call walks it again.
  const tolvo::test::TempDir tmp;
  for (const char* rel : {"one/.ssh", "two/.ssh"}) fs::create_directories(tmp / rel);
  tmp.write("stash/key", "SECRET\n");
  fs::create_symlink(tmp / "stash/key", tmp / "two/.ssh/k");
  const fs::path home = tmp / "home";
  fs::create_symlink(tmp / "one", home);
  const HomeWalk first = walk_home(home.string(), {}, std::time(nullptr));
  ASSERT_FALSE(first.kept) << "HOME's link is too new to keep";
  Holding waited = holding(first, true);
  ASSERT_TRUE(waited.all());
  waited.parts[0] = false;  // as for a part changed while the walk ran
  const HomeWalk second = walk_home(home.string(), {}, std::time(nullptr), &first, &waited);
  EXPECT_FALSE(second.kept);
  fs::remove(home);
  fs::create_symlink(tmp / "two", home);
  EXPECT_FALSE(holding(second).home) << "HOME now leads elsewhere";
}

TEST(SecretAliasesReused, CallsThatComeWhileTheHomeIsWalkedWaitForThatWalk) {
  // Links whose targets take long to follow make the walk last; on the real clock the fixture is
  // too new for the walk to be kept, so a call that came after it ended would walk on its own.
  // Calls that start together share the one walk instead of each walking the home again.
  const tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".ssh/a");
  for (int i = 0; i < 100; ++i) {
    fs::create_symlink(long_target(), home / ".ssh" / std::string("l").append(std::to_string(i)));
  }
  constexpr int kCalls = 8;
  std::latch start(kCalls);
  std::vector<SecretAliases> got(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = SecretAliases::of_home(home.string());
    });
  }
  for (auto& call : calls) call.join();
  std::set<const void*> walks;
  for (const auto& aliases : got) walks.insert(&aliases.gap());
  EXPECT_LT(walks.size(), static_cast<std::size_t>(kCalls));
}

TEST(SecretAliasesReused, AWalkOfFoldersChangedAsItBeganIsNotKept) {
  // On the real clock the fixture's folders were changed within the last tick the file system
  // can tell apart: the walk is not kept, and a change made at once is seen.
  const tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".ssh");
  tmp.write("home/stash/key", "SECRET\n");
  const auto key = (home / "stash/key").string();
  EXPECT_FALSE(SecretAliases::of_home(home.string()).covering(key));
  fs::create_symlink(home / "stash/key", home / ".ssh/k");
  EXPECT_EQ(SecretAliases::of_home(home.string()).covering(key), std::optional<std::string_view>("/.ssh/"));
}

TEST(SecretAliasesReused, AGapIsKeptWithTheWalkAndLeftWithIt) {
  // Past a bound the walk is kept as it is, the gap with it, until the folder changes.
  const std::time_t later = std::time(nullptr) + 3600;
  const tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::path deep = home / ".gnupg";
  for (std::size_t i = 0; i <= kMaxSecretFolderDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  next_tick(home);
  const auto first = SecretAliases::of_home(home.string(), later);
  ASSERT_TRUE(first.gap());
  EXPECT_EQ(first.gap()->cause, AliasGap::Cause::Depth);
  EXPECT_EQ(SecretAliases::of_home(home.string(), later).gap()->folder, first.gap()->folder);
  fs::remove_all(home / ".gnupg/d");
  EXPECT_TRUE(SecretAliases::of_home(home.string(), later).complete());
}

TEST(SecretAliasesBounds, AHomeReachedThroughMoreLinksThanAreFollowedIsNotVouchedFor) {
  // HOME spelt through thousands of links to "." grows past the walk's bound: none of its secret
  // folders is read, and the question says to give HOME by its real path.
  const tolvo::test::TempDir tmp;
  fs::create_directories(tmp / "home/.ssh");
  fs::create_symlink(".", tmp / "l");
  std::string home = tmp.path().string() + "/";
  for (int i = 0; i < 3000; ++i) home += "l/";
  home += "home";
  const SecretAliases aliases(home);
  ASSERT_TRUE(aliases.gap());
  EXPECT_EQ(aliases.gap()->cause, AliasGap::Cause::HomeLinks);
  EXPECT_EQ(aliases.gap()->text(), "'" + home + "' is reached through more links than are followed, so the secret "
                                   "folders in it were not read; set HOME to its real path");
  EXPECT_TRUE(SecretAliases((tmp / "l/l/home").string()).complete());
}

TEST(SecretAliasesBounds, PlainFilesCountOnlyTowardsTheBoundOnAllEntries) {
  // With small bounds: the folders and links of a secret folder's tree are counted apart from
  // its plain files, whose own bound is far higher; a folder of HOME listed for its links has
  // that bound too. Each gap names the folder of HOME it was met in.
  const AliasBounds small{.depth = 4, .links_and_folders = 4, .entries = 8, .steps = kMaxAliasSteps};
  struct Case {
    const char* what;
    std::function<void(const tolvo::test::TempDir&)> shape;
    std::optional<AliasGap::Cause> gap;
    const char* folder;  // below HOME: the folder the gap names
  };
  auto files = [](const tolvo::test::TempDir& tmp, const std::string& rel, int count) {
    for (int i = 0; i < count; ++i) {
      tmp.write((fs::path("home") / rel / std::string("f").append(std::to_string(i))).string(), "");
    }
  };
  auto folders = [](const tolvo::test::TempDir& tmp, const std::string& rel, int count) {
    for (int i = 0; i < count; ++i) {
      fs::create_directories(tmp.path() / "home" / rel / std::string("d").append(std::to_string(i)));
    }
  };
  auto key_link = [](const tolvo::test::TempDir& tmp, const std::string& rel) {
    fs::create_symlink(tmp / "home/stash/key", tmp.path() / "home" / rel);
  };
  const Case cases[] = {
      {"as many entries as are read, a link among them",
       [&](const auto& tmp) {
         files(tmp, ".tolvo/sessions", 7);
         key_link(tmp, ".tolvo/sessions/k");
       },
       std::nullopt, ""},
      {"one entry more",
       [&](const auto& tmp) {
         files(tmp, ".tolvo/sessions", 8);
         key_link(tmp, ".tolvo/sessions/k");
       },
       AliasGap::Cause::Entries, ".tolvo/sessions"},
      {"as many folders as are read, and files",
       [&](const auto& tmp) {
         folders(tmp, ".azure", 4);
         files(tmp, ".azure", 4);
       },
       std::nullopt, ""},
      {"one folder more", [&](const auto& tmp) { folders(tmp, ".azure", 5); }, AliasGap::Cause::LinksAndFolders,
       ".azure"},
      {"a folder of HOME listed for its links", [&](const auto& tmp) { files(tmp, ".aws", 9); }, AliasGap::Cause::Entries,
       ".aws"},
  };
  for (const auto& c : cases) {
    const tolvo::test::TempDir tmp;
    tmp.write("home/stash/key", "SECRET\n");
    c.shape(tmp);
    const SecretAliases aliases((tmp / "home").string(), small);
    ASSERT_EQ(aliases.gap().has_value(), c.gap.has_value()) << c.what;
    if (!c.gap) {
      EXPECT_EQ(aliases.covering((tmp / "home/stash/key").string()).has_value(), std::string_view(c.what).ends_with("them"))
          << c.what;
      continue;
    }
    EXPECT_EQ(aliases.gap()->cause, *c.gap) << c.what;
    EXPECT_EQ(aliases.gap()->folder, (tmp / "home" / c.folder).string()) << c.what;
  }
  const tolvo::test::TempDir tmp;
  files(tmp, ".tolvo/sessions", 9);
  const std::string text = SecretAliases((tmp / "home").string(), small).gap()->text();
  EXPECT_EQ(text, std::string("'").append((tmp / "home/.tolvo/sessions").string()).append(
                      "' holds more than 8 entries, so a link in it may lead anywhere unseen; remove those it need not hold"));
}

TEST(SecretAliasesBounds, AFolderOfOneHopLinksMeetsTheBoundOnLinksAndOnlyLongLinksTheSteps) {
  // Each link is walked from the folder it lies in, so a link of one hop costs a step or two
  // however deep its folder lies, and a folder of them meets the bound on links, not the steps,
  // with words to match. Links whose targets take many steps meet the steps.
  const std::size_t links_and_folders = 114;  // 14 folders and 100 links
  const AliasBounds bounds{.depth = kMaxSecretFolderDepth,
                           .links_and_folders = links_and_folders,
                           .entries = kMaxHomeFolderEntries,
                           .steps = kMaxAliasStepsPerLink * links_and_folders};
  const tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::path deep = home / ".ssh";
  for (int i = 0; i < 14; ++i) deep /= "d";
  tmp.write((deep / "k").lexically_relative(tmp.path()).string(), "SECRET\n");
  for (int i = 0; i < 100; ++i) fs::create_symlink("k", deep / std::string("l").append(std::to_string(i)));
  EXPECT_TRUE(SecretAliases(home.string(), bounds).complete());
  fs::create_symlink("k", deep / "one-more");
  const std::string too_many = "holds more than 114 folders and links, so a link in it may lead anywhere unseen; remove "
                               "those it need not hold";
  expect_gap(SecretAliases(home.string(), bounds), AliasGap::Cause::LinksAndFolders, home / ".ssh", too_many);

  fs::create_directories(home / ".gnupg/a");
  for (const char* name : {"long1", "long2"}) fs::create_symlink(long_target(), home / ".gnupg" / name);
  // The first gap met names ~/.ssh; once it is within bounds, ~/.gnupg's long links meet the steps.
  expect_gap(SecretAliases(home.string(), bounds), AliasGap::Cause::LinksAndFolders, home / ".ssh", too_many);
  fs::remove(deep / "one-more");
  expect_gap(SecretAliases(home.string(), bounds), AliasGap::Cause::Steps, home / ".gnupg",
             "holds links that take more than 1824 steps in all to follow (their chains or targets are long), so one "
             "may lead anywhere unseen; shorten them or remove them");
}

TEST(SecretAliasesBounds, AFolderPastWhatTheSystemTakesWholeIsNotRead) {
  // A chain of folders in ~/.ssh whose deepest path is longer than PATH_MAX: no path names that
  // folder whole, yet a command reaches it one folder at a time, so a link in it may lead anywhere
  // unseen; the question says which folder and what to do.
  const tolvo::test::TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".ssh");
  const tolvo::test::LongChain chain(home / ".ssh", 16, std::string(255, 'n'));
  if (!chain.failure().empty()) GTEST_SKIP() << chain.failure();
  const fs::path deepest = chain.at(16);
  expect_gap(SecretAliases(home.string()), AliasGap::Cause::Unlisted, deepest,
             "cannot be listed (File name too long), so a link in it may lead anywhere unseen; move what it holds "
             "higher up or remove it");
}
