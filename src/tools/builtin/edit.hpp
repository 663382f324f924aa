#pragma once
// The "edit" tool: exact string replacement in an existing text file.

#include "tools/builtin/write.hpp"
#include "tools/tool.hpp"

namespace tolvo::tools {

class EditTool : public Tool {
 public:
  std::string name() const override { return "edit"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
  ConfirmationLevel confirmation_level(const Json& args) const override {
    return file_change_confirmation_level(args);
  }
};

}  // namespace tolvo::tools
