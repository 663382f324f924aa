#pragma once
// The "grep" tool: lines matching a regular expression in the files under a folder, walked
// with the ignore rules of git-aware search tools.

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
  std::string name() const override { return "grep"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
};

struct GrepRequest {
  std::string pattern;
  bool case_insensitive = false;
  std::optional<std::string> name_filter;  // a glob on file names; one that does not compile is none
  std::uint64_t max_results = 100;
  std::string root;                        // folder or file to search
  std::filesystem::path working_dir;       // result paths are relative to it where they can be
  std::set<std::filesystem::path> confirmed_paths;
  base::CancellationToken cancel;  // stops the walk; the call then fails
};

// The result lines "<path>:<line number>:<line>", in walk order. Throws ToolError for a bad
// expression. Synchronous: run it off the task threads.
std::vector<std::string> grep_files(const GrepRequest& request);

}  // namespace tolvo::tools
