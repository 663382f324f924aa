#pragma once
// The "write" tool: replaces a file's whole content, creating the file when it is missing.

#include "tools/builtin/file_change_tool.hpp"

namespace tolvo::tools {

class WriteTool : public FileChangeTool {
 public:
  std::string name() const override { return "write"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
};

}  // namespace tolvo::tools
