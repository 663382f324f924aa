#pragma once
// The "edit" tool: exact string replacement in an existing text file.

#include "tools/builtin/file_change_tool.hpp"

namespace tolvo::tools {

class EditTool : public FileChangeTool {
 public:
  std::string name() const override { return "edit"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
};

}  // namespace tolvo::tools
