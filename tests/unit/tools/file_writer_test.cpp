// How write and edit treat files that a plain replace would damage: files the process may not
// write, and files with other names (hard links).

#include "support/unprivileged.hpp"
#include "tool_test_util.hpp"
#include "tools/builtin/edit.hpp"
#include "tools/builtin/write.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace tolvo::tools;
using namespace tolvo::tools::test;
namespace fs = std::filesystem;

namespace {

// Runs in two halves: both tools are first refused on a read-only file under an unprivileged user,
// then each writes through one of two hard-linked names and the other name is read back.
TEST(FileWriter, WriteAndEditRefuseAFileTheyMayNotWriteAndKeepHardLinks) {
  if (const auto why = tolvo::test::unprivileged_skip_reason(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir(tolvo::test::unprivileged_temp_base());
  const fs::path locked = dir.write("locked.txt", "keep me");
  const fs::path shared = dir.write("shared.txt", "one two");
  fs::create_hard_link(shared, dir / "other-name.txt");
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(locked.c_str(), 0444);
  // The unprivileged user owns the file and may write to its folder, so renaming a new file over
  // it would succeed; only the 0444 mode on the file itself stands in the way.
  ASSERT_EQ(::chown(locked.c_str(), tolvo::test::unprivileged_uid(), tolvo::test::unprivileged_gid()), 0);

  struct Case {
    // Not owned: points at the tools declared below, which must outlive the cases.
    const Tool* tool;
    Json args;
    std::string error;
  };
  WriteTool write;
  EditTool edit;
  const std::vector<Case> cases = {
      {&write, {{"file_path", locked.string()}, {"content", "changed"}},
       "Execution failed: Failed to write file: Permission denied"},
      {&edit, {{"file_path", locked.string()}, {"old_string", "keep"}, {"new_string", "lose"}},
       "Execution failed: Failed to write file: Permission denied"},
  };
  const std::string refused = tolvo::test::run_unprivileged([&] {
    // Checked first, so that a denial caused by the folder can't pass for the expected denial on
    // the file.
    if (::access(dir.path().c_str(), W_OK | X_OK) != 0) return std::string("the folder is out of reach");
    tolvo::base::Runtime rt{1, 1};
    ToolContext ctx = context_for(dir.path());
    std::string errors;
    for (const Case& c : cases) {
      const std::string got = call_error(rt, *c.tool, c.args, ctx);
      if (got != c.error) errors += got + "\n";
    }
    return errors;
  });
  // Empty means each case gave exactly its expected error; otherwise the text holds the errors
  // that differed.
  EXPECT_EQ(refused, "");
  EXPECT_EQ(dir.read("locked.txt"), "keep me");

  tolvo::base::Runtime rt{1, 1};
  ToolContext ctx = context_for(dir.path());
  call(rt, edit, {{"file_path", shared.string()}, {"old_string", "two"}, {"new_string", "three"}}, ctx);
  EXPECT_EQ(dir.read("other-name.txt"), "one three");
  call(rt, write, {{"file_path", (dir / "other-name.txt").string()}, {"content", "1"}}, ctx);
  EXPECT_EQ(dir.read("shared.txt"), "1");
  // A replace by rename would have left one name on the old file and dropped this count to 1.
  EXPECT_EQ(fs::hard_link_count(shared), 2u);
}

}  // namespace
