/*
 * Checks where the text describing each tool comes from: the defaults built into the program,
 * files named after a tool in a prompts folder, and the search that picks that folder. The default
 * texts are compared whole, then folders are filled with good, broken, linked and oversized files,
 * and both the resulting map and the log lines are examined. Two tests swap the log sink and one
 * changes the current directory. Both belong to the whole process, so each is put back before its
 * test ends.
 */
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

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace tolvo::tools;
using namespace tolvo::tools::test;
namespace fs = std::filesystem;
namespace base = tolvo::base;

namespace {

// Keeps log records as "level target message" strings for as long as it lives, so a test can
// compare whole lines. The installed sink holds a pointer to this object, so it must stay where it
// was built: a copy or a move would leave the sink writing to the old address.
struct LogCapture {
  std::vector<std::string> lines;
  // The sink that was active before, handed back by set_log_sink and reinstalled on destruction.
  base::LogSink previous;
  LogCapture() {
    previous = base::set_log_sink([this](const base::LogRecord& r) {
      lines.push_back(std::string(base::log_level_name(r.level)) + " " + std::string(r.target) + " " +
                      std::string(r.message));
    });
  }
  // Runs on an early return from a failed ASSERT too, so no later test logs into a destroyed
  // object.
  ~LogCapture() { base::set_log_sink(previous); }
};

}  // namespace

// Pins the default texts word for word, so changing one means changing its copy here as well. The
// second half checks that the tool objects hand out those same texts.
TEST(ToolDescriptions, EmbeddedDefaults) {
  // The texts the model reads, line by line.
  struct Case {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {kReadDescription,
       "Read the contents of a file.\n"
       "\n"
       "Returns file content with line numbers (format: \"   123\\tcontent\"). Use offset/limit for large files.\n"
       "\n"
       "Usage:\n"
       "- Read entire file: {\"file_path\": \"/path/to/file.rs\"}\n"
       "- Read lines 50-100: {\"file_path\": \"/path/to/file.rs\", \"offset\": 50, \"limit\": 50}\n"
       "\n"
       "Notes:\n"
       "- Always use absolute paths\n"
       "- For large files, use offset/limit to read specific sections\n"
       "- Returns error if file doesn't exist or is not readable"},
      {kWriteDescription,
       "Write content to a file.\n"
       "\n"
       "Creates the file if it doesn't exist. Overwrites if it does. Creates parent directories automatically.\n"
       "\n"
       "Usage:\n"
       "- Create new file: {\"file_path\": \"/path/to/file.rs\", \"content\": \"fn main() {}\"}\n"
       "\n"
       "Notes:\n"
       "- Use absolute paths\n"
       "- For small edits to existing files, prefer the 'edit' tool instead\n"
       "- Sensitive paths (system files, credentials) require confirmation\n"
       "- Always verify content before writing to avoid data loss"},
      {kEditDescription,
       "Edit a file by replacing exact string matches.\n"
       "\n"
       "Performs precise string replacement. old_string must appear exactly once (or use replace_all for multiple).\n"
       "\n"
       "Usage:\n"
       "- Single replacement: {\"file_path\": \"/path/to/file.rs\", \"old_string\": \"old code\", \"new_string\": \"new code\"}\n"
       "- Replace all occurrences: {\"file_path\": \"/path/to/file.rs\", \"old_string\": \"foo\", \"new_string\": \"bar\", \"replace_all\": true}\n"
       "\n"
       "Notes:\n"
       "- old_string must match EXACTLY (including whitespace and indentation)\n"
       "- Fails if old_string is not unique (use larger context to make it unique)\n"
       "- For creating new files, use 'write' tool instead\n"
       "- Read the file first to ensure correct old_string"},
      {kGlobDescription,
       "Find files matching a glob pattern.\n"
       "\n"
       "Returns matching file paths (max 1000 results by default). Results are sorted by modification time.\n"
       "\n"
       "Usage:\n"
       "- Find all Rust files: {\"pattern\": \"**/*.rs\"}\n"
       "- Find in specific dir: {\"pattern\": \"*.ts\", \"path\": \"/project/src\"}\n"
       "- Limit results: {\"pattern\": \"**/*.log\", \"limit\": 100}\n"
       "\n"
       "Pattern syntax:\n"
       "- * matches any sequence except /\n"
       "- ** matches any sequence including /\n"
       "- ? matches any single character\n"
       "- [abc] matches one of the characters\n"
       "\n"
       "Notes:\n"
       "- Use 'grep' to search file contents\n"
       "- Hidden files (starting with .) are excluded by default"},
      {kGrepDescription,
       "Search for a pattern in file contents.\n"
       "\n"
       "Uses regex matching and respects .gitignore. Returns matching lines with file paths and line numbers.\n"
       "\n"
       "Usage:\n"
       "- Search all files: {\"pattern\": \"TODO\"}\n"
       "- Search specific dir: {\"pattern\": \"fn main\", \"path\": \"/project/src\"}\n"
       "- Filter by file type: {\"pattern\": \"import\", \"glob\": \"*.py\"}\n"
       "- Case insensitive: {\"pattern\": \"error\", \"case_insensitive\": true}\n"
       "\n"
       "Notes:\n"
       "- Use 'glob' to find files by name pattern\n"
       "- Use 'symbols' for finding code definitions\n"
       "- Respects .gitignore by default\n"
       "- Max 100 results by default (use max_results to change)"},
      {kBashDescription,
       "Execute a bash command in the shell.\n"
       "\n"
       "Runs commands with output capture. Use for system operations, builds, git, and other shell tasks.\n"
       "\n"
       "Usage:\n"
       "- Run command: {\"command\": \"ls -la\"}\n"
       "- With timeout: {\"command\": \"npm install\", \"timeout_ms\": 60000}\n"
       "\n"
       "Notes:\n"
       "- Dangerous commands (rm -rf, sudo) require confirmation\n"
       "- Default timeout: 120 seconds (use timeout_ms to change)\n"
       "- Working directory is the project root\n"
       "- Use for git, build tools, and system commands\n"
       "- For file operations, prefer read/write/edit tools"},
      {kWebFetchDescription,
       "Fetch content from a URL and process it with a prompt.\n"
       "\n"
       "This tool:\n"
       "- Fetches content from the specified URL\n"
       "- Converts HTML to readable markdown format\n"
       "- Processes the content based on your prompt\n"
       "\n"
       "Usage notes:\n"
       "- HTTP URLs are automatically upgraded to HTTPS\n"
       "- Includes a 15-minute cache for faster repeated access\n"
       "- When a URL redirects to a different host, you'll be notified and should make a new request with the redirect URL\n"
       "- The prompt should describe what information you want to extract from the page\n"
       "\n"
       "Example prompts:\n"
       "- \"Extract the main documentation content\"\n"
       "- \"Find the API endpoint definitions\"\n"
       "- \"Summarize the key features described on this page\""},
      {kWebSearchDescription,
       "Search the web and use results to answer questions with up-to-date information.\n"
       "\n"
       "This tool:\n"
       "- Performs web searches using the provided query\n"
       "- Returns search results with titles, URLs, and snippets\n"
       "- Supports domain filtering to include or exclude specific sites\n"
       "\n"
       "IMPORTANT: After using search results to answer a question, you MUST include a \"Sources:\" section at the end of your response listing the relevant URLs as markdown hyperlinks.\n"
       "\n"
       "Example format:\n"
       "[Your answer here]\n"
       "\n"
       "Sources:\n"
       "- [Source Title 1](https://example.com/1)\n"
       "- [Source Title 2](https://example.com/2)\n"
       "\n"
       "Use this tool for:\n"
       "- Finding current information beyond the knowledge cutoff\n"
       "- Researching documentation and APIs\n"
       "- Getting up-to-date news and events"},
  };
  // EXPECT rather than ASSERT, so one run reports all the texts that differ.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);

  // A prompts folder reachable from where the tests run could replace the defaults, so the tools
  // are compared with them only when the search finds none. Empty UserDirs keep the user's own
  // folders out of that search.
  if (!ToolDescriptions::find_prompts_dir(base::UserDirs{})) {
    EXPECT_EQ(ReadTool().description(), kReadDescription);
    EXPECT_EQ(WriteTool().description(), kWriteDescription);
    EXPECT_EQ(EditTool().description(), kEditDescription);
    EXPECT_EQ(GlobTool().description(), kGlobDescription);
    EXPECT_EQ(GrepTool().description(), kGrepDescription);
    EXPECT_EQ(BashTool().description(), kBashDescription);
    // The definition built from a tool must carry the same text as description().
    EXPECT_EQ(ReadTool().to_def().description, kReadDescription);
  }
}

// Sized without writing: the files hold no data blocks, so a test can make many large ones.
void sized_file(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  // Creates the file, or empties an existing one. resize_file needs a file that exists, and the
  // temporary stream is closed at the end of this statement, before the size is set.
  std::ofstream(path, std::ios::binary).flush();
  fs::resize_file(path, size);
}

// One folder holds a file for each outcome: loaded, passed over without being loaded, or refused
// with a warning. A bad file must cost only its own entry, so bash, glob and read still load
// beside three that fail.
TEST(ToolDescriptions, LoadFromDirectory) {
  TempDir dir;
  dir.write("bash.md", "Custom bash.\n");
  dir.write("notes.txt", "ignored");
  dir.write("grep.MD", "ignored: the extension is case-sensitive");
  // An empty file is a valid description: it is loaded as an empty string, not treated as absent.
  dir.write("read.md", "");
  // The bytes FF and FE never occur in UTF-8, so this file fails on its content, not on being
  // opened.
  dir.write("edit.md", "\xff\xfe");
  // Has the right name for a tool but is a folder, so reading it must fail with a warning and not
  // end the load.
  fs::create_directory(dir / "write.md");
  // A repository's description may not carry another file's content to the model.
  TempDir outside;
  outside.write("secret", "not for the model");
  fs::create_symlink(outside / "secret", dir / "web_fetch.md");
  // A link that stays inside the folder is followed. The entry takes the link's name, so glob gets
  // the text of bash.md.
  fs::create_symlink(dir / "bash.md", dir / "glob.md");

  // Installed after the files are made and just before the load, so the lines come from the load
  // itself.
  LogCapture logs;
  std::map<std::string, std::string> map;
  ToolDescriptions::load_from_dir(dir.path(), map);
  // Comparing the whole map also proves what is absent: no grep, edit, write, web_fetch or notes.
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"bash", "Custom bash.\n"}, {"glob", "Custom bash.\n"}, {"read", ""}}));
  auto has = [&](const std::string& line) {
    return std::find(logs.lines.begin(), logs.lines.end(), line) != logs.lines.end();
  };
  EXPECT_TRUE(has("debug tolvo_tools::description Loaded description for tool: bash"));
  // Three are bash, glob and read: the empty description counts, the refused files do not.
  EXPECT_TRUE(has("debug tolvo_tools::description Loaded 3 tool descriptions"));
  EXPECT_TRUE(has("warn tolvo_tools::description Failed to read " + (dir / "web_fetch.md").string() +
                  ": link leads out of its folder"));
  EXPECT_TRUE(has("warn tolvo_tools::description Failed to read " + (dir / "edit.md").string() +
                  ": stream did not contain valid UTF-8"));
  EXPECT_TRUE(has("warn tolvo_tools::description Failed to read " + (dir / "write.md").string() + ": Is a directory"));

  // Forget the first load's lines, so that the next check can only be met by the second load.
  logs.lines.clear();
  std::map<std::string, std::string> none;
  // A path that is a regular file gives a warning and leaves the map empty; nothing is thrown.
  ToolDescriptions::load_from_dir(dir / "notes.txt", none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(has("warn tolvo_tools::description Failed to read prompts directory: Not a directory")) << logs.lines.size();
}

// A cloned repository's prompts/tools is outside input: only the built-in tools' files are opened,
// each within the prompt files' bound, however many files of whatever size the folder holds.
TEST(ToolDescriptions, AHostileFolderIsReadOnlyForTheToolsNames) {
  TempDir dir;
  struct Row {
    const char* name;
    std::uintmax_t size;       // of zero bytes (valid UTF-8); none: a FIFO
    const char* loaded_as;     // the tool it describes, or nullptr when it must not be loaded
    bool warned;               // a "Failed to read" line names it
  } rows[] = {
      {"notes.md", 60u << 20, nullptr, false},       // names no tool: never opened
      {"README.md", 5u << 20, nullptr, false},
      {"fifo.md", 0, nullptr, false},                // a FIFO that names no tool
      {"bash.md", kMaxDescriptionFileBytes + 1, nullptr, true},  // past the bound: the default stays
      {"read.md", kMaxDescriptionFileBytes, "read", false},      // at the bound: taken
  };
  // Together these claim 24 * 60 MiB = 1440 MiB. They name no tool, so their size must not matter
  // to the load.
  for (int i = 0; i < 24; ++i) sized_file(dir / ("doc" + std::to_string(i) + ".md"), 60u << 20);
  for (const Row& r : rows) {
    // Compared as a std::string because name is a const char*, where == would compare addresses.
    if (std::string(r.name) == "fifo.md") {
      // Opening a FIFO for reading normally blocks until a writer comes, so a load that opened
      // this one could hang the test.
      ASSERT_EQ(::mkfifo((dir / r.name).c_str(), 0600), 0);
    } else {
      sized_file(dir / r.name, r.size);
    }
  }
  LogCapture logs;
  std::map<std::string, std::string> map;
  ToolDescriptions::load_from_dir(dir.path(), map);
  // The keys are copied out before map["read"] is used below, since operator[] would add a missing
  // entry and hide that it was not loaded.
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  EXPECT_EQ(keys, std::vector<std::string>{"read"});
  EXPECT_EQ(map["read"].size(), kMaxDescriptionFileBytes);
  for (const Row& r : rows) {
    const std::string warn = "warn tolvo_tools::description Failed to read " + (dir / r.name).string() + ": ";
    // Only the start of the line is matched, up to the colon after the path, so the reason given
    // for the failure is left open.
    bool warned = std::any_of(logs.lines.begin(), logs.lines.end(),
                              [&](const std::string& l) { return l.rfind(warn, 0) == 0; });
    EXPECT_EQ(warned, r.warned) << r.name;
  }
  // The filler files must not even be mentioned: passing over a file that names no tool is silent.
  for (const auto& line : logs.lines) EXPECT_EQ(line.find("doc"), std::string::npos) << line;
  EXPECT_NE(std::find(logs.lines.begin(), logs.lines.end(), "debug tolvo_tools::description Loaded 1 tool descriptions"),
            logs.lines.end());
}

// Gathers all the search results while the current directory is changed, and compares them only
// after it is restored.
TEST(ToolDescriptions, FindsTheFirstExistingCandidate) {
  // The user's folders come from the environment of the call, never the process's own.
  TempDir home;
  TempDir cwd;
  auto old_cwd = fs::current_path();
  // The search looks for prompts/tools under the current directory, so it starts from an empty
  // folder where that candidate does not exist yet.
  fs::current_path(cwd.path());
  const base::UserDirs user{home.path(), home / "config"};
  const base::UserDirs relative_xdg{home.path(), fs::path("config")};

  // Asked before any folder is made here: a result now means the machine has a candidate of its
  // own, which would win over the user's folders.
  auto found_before = ToolDescriptions::find_prompts_dir(user);
  // The user's configuration folder is the last candidate; a relative XDG_CONFIG_HOME is not one.
  fs::create_directories(home / "config/tolvo/prompts/tools");
  // Both configuration folders exist at once, so each answer shows which was chosen: the absolute
  // setting leads to home/config, the relative one falls back to home/.config.
  fs::create_directories(home / ".config/tolvo/prompts/tools");
  auto config_dir = ToolDescriptions::find_prompts_dir(user);
  auto home_config = ToolDescriptions::find_prompts_dir(relative_xdg);
  auto without_user = ToolDescriptions::find_prompts_dir(base::UserDirs{});
  // A regular file counts as existing and wins over later candidates.
  cwd.write("prompts/tools", "not a folder");
  auto local = ToolDescriptions::find_prompts_dir(user);

  // Restored before the checks and before the temporary folder that was the current directory is
  // removed.
  fs::current_path(old_cwd);

  if (!found_before) {
    EXPECT_EQ(config_dir, home / "config/tolvo/prompts/tools");
    EXPECT_EQ(home_config, home / ".config/tolvo/prompts/tools");
    EXPECT_EQ(without_user, std::nullopt);
  }
  // Holds even if found_before was set, because the current directory's candidate comes before the
  // others.
  EXPECT_EQ(local, cwd / "prompts/tools");
}
