/*
 * Exercises the file layer against a real temporary folder: replacing, bounded reading, reading
 * within a folder, clearing stale temporaries, listing and removing. Faults are injected by
 * passing a FileSystem object as the last argument; FaultyFileSystem fails chosen calls, and
 * ProbeBeforeRename runs code in the middle of a replace. The tests then look at the disk with
 * plain standard library and POSIX calls, so the result is not judged by the code under test. A
 * replace is expected to leave either the old or the new content whole and no temporary behind.
 * Some cases need root or an unprivileged user and are skipped otherwise.
 */
#include "base/file_system.hpp"

#include "support/faulty_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvo::base;
using tolvo::test::FaultyFileSystem;
namespace fs = std::filesystem;

namespace {

using Call = FaultyFileSystem::Call;
using Stage = FileError::Stage;

// Gives each test a fresh, empty folder, so names() can be compared with the full list of expected
// entries.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tolvo-files-XXXXXX").string();
    // mkdtemp writes the final name into the buffer it is given, hence the mutable string; dir_ is
    // taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A file that cannot be opened reads as an empty string, with no error, so an expected text
  // should not be empty where existence matters.
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Truncates an existing file in place, so its mode and links stay. The stream is a temporary and
  // closes at the end of the statement, so the bytes are visible to whatever runs next.
  static void put(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Includes dot files, which is how a forgotten temporary would show up. A set, because directory
  // order is unspecified.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};

// What a failing replace leaves behind.
struct Outcome {
  // When nothing is thrown, error stays empty and stage keeps a default that means nothing, so
  // stage is compared only if this is true.
  bool threw = false;
  Stage stage = Stage::Read;
  std::string error;  // with its code
};

// Turns a FileError into a value, so one loop can check failing and succeeding cases alike. Other
// exceptions pass through and fail the test.
Outcome replace_with_faults(const fs::path& path, std::string_view data, FaultyFileSystem& faulty) {
  Outcome out;
  try {
    replace_file(path, data, faulty);
  } catch (const FileError& e) {
    out.threw = true;
    out.stage = e.stage();
    out.error = e.with_code();
  }
  return out;
}

TEST_F(Files, AFailureAtAnyStepOfAReplaceLeavesAWholeFile) {
  struct Case {
    const char* name;
    // In these cases the number after the call picks which call of that kind is hit, 0 standing
    // for all of them. Then comes the errno, and last, for writes, how many bytes are accepted.
    std::vector<FaultyFileSystem::Fault> faults;
    // Separate from the error: a folder that cannot be opened or flushed after the rename is
    // reported, though the new content is already in place.
    bool lands;           // the new content is in place afterwards
    const char* error;    // empty: no error
    Stage stage = Stage::Write;
  };
  // Opens, in order: the target (may we write it?), the temporary file, the folder.
  const std::vector<Case> cases = {
      {"target not writable", {{Call::Open, 1, EACCES}}, false, "Permission denied (os error 13)"},
      {"temporary file cannot be made", {{Call::Open, 2, EDQUOT}}, false, "Disk quota exceeded (os error 122)"},
      {"full disk", {{Call::Write, 1, ENOSPC}}, false, "No space left on device (os error 28)"},
      {"short write, then full disk", {{Call::Write, 1, 0, 3}, {Call::Write, 2, ENOSPC}}, false,
       "No space left on device (os error 28)"},
      {"write accepts nothing", {{Call::Write, 0, 0, 0}}, false, "failed to write whole buffer"},
      {"short writes all along", {{Call::Write, 0, 0, 3}}, true, ""},
      {"failing flush", {{Call::Sync, 1, EIO}}, false, "Input/output error (os error 5)"},
      {"failing close", {{Call::Close, 2, EIO}}, false, "Input/output error (os error 5)"},
      {"failing rename", {{Call::Rename, 1, EXDEV}}, false, "Invalid cross-device link (os error 18)", Stage::Rename},
      {"folder cannot be opened", {{Call::Open, 3, EMFILE}}, true, "Too many open files (os error 24)", Stage::Rename},
      {"failing folder flush", {{Call::Sync, 2, EIO}}, true, "Input/output error (os error 5)", Stage::Rename},
      {"folder cannot be flushed here", {{Call::Sync, 2, EINVAL}}, true, ""},
  };
  const fs::path file = dir_ / "notes.txt";
  // The old text has 10000 bytes and the new one 20004, with different letters, so a truncated or
  // mixed file matches neither.
  const std::string old_text(10000, 'o');
  const std::string new_text = "new\n" + std::string(20000, 'n');
  for (const Case& c : cases) {
    // Starts each case from the old text, since some earlier cases leave the new one.
    put(file, old_text);
    // A new object per case, so no faults carry over from the case before.
    FaultyFileSystem faulty(c.faults);
    const Outcome out = replace_with_faults(file, new_text, faulty);
    EXPECT_EQ(out.threw, *c.error != '\0') << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    if (out.threw) {
      EXPECT_EQ(out.stage, c.stage) << c.name;
    }
    EXPECT_EQ(slurp(file), c.lands ? new_text : old_text) << c.name;
    // Checked after success and failure alike, as both paths have to clean up or rename the
    // temporary.
    EXPECT_EQ(names(), std::set<std::string>{"notes.txt"}) << c.name << ": no temporary file is left";
  }
}

TEST_F(Files, ReplaceKeepsModeAndLinks) {
  const fs::path file = dir_ / "script.sh";
  put(file, "old");
  ::chmod(file.c_str(), 0751);
  replace_file(file, "new");
  EXPECT_EQ(slurp(file), "new");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0751u);

  // A new file gets the usual mode less the umask.
  const mode_t mask = ::umask(022);
  // With the umask at 022, 0666 less 022 gives 0644. The umask belongs to the whole process, so it
  // is pinned for this call and then put back.
  replace_file(dir_ / "fresh", "x");
  ::umask(mask);
  ASSERT_EQ(::stat((dir_ / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Hard links stay one file; a full disk is found before anything changes.
  const fs::path other = dir_ / "other-name";
  fs::create_hard_link(file, other);
  // A rename would give this name a new inode and leave the other name with the old text. Reading
  // the new text through the other name and still counting two links shows the file was written in
  // place.
  replace_file(file, "linked and longer");
  EXPECT_EQ(slurp(other), "linked and longer");
  EXPECT_EQ(fs::hard_link_count(file), 2u);
  // The shorter text goes over 17 bytes, so a missing truncation would leave a tail after "short".
  replace_file(other, "short");
  EXPECT_EQ(slurp(file), "short");
  // Writing in place leaves no old copy to fall back on, so the space has to be secured first.
  // Failing that step must leave "short" untouched.
  FaultyFileSystem full({{Call::Reserve, 1, ENOSPC}});
  const Outcome out = replace_with_faults(file, "much longer than before", full);
  EXPECT_EQ(out.error, "No space left on device (os error 28)");
  EXPECT_EQ(slurp(other), "short");
  EXPECT_EQ(names(), (std::set<std::string>{"fresh", "other-name", "script.sh"}));
}

TEST_F(Files, AFileWeMayNotWriteIsRefusedThoughItsFolderWouldLetUsReplaceIt) {
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  // dir_ will not do here: mkdtemp makes it accessible to its owner alone, so another user could
  // not reach the file.
  const tolvo::test::TempDir reachable(tolvo::test::unprivileged_temp_base());
  const fs::path locked = reachable / "locked";
  put(locked, "keep");
  ::chmod(reachable.path().c_str(), 0777);
  ::chmod(locked.c_str(), 0444);
  // The unprivileged user owns the file, yet mode 0444 denies writing even to its owner. Root
  // would pass over that mode, so the replace runs as the other user.
  ASSERT_EQ(::chown(locked.c_str(), tolvo::test::unprivileged_uid(), tolvo::test::unprivileged_gid()), 0);
  const std::string refused = tolvo::test::run_unprivileged([&] {
    // Confirms that the folder itself would allow a rename; otherwise the same "Permission denied"
    // could come from the folder and prove nothing about the file.
    if (::access(reachable.path().c_str(), W_OK | X_OK) != 0) return std::string("the folder is out of reach");
    try {
      replace_file(locked, "changed");
    } catch (const FileError& e) {
      return e.with_code();
    }
    return std::string("written");
  });
  EXPECT_EQ(refused, "Permission denied (os error 13)");
  EXPECT_EQ(slurp(locked), "keep");
}

TEST_F(Files, AFileOfAnotherUserKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can write a file another user owns";
  const fs::path file = dir_ / "theirs";
  put(file, "old");
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  replace_file(file, "new content");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A new file made by root and renamed into place would belong to root unless the owner were
  // carried over.
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(slurp(file), "new content");
}

TEST_F(Files, ReadingIsBoundedAndRefusesWhatIsNotAFile) {
  put(dir_ / "small", "12345");
  put(dir_ / "big", std::string(100, 'b'));
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* name;
    std::size_t max;
    const char* result;  // the text, or the error
  };
  // The limit is inclusive: 5 bytes pass with a limit of 5, while 100 bytes fail with 99. The fifo
  // has no writer, so an ordinary blocking open would hang here instead of giving an error.
  const std::vector<Case> cases = {
      {"small", 5, "12345"},
      {"big", 99, "file is too large"},
      {"fifo", 100, "not a regular file"},
      {"folder", 100, "Is a directory"},
      {"missing", 100, "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = read_file(dir_ / c.name, c.max);
    } catch (const FileError& e) {
      EXPECT_EQ(e.stage(), Stage::Read);
      // what() is the message without the "(os error N)" part that with_code() adds.
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.name;
  }
  EXPECT_EQ(read_file(dir_ / "big", 100), std::string(100, 'b'));
  // A missing file is an empty optional here, while read_file above reports it as an error.
  EXPECT_EQ(read_file_if_present(dir_ / "missing", 10), std::nullopt);
  FaultyFileSystem failing({{Call::Read, 1, EIO}});
  EXPECT_THROW(read_file(dir_ / "small", 10, failing), FileError);
}

// What counts is where a path ends up after its links are resolved, measured against the folder
// passed in, and the target must still be a regular file.
TEST_F(Files, ReadingInAFolderFollowsOnlyLinksThatStayInside) {
  const fs::path folder = dir_ / "prompts";
  fs::create_directories(folder / "sub");
  fs::create_directories(dir_ / "outside");
  put(folder / "inside.md", "in");
  put(dir_ / "outside" / "secret", "key");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  fs::create_symlink("inside.md", folder / "link_in");
  // A relative target starts from the link's own folder, so this one reaches prompts/inside.md. It
  // is accepted when prompts is the folder and refused when prompts/sub is, because it then climbs
  // out.
  fs::create_symlink("../inside.md", folder / "sub" / "link_up");
  fs::create_symlink("../outside/secret", folder / "link_out");
  fs::create_symlink(dir_ / "outside" / "secret", folder / "absolute_out");
  // Expected to fail as leading outside, not as an irregular file, so the place is judged before
  // the kind.
  fs::create_symlink("/dev/stdin", folder / "stdin");
  fs::create_symlink("fifo", folder / "link_to_fifo");
  // Here the link is a folder in the middle of the path: folder_out/secret has to be refused
  // although its last part is no link.
  fs::create_symlink("../outside", folder / "folder_out");
  fs::create_symlink("nowhere", folder / "dangling");
  // Points at itself, so resolving it must end in an error and not go on forever.
  fs::create_symlink("loop", folder / "loop");
  fs::create_symlink("prompts", dir_ / "prompts_link");
  struct Case {
    fs::path folder;
    const char* name;
    const char* result;  // the text, or the error
  };
  const std::vector<Case> cases = {
      {folder, "inside.md", "in"},
      {folder, "link_in", "in"},
      {folder, "sub/link_up", "in"},
      {dir_ / "prompts_link", "link_in", "in"},  // the folder itself reached through a link
      {folder, "link_out", "link leads out of its folder"},
      {folder, "absolute_out", "link leads out of its folder"},
      {folder, "folder_out/secret", "link leads out of its folder"},
      {folder, "stdin", "link leads out of its folder"},
      {folder / "sub", "link_up", "link leads out of its folder"},
      {folder, "fifo", "not a regular file"},
      {folder, "link_to_fifo", "not a regular file"},
      {folder, "sub", "Is a directory"},
      {folder, "dangling", "No such file or directory"},
      {folder, "missing", "No such file or directory"},
      {folder, "loop", "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      // The second argument is the full path, folder included, not the name relative to it.
      got = read_file_in_folder(c.folder, c.folder / c.name, 100);
    } catch (const FileError& e) {
      EXPECT_EQ(e.stage(), Stage::Read);
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.folder << " " << c.name;
  }
}

// A file system that runs a probe just before a replace renames its temporary into place.
class ProbeBeforeRename : public FileSystem {
 public:
  explicit ProbeBeforeRename(std::function<void()> probe) : probe_(std::move(probe)) {}
  // At this moment the temporary is complete but still has its own name. The real rename follows,
  // so the replace finishes normally.
  int rename(const char* from, const char* to) override {
    probe_();
    return FileSystem::rename(from, to);
  }

 private:
  std::function<void()> probe_;
};

TEST_F(Files, StaleTemporariesAreRemovedOnlyWhenTheirWriterIsGone) {
  // Receives the name of the target, not of the temporary: for ".s1.json.tolvo-0123456789ab.tmp"
  // it has to see "s1.json", since the full name ends in ".tmp" and would never match.
  const auto ours = [](std::string_view target) { return target.ends_with(".json"); };
  // Two hours back, well past the one hour threshold used below.
  const auto aged = [&](const std::string& name) {
    put(dir_ / name, "partial");
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  struct Case {
    const char* name;
    bool old;
    bool removed;
  };
  // The first name meets every condition and the others each miss something: age, the caller's
  // filter, lower-case hex, twelve digits, the leading dot, or the pattern altogether.
  const std::vector<Case> cases = {
      {".s1.json.tolvo-0123456789ab.tmp", true, true},
      {".s2.json.tolvo-0123456789ab.tmp", false, false},   // may be a live writer's on a lockless disk
      {".notes.md.tolvo-0123456789ab.tmp", true, false},   // not a temporary of the caller's files
      {".s3.json.tolvo-0123456789AB.tmp", true, false},    // not a name we make
      {".s4.json.tolvo-0123456789a.tmp", true, false},
      {"s5.json.tolvo-0123456789ab.tmp", true, false},
      {"s6.tmp", true, false},
      {"s7.json", true, false},
  };
  for (const Case& c : cases) {
    if (c.old) {
      aged(c.name);
    } else {
      put(dir_ / c.name, "partial");
    }
  }
  // A live writer's lock keeps even an old temporary.
  aged(".locked.json.tolvo-00000000000a.tmp");
  // A flock lock belongs to the open file description, so this one conflicts with the cleaner's
  // own open even within one process. Reading access is enough to take it.
  const int held = ::open((dir_ / ".locked.json.tolvo-00000000000a.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Links and folders of that name are neither followed nor removed.
  put(dir_ / "target", "keep");
  fs::create_symlink("target", dir_ / ".link.json.tolvo-00000000000b.tmp");
  fs::create_directory(dir_ / ".dir.json.tolvo-00000000000c.tmp");

  // Exactly one goes: the old, unlocked .s1.json temporary.
  EXPECT_EQ(remove_stale_temporaries(dir_, ours, std::chrono::hours(1)), 1u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::exists(dir_ / ".locked.json.tolvo-00000000000a.tmp"));
  EXPECT_TRUE(fs::is_symlink(dir_ / ".link.json.tolvo-00000000000b.tmp"));
  EXPECT_TRUE(fs::is_directory(dir_ / ".dir.json.tolvo-00000000000c.tmp"));
  EXPECT_EQ(slurp(dir_ / "target"), "keep");
  ::close(held);  // the writer is gone now
  // Closing the descriptor released the lock, so the file that was spared before is now the one
  // removed.
  EXPECT_EQ(remove_stale_temporaries(dir_, ours, std::chrono::hours(1)), 1u);
  EXPECT_FALSE(fs::exists(dir_ / ".locked.json.tolvo-00000000000a.tmp"));
  // A missing folder counts as nothing to remove, whereas list_names throws for one.
  EXPECT_EQ(remove_stale_temporaries(dir_ / "missing", ours, std::chrono::hours(1)), 0u);
}

TEST_F(Files, AReplaceHoldsItsTemporaryUntilTheRename) {
  // A cleaner that runs while the replace is about to rename finds the temporary locked, even
  // with no age threshold at all.
  std::size_t removed_meanwhile = 99;
  ProbeBeforeRename probe([&] {
    // The filter accepts any target and the age limit is zero, so neither can spare the temporary;
    // the lock has to.
    removed_meanwhile = remove_stale_temporaries(dir_, [](std::string_view) { return true; }, std::chrono::seconds(0));
  });
  replace_file(dir_ / "s.json", "whole", probe);
  // The counter starts at 99, so a 0 also shows that the probe really ran.
  EXPECT_EQ(removed_meanwhile, 0u);
  EXPECT_EQ(slurp(dir_ / "s.json"), "whole");
  EXPECT_EQ(names(), std::set<std::string>{"s.json"});
}

TEST_F(Files, ListAndRemove) {
  put(dir_ / "a", "");
  put(dir_ / "b", "");
  // The order of the names is not promised, so they are compared as a set.
  std::vector<std::string> listed = list_names(dir_);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(remove_file(dir_ / "a"));
  // A file already gone is reported by the return value; other failures, such as EPERM below,
  // throw.
  EXPECT_FALSE(remove_file(dir_ / "a"));
  FaultyFileSystem failing({{Call::Unlink, 1, EPERM}});
  try {
    remove_file(dir_ / "b", failing);
    // Reached only if no exception came, which would otherwise let the test pass without checking
    // anything.
    ADD_FAILURE() << "removed";
  } catch (const FileError& e) {
    EXPECT_EQ(e.stage(), Stage::Remove);
    EXPECT_EQ(e.with_code(), "Operation not permitted (os error 1)");
  }
  try {
    list_names(dir_ / "missing");
    ADD_FAILURE() << "listed";
  } catch (const FileError& e) {
    EXPECT_EQ(e.stage(), Stage::List);
  }
}

}  // namespace
