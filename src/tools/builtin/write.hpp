#pragma once
// The "write" tool: replaces a file's whole content, creating the file when it is missing.

#include "tools/tool.hpp"

#include <array>
#include <string_view>

namespace tolvo::tools {

// Path texts that make a write or an edit Dangerous rather than Once.
extern const std::array<std::string_view, 15> kDangerousWritePaths;

// Dangerous when the "file_path" text holds one of the substrings above (case-sensitive, not
// resolved), else Once (also when "file_path" is missing).
ConfirmationLevel file_change_confirmation_level(const Json& args);

class WriteTool : public Tool {
 public:
  std::string name() const override { return "write"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
  ConfirmationLevel confirmation_level(const Json& args) const override {
    return file_change_confirmation_level(args);
  }
};

}  // namespace tolvo::tools
