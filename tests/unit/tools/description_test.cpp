#include "base/log.hpp"
#include "tool_test_util.hpp"
#include "tools/builtin/bash.hpp"
#include "tools/builtin/edit.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/builtin/grep.hpp"
#include "tools/builtin/read.hpp"
#include "tools/builtin/write.hpp"
#include "tools/description.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace tolvo::tools;
using namespace tolvo::tools::testing;
namespace fs = std::filesystem;
namespace base = tolvo::base;

namespace {

struct LogCapture {
  std::vector<std::string> lines;
  base::LogSink previous;
  LogCapture() {
    previous = base::set_log_sink([this](const base::LogRecord& r) {
      lines.push_back(std::string(base::log_level_name(r.level)) + " " + std::string(r.target) + " " +
                      std::string(r.message));
    });
  }
  ~LogCapture() { base::set_log_sink(previous); }
};

}  // namespace

TEST(ToolDescriptions, EmbeddedDefaults) {
  struct Case {
    std::string_view text;
    std::size_t chars;
    std::size_t lines;
  } cases[] = {
      {kReadDescription, 430, 12}, {kWriteDescription, 438, 12}, {kEditDescription, 651, 13},
      {kGlobDescription, 575, 18}, {kGrepDescription, 573, 15},  {kBashDescription, 507, 14},
      {kWebFetchDescription, 662, 17},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.size(), c.chars) << c.text.substr(0, 30);
    EXPECT_EQ(std::count(c.text.begin(), c.text.end(), '\n') + 1, static_cast<long>(c.lines));
    EXPECT_NE(c.text.back(), '\n');
  }
  EXPECT_NE(kReadDescription.find("(format: \"   123\\tcontent\")"), std::string_view::npos);
  EXPECT_EQ(std::count(kWebSearchDescription.begin(), kWebSearchDescription.end(), '\n') + 1, 20);
  EXPECT_NE(kWebSearchDescription.find("Sources:\n- [Source Title 1](https://example.com/1)\n"
                                       "- [Source Title 2](https://example.com/2)\n\nUse this tool for:\n"),
            std::string_view::npos);

  if (!ToolDescriptions::find_prompts_dir()) {
    EXPECT_EQ(ReadTool().description(), kReadDescription);
    EXPECT_EQ(WriteTool().description(), kWriteDescription);
    EXPECT_EQ(EditTool().description(), kEditDescription);
    EXPECT_EQ(GlobTool().description(), kGlobDescription);
    EXPECT_EQ(GrepTool().description(), kGrepDescription);
    EXPECT_EQ(BashTool().description(), kBashDescription);
    EXPECT_EQ(ReadTool().to_def().description, kReadDescription);
  }
}

TEST(ToolDescriptions, LoadFromDirectory) {
  TempDir dir;
  dir.write("bash.md", "Custom bash.\n");
  dir.write("notes.txt", "ignored");
  dir.write("grep.MD", "ignored: the extension is case-sensitive");
  dir.write("read.md", "");
  dir.write("bad.md", "\xff\xfe");
  fs::create_directory(dir / "x.md");

  LogCapture logs;
  std::map<std::string, std::string> map;
  ToolDescriptions::load_from_dir(dir.path(), map);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"bash", "Custom bash.\n"}, {"read", ""}}));
  auto has = [&](const std::string& line) {
    return std::find(logs.lines.begin(), logs.lines.end(), line) != logs.lines.end();
  };
  EXPECT_TRUE(has("debug tolvo_tools::description Loaded description for tool: bash"));
  EXPECT_TRUE(has("debug tolvo_tools::description Loaded 2 tool descriptions"));
  EXPECT_TRUE(has("warn tolvo_tools::description Failed to read " + (dir / "bad.md").string() +
                  ": stream did not contain valid UTF-8"));
  EXPECT_TRUE(has("warn tolvo_tools::description Failed to read " + (dir / "x.md").string() + ": Is a directory"));

  logs.lines.clear();
  std::map<std::string, std::string> none;
  ToolDescriptions::load_from_dir(dir / "notes.txt", none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(has("warn tolvo_tools::description Failed to read prompts directory: Not a directory")) << logs.lines.size();
}

TEST(ToolDescriptions, FindsTheFirstExistingCandidate) {
  TempDir home;
  TempDir cwd;
  std::string old_home = ::getenv("HOME") ? ::getenv("HOME") : "";
  std::string old_xdg = ::getenv("XDG_CONFIG_HOME") ? ::getenv("XDG_CONFIG_HOME") : "";
  auto old_cwd = fs::current_path();
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  fs::current_path(cwd.path());

  auto found_before = ToolDescriptions::find_prompts_dir();
  // The user's configuration folder is the last candidate.
  fs::create_directories(home / "config/tolvo/prompts/tools");
  auto config_dir = ToolDescriptions::find_prompts_dir();
  // A regular file counts as existing and wins over later candidates.
  cwd.write("prompts/tools", "not a folder");
  auto local = ToolDescriptions::find_prompts_dir();

  fs::current_path(old_cwd);
  ::setenv("HOME", old_home.c_str(), 1);
  if (old_xdg.empty()) ::unsetenv("XDG_CONFIG_HOME");
  else ::setenv("XDG_CONFIG_HOME", old_xdg.c_str(), 1);

  if (!found_before) {
    EXPECT_EQ(config_dir, home / "config/tolvo/prompts/tools");
  }
  EXPECT_EQ(local, cwd / "prompts/tools");
}
