#pragma once
// The "grep" tool: lines matching a regular expression in the files under a folder, walked
// with the ignore rules of git-aware search tools.

#include "base/ignore.hpp"
#include "tools/security.hpp"
#include "tools/tool.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvo::tools {

class GrepTool : public Tool {
 public:
  // threads: how many walk and search at once (0: one per processor).
  explicit GrepTool(unsigned threads = 0) : threads_(threads) {}
  std::string name() const override { return "grep"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;

 private:
  unsigned threads_;
};

struct GrepRequest {
  std::string pattern;
  bool case_insensitive = false;
  std::optional<std::string> name_filter;  // a glob on file names; one that does not compile is none
  std::uint64_t max_results = 100;
  std::string root;                        // folder or file to search
  // The root as the caller named it, joined to the working folder: with `root`, each path its
  // links lead through is judged too (empty: `root` alone).
  std::string root_as_given;
  std::filesystem::path working_dir;       // result paths are relative to it where they can be
  std::set<std::filesystem::path> confirmed_paths;
  SecretAliases aliases;                   // where the user's secrets really are (security.hpp)
  base::CancellationToken cancel;  // stops the walk; the call then fails
  base::UserDirs user;             // where the user's global git excludes are found
  unsigned threads = 0;            // walking and searching at once; 0: one per processor
};

// The result lines "<path>:<line number>:<line>", in walk order (the first max_results of
// them, whatever the number of threads). Throws ToolError for a bad expression or a cancelled
// search. Synchronous: run it off the task threads (it uses the blocking pool's as helpers).
std::vector<std::string> grep_files(const GrepRequest& request);

}  // namespace tolvo::tools
