#pragma once
// What the tools that change a file's content ("write", "edit") share: how much confirmation a
// call needs, judged from the path it names.

#include "tools/tool.hpp"

#include <array>
#include <string_view>

namespace tolvo::tools {

// Path texts that make a write or an edit Dangerous rather than Once.
extern const std::array<std::string_view, 15> kDangerousWritePaths;

// Dangerous when the "file_path" text holds one of the substrings above (case-sensitive, not
// resolved), else Once (also when "file_path" is missing).
ConfirmationLevel file_change_confirmation_level(const Json& args);

class FileChangeTool : public Tool {
 public:
  ConfirmationLevel confirmation_level(const Json& args) const final { return file_change_confirmation_level(args); }
};

}  // namespace tolvo::tools
