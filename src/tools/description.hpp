#pragma once
// Tool descriptions shown to the model: a Markdown file per built-in tool in a descriptions
// folder when one is found, else the text embedded below. Files are read once per process.

#include "base/file_system.hpp"
#include "base/ignore.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools {

// The built-in tools: the only names a description file is read for.
inline constexpr std::array<std::string_view, 8> kBuiltinToolNames = {"read", "write", "edit", "glob",
                                                                      "grep", "bash", "web_fetch", "web_search"};

// A description file is bounded as a prompt file is.
inline constexpr std::size_t kMaxDescriptionFileBytes = base::kMaxFoundFileBytes;

class ToolDescriptions {
 public:
  // Loads the descriptions folder, the first time any caller in the process asks; later calls
  // change nothing. The user's configuration folder is found through `user` (HOME and
  // XDG_CONFIG_HOME of the environment taken at the host's call). Reads files: the facade calls
  // it while it is built on the blocking pool, never on the host's thread.
  static void load(const base::UserDirs& user);

  // The file's text for this tool when the descriptions folder has one, else the default.
  // Loads the folder (without the user's configuration folder) when load() never ran.
  static std::string get(std::string_view tool_name, std::string_view default_text);

  // The first existing of: prompts/tools under the current directory, under the running
  // executable's directory, under that directory's parent, and under the "tolvo" folder of
  // the user's local configuration directory.
  static std::optional<std::filesystem::path> find_prompts_dir(const base::UserDirs& user);

  // Adds "<tool>.md" of each built-in tool directly inside dir to the map (whole content,
  // unchanged, at most kMaxDescriptionFileBytes). Other files are never opened.
  static void load_from_dir(const std::filesystem::path& dir,
                            std::map<std::string, std::string>& descriptions);
};

// Embedded defaults, one per built-in tool.
inline constexpr std::string_view kReadDescription =
    "Read the contents of a file.\n\nReturns file content with line numbers (format: \"   123\\tcontent\"). Use offset/limit for large files.\n\nUsage:\n- Read entire file: {\"file_path\": \"/path/to/file.rs\"}\n- Read lines 50-100: {\"file_path\": \"/path/to/file.rs\", \"offset\": 50, \"limit\": 50}\n\nNotes:\n- Always use absolute paths\n- For large files, use offset/limit to read specific sections\n- Returns error if file doesn't exist or is not readable";

inline constexpr std::string_view kWriteDescription =
    "Write content to a file.\n\nCreates the file if it doesn't exist. Overwrites if it does. Creates parent directories automatically.\n\nUsage:\n- Create new file: {\"file_path\": \"/path/to/file.rs\", \"content\": \"fn main() {}\"}\n\nNotes:\n- Use absolute paths\n- For small edits to existing files, prefer the 'edit' tool instead\n- Sensitive paths (system files, credentials) require confirmation\n- Always verify content before writing to avoid data loss";

inline constexpr std::string_view kEditDescription =
    "Edit a file by replacing exact string matches.\n\nPerforms precise string replacement. old_string must appear exactly once (or use replace_all for multiple).\n\nUsage:\n- Single replacement: {\"file_path\": \"/path/to/file.rs\", \"old_string\": \"old code\", \"new_string\": \"new code\"}\n- Replace all occurrences: {\"file_path\": \"/path/to/file.rs\", \"old_string\": \"foo\", \"new_string\": \"bar\", \"replace_all\": true}\n\nNotes:\n- old_string must match EXACTLY (including whitespace and indentation)\n- Fails if old_string is not unique (use larger context to make it unique)\n- For creating new files, use 'write' tool instead\n- Read the file first to ensure correct old_string";

inline constexpr std::string_view kGlobDescription =
    "Find files matching a glob pattern.\n\nReturns matching file paths (max 1000 results by default). Results are sorted by modification time.\n\nUsage:\n- Find all Rust files: {\"pattern\": \"**/*.rs\"}\n- Find in specific dir: {\"pattern\": \"*.ts\", \"path\": \"/project/src\"}\n- Limit results: {\"pattern\": \"**/*.log\", \"limit\": 100}\n\nPattern syntax:\n- * matches any sequence except /\n- ** matches any sequence including /\n- ? matches any single character\n- [abc] matches one of the characters\n\nNotes:\n- Use 'grep' to search file contents\n- Hidden files (starting with .) are excluded by default";

inline constexpr std::string_view kGrepDescription =
    "Search for a pattern in file contents.\n\nUses regex matching and respects .gitignore. Returns matching lines with file paths and line numbers.\n\nUsage:\n- Search all files: {\"pattern\": \"TODO\"}\n- Search specific dir: {\"pattern\": \"fn main\", \"path\": \"/project/src\"}\n- Filter by file type: {\"pattern\": \"import\", \"glob\": \"*.py\"}\n- Case insensitive: {\"pattern\": \"error\", \"case_insensitive\": true}\n\nNotes:\n- Use 'glob' to find files by name pattern\n- Use 'symbols' for finding code definitions\n- Respects .gitignore by default\n- Max 100 results by default (use max_results to change)";

inline constexpr std::string_view kBashDescription =
    "Execute a bash command in the shell.\n\nRuns commands with output capture. Use for system operations, builds, git, and other shell tasks.\n\nUsage:\n- Run command: {\"command\": \"ls -la\"}\n- With timeout: {\"command\": \"npm install\", \"timeout_ms\": 60000}\n\nNotes:\n- Dangerous commands (rm -rf, sudo) require confirmation\n- Default timeout: 120 seconds (use timeout_ms to change)\n- Working directory is the project root\n- Use for git, build tools, and system commands\n- For file operations, prefer read/write/edit tools";

inline constexpr std::string_view kWebFetchDescription =
    "Fetch content from a URL and process it with a prompt.\n\nThis tool:\n- Fetches content from the specified URL\n- Converts HTML to readable markdown format\n- Processes the content based on your prompt\n\nUsage notes:\n- HTTP URLs are automatically upgraded to HTTPS\n- Includes a 15-minute cache for faster repeated access\n- When a URL redirects to a different host, you'll be notified and should make a new request with the redirect URL\n- The prompt should describe what information you want to extract from the page\n\nExample prompts:\n- \"Extract the main documentation content\"\n- \"Find the API endpoint definitions\"\n- \"Summarize the key features described on this page\"";

inline constexpr std::string_view kWebSearchDescription =
    "Search the web and use results to answer questions with up-to-date information.\n\nThis tool:\n- Performs web searches using the provided query\n- Returns search results with titles, URLs, and snippets\n- Supports domain filtering to include or exclude specific sites\n\nIMPORTANT: After using search results to answer a question, you MUST include a \"Sources:\" section at the end of your response listing the relevant URLs as markdown hyperlinks.\n\nExample format:\n[Your answer here]\n\nSources:\n- [Source Title 1](https://example.com/1)\n- [Source Title 2](https://example.com/2)\n\nUse this tool for:\n- Finding current information beyond the knowledge cutoff\n- Researching documentation and APIs\n- Getting up-to-date news and events";

}  // namespace tolvo::tools
