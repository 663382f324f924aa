#include "base/unique_fd.hpp"
#include "tool_test_util.hpp"
#include "tools/builtin/edit.hpp"
#include "tools/builtin/read.hpp"
#include "tools/builtin/write.hpp"

#include "support/linked_secrets.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

using namespace tolvo::tools;
using namespace tolvo::tools::test;
using tolvo::base::Runtime;
namespace fs = std::filesystem;

class FileTools : public ::testing::Test {
 protected:
  Runtime rt_{2, 2};
  TempDir dir_;
  ToolContext ctx_ = context_for(dir_.path());
  ReadTool read_;
  WriteTool write_;
  EditTool edit_;

  std::string read(Json args) { return call(rt_, read_, std::move(args), ctx_).content; }
};

TEST_F(FileTools, ReadSelectsAndNumbersLines) {
  dir_.write("three.txt", "a\nb\nc\n");
  dir_.write("empty.txt", "");
  dir_.write("crlf.txt", "x\r\ny\r\nlast");
  auto p = (dir_ / "three.txt").string();
  struct Case {
    Json args;
    std::string expected;
  } cases[] = {
      {{{"file_path", p}}, "     1\ta\n     2\tb\n     3\tc"},
      {{{"file_path", p}, {"offset", 3}}, "     3\tc"},
      {{{"file_path", p}, {"offset", 4}}, ""},
      {{{"file_path", p}, {"offset", 10}}, ""},
      {{{"file_path", p}, {"offset", 0}, {"limit", 1}}, "     1\ta"},
      {{{"file_path", p}, {"offset", 2}, {"limit", 1}}, "     2\tb"},
      {{{"file_path", p}, {"offset", 2.0}}, "     1\ta\n     2\tb\n     3\tc"},
      {{{"file_path", p}, {"offset", "2"}}, "     1\ta\n     2\tb\n     3\tc"},
      {{{"file_path", p}, {"limit", 0}}, ""},
      {{{"file_path", p}, {"offset", 2}, {"limit", UINT64_MAX}}, "     2\tb\n     3\tc"},
      {{{"file_path", "empty.txt"}}, ""},
      {{{"file_path", "crlf.txt"}}, "     1\tx\n     2\ty\n     3\tlast"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.args), c.expected) << c.args.dump();

  std::string many;
  for (int i = 0; i < 1000000; ++i) many += "x\n";
  dir_.write("many.txt", many);
  EXPECT_EQ(read({{"file_path", "many.txt"}, {"offset", 1000000}}), "1000000\tx");
}

TEST_F(FileTools, ReadFailures) {
  dir_.write("bad.txt", "ok\n\xff\xfe\n");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    Json args;
    std::string expected;
  } cases[] = {
      {Json::object(), "Invalid parameters: file_path is required"},
      {{{"file_path", 7}}, "Invalid parameters: file_path is required"},
      {{{"file_path", "bad.txt"}}, "Execution failed: Failed to read file: stream did not contain valid UTF-8"},
      {{{"file_path", "missing.txt"}}, "Execution failed: Failed to read file: No such file or directory"},
      {{{"file_path", "folder"}}, "Execution failed: Failed to read file: Is a directory"},
      {{{"file_path", "fifo"}}, "Execution failed: Failed to read file: not a regular file"},  // must not hang
      {{{"file_path", "/etc/passwd"}},
       "Permission denied: Sensitive file access blocked: Access to '/etc/passwd' is blocked for security"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error(rt_, read_, c.args, ctx_), c.expected) << c.args.dump();
}

TEST_F(FileTools, ReadKeepsABoundedPrefixAndCountsTheRest) {
  dir_.write("wide.txt", "\xC3\xA9\xC3\xA9\xC3\xA9\nz\n");
  const std::string full = "     1\t\xC3\xA9\xC3\xA9\xC3\xA9\n     2\tz";
  auto out = format_file_lines(dir_ / "wide.txt", 1, std::nullopt, 10, {});  // cuts inside an é
  EXPECT_EQ(out.content, full.substr(0, 9));
  EXPECT_EQ(out.content.size() + out.omitted_bytes, full.size());
}

// A read stops between two pieces once its token is cancelled (an abort, the call's deadline):
// read whole, a terabyte of holes would take many minutes. The line asked for is the second, so
// that the whole first line is looked through: nothing but the token stops the read.
TEST_F(FileTools, AReadOfAHugeFileStopsOnceCancelled) {
  const auto huge = dir_.write("huge.txt", "");
  std::error_code ec;
  fs::resize_file(huge, std::uintmax_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "no sparse file of a terabyte here: " << ec.message();
  ToolContext ctx = ctx_;
  ctx.cancel_token = tolvo::base::CancellationToken();
  auto pending = asio::co_spawn(rt_.executor(), read_.execute({{"file_path", "huge.txt"}, {"offset", 2}}, ctx),
                                asio::use_future);
  ctx.cancel_token.cancel();
  try {
    pending.get();
    ADD_FAILURE() << "not cancelled";
  } catch (const ToolError& e) {
    EXPECT_EQ(std::string(e.what()), "Execution failed: Failed to read file: " + std::system_category().message(ECANCELED));
  }
}

// A line that fills the output is cut there: the read returns what fits and counts the rest as
// not shown, without looking for the line's end. The file is one line of 16 GiB, nearly all a
// hole, whose last byte is not UTF-8: a read that went on to the end would fail on it.
TEST_F(FileTools, ALineThatFillsTheOutputIsCutWithoutReadingOn) {
  const std::uint64_t size = std::uint64_t{16} << 30;
  const auto huge = dir_.write("huge.txt", "head");
  // Holes are made cheaply only where the file system keeps them: try a small one first.
  std::error_code ec;
  fs::resize_file(huge, std::uintmax_t{64} << 20, ec);
  struct stat st {};
  if (ec || ::stat(huge.c_str(), &st) != 0 || st.st_blocks * 512 >= (std::int64_t{64} << 20)) {
    GTEST_SKIP() << "no sparse files in " << dir_.path() << (ec ? ": " + ec.message() : std::string());
  }
  fs::resize_file(huge, size, ec);
  if (ec) GTEST_SKIP() << "no sparse file of 16 GiB in " << dir_.path() << ": " << ec.message();
  {
    const tolvo::base::UniqueFd fd(::open(huge.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    if (::pwrite(fd.get(), "\xFF", 1, static_cast<off_t>(size - 1)) != 1) {
      GTEST_SKIP() << "no byte written at 16 GiB in " << dir_.path() << ": " << std::strerror(errno);
    }
  }
  const std::string prefix = "     1\thead";
  const std::uint64_t whole = 7 + size;  // the line as it would be shown whole

  // Through the tool, with or without a window: the kept prefix, the rest counted.
  for (const Json& args : {Json{{"file_path", "huge.txt"}, {"limit", 5}}, Json{{"file_path", "huge.txt"}},
                           Json{{"file_path", "huge.txt"}, {"offset", 1}, {"limit", 1}}}) {
    const ToolOutput out = call(rt_, read_, args, ctx_);
    EXPECT_TRUE(out.content.starts_with(prefix + std::string(4, '\0'))) << args.dump();
    EXPECT_GT(out.content.size(), prefix.size()) << args.dump();
    EXPECT_LT(out.content.size(), std::size_t{16} << 20) << args.dump();
    EXPECT_EQ(out.content.size() + out.omitted_bytes, whole) << args.dump();
  }
  // A small cap: exactly what fits.
  const ToolOutput out = format_file_lines(huge, 1, 5, 64, {});
  EXPECT_EQ(out.content, prefix + std::string(64 - prefix.size(), '\0'));
  EXPECT_EQ(out.omitted_bytes, whole - 64);
}

// A long line among short ones, and windows around it: a line that fits is shown whole, one that
// does not is cut where the output fills, and the lines after it are found wherever the window
// starts.
TEST_F(FileTools, WindowsAroundALongLine) {
  const std::string long_line(3u << 20, 'x');  // longer than a read's piece and than the caps below
  dir_.write("long.txt", "short\n" + long_line + "\r\na\nb\n");
  const auto path = dir_ / "long.txt";
  const std::string line2 = "\n     2\t";
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
    std::size_t cap;
    std::string expected;
    bool cut;
  } cases[] = {
      // The line fits: every window is exact.
      {1, std::nullopt, 8u << 20, "     1\tshort" + line2 + long_line + "\n     3\ta\n     4\tb", false},
      {2, 1, 8u << 20, "     2\t" + long_line, false},
      // Windows before and after it, whatever the cap.
      {1, 1, 64, "     1\tshort", false},
      {3, std::nullopt, 64, "     3\ta\n     4\tb", false},
      {3, 1, 64, "     3\ta", false},
      {4, 5, 64, "     4\tb", false},
      {5, std::nullopt, 64, "", false},
      // Windows that take it in: cut where the output fills.
      {1, std::nullopt, 64, ("     1\tshort" + line2 + long_line).substr(0, 64), true},
      {1, 2, 64, ("     1\tshort" + line2 + long_line).substr(0, 64), true},
      {2, 1, 64, ("     2\t" + long_line).substr(0, 64), true},
      {2, 3, 1u << 20, ("     2\t" + long_line).substr(0, 1u << 20), true},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.offset) + "+" + (c.limit ? std::to_string(*c.limit) : "all") + " in " +
                             std::to_string(c.cap);
    const ToolOutput out = format_file_lines(path, c.offset, c.limit, c.cap, {});
    EXPECT_EQ(out.content, c.expected) << name;
    if (c.cut) {
      // At least the rest of the long line is counted, and no more than the file holds.
      EXPECT_GE(out.content.size() + out.omitted_bytes, 7 + long_line.size()) << name;
      EXPECT_LE(out.omitted_bytes, fs::file_size(path)) << name;
    } else {
      EXPECT_EQ(out.omitted_bytes, 0u) << name;
    }
  }
  // The tool itself: the first lines whole, the long one cut.
  const ToolOutput out = call(rt_, read_, {{"file_path", "long.txt"}, {"limit", 3}}, ctx_);
  EXPECT_TRUE(out.content.starts_with("     1\tshort" + line2 + "xxx"));
  EXPECT_LT(out.content.size(), long_line.size());
  EXPECT_GT(out.omitted_bytes, 0u);
}

// A window that ends in the piece of the file that filled the output is counted exactly: its own
// lines, not the rest of a file longer than that piece.
TEST_F(FileTools, AFullOutputCountsOnlyItsWindowsLines) {
  std::string text;
  for (int i = 1; i <= 40000; ++i) text += "line " + std::to_string(i) + "\n";  // more than a piece read
  dir_.write("many.txt", text);
  const auto path = dir_ / "many.txt";
  const struct {
    std::uint64_t offset;
    std::uint64_t limit;
  } windows[] = {{1, 10}, {5, 1}, {100, 1000}, {20000, 5}};
  for (const auto& w : windows) {
    const std::string name = std::to_string(w.offset) + "+" + std::to_string(w.limit);
    const ToolOutput whole = format_file_lines(path, w.offset, w.limit, 1u << 20, {});
    ASSERT_EQ(whole.omitted_bytes, 0u) << name;
    const ToolOutput cut = format_file_lines(path, w.offset, w.limit, 16, {});
    EXPECT_EQ(cut.content, whole.content.substr(0, 16)) << name;
    EXPECT_EQ(cut.content.size() + cut.omitted_bytes, whole.content.size()) << name;
  }
}

TEST_F(FileTools, WriteReportsBytesAndKeepsTheMode) {
  fs::create_directory(dir_ / "sub");
  auto ok = call(rt_, write_, {{"file_path", "sub/../\xC3\xA9.txt"}, {"content", "\xC3\xA9"}}, ctx_);
  EXPECT_EQ(ok.content, "Successfully wrote 2 bytes to " + (dir_ / "\xC3\xA9.txt").string());
  ok = call(rt_, write_, {{"file_path", "sub/../empty.txt"}, {"content", ""}}, ctx_);
  EXPECT_EQ(ok.content, "Successfully wrote 0 bytes to " + (dir_ / "empty.txt").string());
  EXPECT_TRUE(fs::exists(dir_ / "empty.txt"));

  auto script = dir_.write("run.sh", "old");
  fs::permissions(script, fs::perms(0750));
  call(rt_, write_, {{"file_path", script.string()}, {"content", "new"}}, ctx_);
  EXPECT_EQ(dir_.read("run.sh"), "new");
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms(0750));

  // Writing through a link changes the file it points to and keeps the link.
  fs::create_symlink(script, dir_ / "alias.sh");
  call(rt_, write_, {{"file_path", "alias.sh"}, {"content", "via link"}}, ctx_);
  EXPECT_TRUE(fs::is_symlink(dir_ / "alias.sh"));
  EXPECT_EQ(dir_.read("run.sh"), "via link");

  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tolvo-"), std::string::npos) << "temporary file left behind";
  }
}

TEST_F(FileTools, WriteFailures) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    Json args;
    std::string expected;
  } cases[] = {
      {{{"content", "x"}}, "Invalid parameters: file_path is required"},
      {{{"file_path", "a.txt"}}, "Invalid parameters: content is required"},
      {{{"file_path", "no/such/dir/a.txt"}, {"content", "x"}},
       "Permission denied: Parent directory '" + (dir_ / "no/such/dir").string() +
           "' does not exist or is not accessible: No such file or directory"},
      {{{"file_path", "folder"}, {"content", "x"}}, "Execution failed: Failed to write file: Is a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error(rt_, write_, c.args, ctx_), c.expected) << c.args.dump();
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(FileTools, ConfirmationLevelsOfWriteAndEdit) {
  struct Case {
    Json args;
    ConfirmationLevel expected;
  } cases[] = {
      {{{"file_path", "./config/.env.local"}}, ConfirmationLevel::Dangerous},
      {{{"file_path", "/home/u/.ssh/id"}}, ConfirmationLevel::Once},
      {{{"file_path", "~/.ssh/id"}}, ConfirmationLevel::Dangerous},
      {{{"file_path", "/etc/hosts"}}, ConfirmationLevel::Dangerous},
      {{{"file_path", "notes/secret_plan.md"}}, ConfirmationLevel::Dangerous},
      {{{"file_path", "notes/Secret.md"}}, ConfirmationLevel::Once},
      {{{"file_path", 3}}, ConfirmationLevel::Once},
      {Json::object(), ConfirmationLevel::Once},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_.confirmation_level(c.args), c.expected) << c.args.dump();
    EXPECT_EQ(edit_.confirmation_level(c.args), c.expected) << c.args.dump();
  }
  EXPECT_EQ(read_.confirmation_level(Json{{"file_path", "/etc/hosts"}}), ConfirmationLevel::None);
}

TEST_F(FileTools, EditReplacesAndEchoes) {
  auto p = dir_.write("notes.txt", "x = 1\n").string();
  auto out = call(rt_, edit_, {{"file_path", p}, {"old_string", "x = 1"}, {"new_string", "x = 2"}}, ctx_);
  EXPECT_EQ(out.content, "Successfully replaced 1 occurrence(s) in " + p + "\n\n```diff\n- x = 1\n+ x = 2\n```");
  EXPECT_EQ(dir_.read("notes.txt"), "x = 2\n");

  struct Case {
    std::string before;
    Json args;
    std::string after;    // file content afterwards
    std::string result;   // first line of the content, or the error text
  } cases[] = {
      {"aaaa", {{"old_string", "aa"}, {"new_string", "b"}}, "aaaa",
       "Execution failed: old_string found 2 times. Use replace_all=true or provide more context."},
      {"aaaa", {{"old_string", "aa"}, {"new_string", "b"}, {"replace_all", true}}, "bb", "Successfully replaced 2"},
      {"aaaa", {{"old_string", "aa"}, {"new_string", "b"}, {"replace_all", "true"}}, "aaaa", "Execution failed: old_string found 2"},
      {"aaaa", {{"old_string", "aa"}, {"new_string", "b"}, {"replace_all", 1}}, "aaaa", "Execution failed: old_string found 2"},
      {"", {{"old_string", ""}, {"new_string", "N"}}, "N", "Successfully replaced 1"},
      {"a\xC3\xA9", {{"old_string", ""}, {"new_string", "-"}}, "a\xC3\xA9", "Execution failed: old_string found 3 times."},
      {"a\xC3\xA9", {{"old_string", ""}, {"new_string", "-"}, {"replace_all", true}}, "-a-\xC3\xA9-", "Successfully replaced 3"},
      {"same", {{"old_string", "same"}, {"new_string", "same"}}, "same", "Successfully replaced 1"},
      {"l1\r\nl2\r\n", {{"old_string", "l1\nl2"}, {"new_string", "x"}}, "l1\r\nl2\r\n", "Execution failed: old_string not found in file"},
      {"abc", {{"old_string", "zz"}, {"new_string", "y"}, {"replace_all", true}}, "abc", "Execution failed: old_string not found in file"},
  };
  for (const auto& c : cases) {
    auto file = dir_.write("case.txt", c.before);
    Json args = c.args;
    args["file_path"] = file.string();
    std::string got;
    try {
      got = call(rt_, edit_, args, ctx_).content;
    } catch (const ToolError& e) {
      got = e.what();
    }
    EXPECT_EQ(got.substr(0, c.result.size()), c.result) << args.dump();
    EXPECT_EQ(dir_.read("case.txt"), c.after) << args.dump();
  }

  auto multi = dir_.write("multi.txt", "one\ntwo\nthree\n");
  out = call(rt_, edit_, {{"file_path", multi.string()}, {"old_string", "one\ntwo\n"}, {"new_string", "1\r\n2"}}, ctx_);
  EXPECT_EQ(out.content.substr(out.content.find("```")), "```diff\n- one\n- two\n+ 1\n+ 2\n```");
}

TEST_F(FileTools, EditFailuresLeaveNoFileBehind) {
  dir_.write("bad.txt", "\xff");
  struct Case {
    Json args;
    std::string expected;
  } cases[] = {
      {{{"old_string", "a"}, {"new_string", "b"}}, "Invalid parameters: file_path is required"},
      {{{"file_path", "x"}, {"new_string", "b"}}, "Invalid parameters: old_string is required"},
      {{{"file_path", "x"}, {"old_string", "a"}}, "Invalid parameters: new_string is required"},
      {{{"file_path", "missing.txt"}, {"old_string", "a"}, {"new_string", "b"}},
       "Execution failed: Failed to read file: No such file or directory"},
      {{{"file_path", "bad.txt"}, {"old_string", "a"}, {"new_string", "b"}},
       "Execution failed: Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error(rt_, edit_, c.args, ctx_), c.expected) << c.args.dump();
  EXPECT_FALSE(fs::exists(dir_ / "missing.txt"));
  // An edit stopped (an abort, its deadline) before it writes changes nothing.
  dir_.write("kept.txt", "a\n");
  ToolContext stopped = ctx_;
  stopped.cancel_token = tolvo::base::CancellationToken();
  stopped.cancel_token.cancel();
  EXPECT_EQ(call_error(rt_, edit_, {{"file_path", "kept.txt"}, {"old_string", "a"}, {"new_string", "b"}}, stopped),
            "Execution failed: Failed to write file: " + std::system_category().message(ECANCELED));
  EXPECT_EQ(dir_.read("kept.txt"), "a\n");
}

TEST_F(FileTools, CredentialFilesThatAreLinksAreRefusedByReadWriteAndEdit) {
  // Where the credential files of the run's HOME are links, their targets and the project's links
  // to them are those credentials: read, edit and write refuse them and change nothing. In the
  // harmless project the same names are plain files.
  const tolvo::test::LinkedSecrets hostile(true), harmless(false);
  ToolContext in_project = context_for(hostile.proj), in_harmless = context_for(harmless.proj);
  in_project.env["HOME"] = hostile.home.string();
  in_project.confirmed_paths = {hostile.tmp.path()};  // wherever TMPDIR puts it
  in_harmless.env["HOME"] = harmless.home.string();
  auto content = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const fs::path& h = hostile.home;
  const fs::path targets[] = {"netrc.txt", "deploy.txt", "vault/token", "stash.txt", h / "sync/netrc",
                              h / ".dotfiles/netrc", h / "work/kubeconfig-prod", h / "Dropbox/docker-config.json",
                              h / "Dropbox/cargo-creds", h / "Dropbox/zsh_history", h / "keys/work_key",
                              hostile.outside_key,
                              // Links deeper in ~/.ssh and ~/.gnupg, and below a folder one of ~/.ssh leads to.
                              h / "stash/work_key", h / "stash/gpg-main", h / "stash/old_token"};
  const std::string refused = "Permission denied: Sensitive file access blocked: ";
  for (const auto& target : targets) {
    const fs::path real = fs::canonical(target.is_absolute() ? target : hostile.proj / target);
    const std::string before = content(real);
    const Json file{{"file_path", target.string()}};
    EXPECT_EQ(call_error(rt_, read_, file, in_project).substr(0, refused.size()), refused) << target;
    Json edit = file;
    edit["old_string"] = "SECRET";
    edit["new_string"] = "x";
    EXPECT_EQ(call_error(rt_, edit_, edit, in_project).substr(0, refused.size()), refused) << target;
    Json write = file;
    write["content"] = "x";
    EXPECT_NE(call_error(rt_, write_, write, in_project).find("Permission denied: Writing to "), std::string::npos) << target;
    EXPECT_EQ(content(real), before) << target;
  }
  EXPECT_EQ(call_error(rt_, write_, {{"file_path", (h / ".dotfiles/pgpass").string()}, {"content", "x"}}, in_project),
            "Permission denied: Writing to '/.pgpass' is blocked for security");
  EXPECT_FALSE(fs::exists(h / ".dotfiles/pgpass")) << "the file a dangling link of HOME names is not made";

  for (const char* rel : {"netrc.txt", "deploy.txt", "vault/token", "stash.txt"}) {
    EXPECT_EQ(call(rt_, read_, {{"file_path", rel}}, in_harmless).content, "     1\tplain") << rel;
    call(rt_, edit_, {{"file_path", rel}, {"old_string", "plain"}, {"new_string", "edited"}}, in_harmless);
    call(rt_, write_, {{"file_path", rel}, {"content", "written"}}, in_harmless);
    EXPECT_EQ(content(harmless.proj / rel), "written") << rel;
  }
  for (const char* rel : {"keys/README", "stash/README"}) {
    EXPECT_EQ(call(rt_, read_, {{"file_path", (h / rel).string()}}, in_project).content, "     1\tplain") << rel;
  }
}

TEST_F(FileTools, AProcessEnvironmentIsRefusedByReadWriteAndEditWhateverTheUserConfirmed) {
  // The engine's own environment holds its API keys, which an approval would show: refused
  // whatever the user confirmed. Other files of the process are paths to confirm.
  if (!fs::exists("/proc/self/environ")) GTEST_SKIP() << "no /proc here";
  ToolContext confirmed = ctx_;
  confirmed.confirmed_paths = {"/proc"};
  fs::create_symlink("/proc/self/environ", dir_ / "env");
  const std::string pid = std::to_string(::getpid());
  for (const std::string& path : {std::string("/proc/self/environ"), "/proc/" + pid + "/task/" + pid + "/environ",
                                  std::string("/proc/thread-self/environ"), std::string("env")}) {
    EXPECT_EQ(call_error(rt_, read_, {{"file_path", path}}, confirmed),
              "Permission denied: Sensitive file access blocked: Access to '/proc/*/environ' is blocked for security")
        << path;
    EXPECT_EQ(call_error(rt_, edit_, {{"file_path", path}, {"old_string", "A"}, {"new_string", "B"}}, confirmed),
              "Permission denied: Sensitive file access blocked: Access to '/proc/*/environ' is blocked for security")
        << path;
    EXPECT_EQ(call_error(rt_, write_, {{"file_path", path}, {"content", "x"}}, confirmed),
              "Permission denied: Writing to '/proc/*/environ' is blocked for security")
        << path;
  }
  EXPECT_NE(call(rt_, read_, {{"file_path", "/proc/self/status"}}, confirmed).content.find("Name:"), std::string::npos);
  try {
    call(rt_, read_, {{"file_path", "/proc/self/status"}}, ctx_);
    ADD_FAILURE() << "read without confirming";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.kind(), ToolError::Kind::PathConfirmationRequired);
  }
}
