#pragma once
// Tools by name. A copy is a second table holding the same shared tool objects.

#include "tools/tool.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace tolvo::tools {

class ToolRegistry {
 public:
  ToolRegistry() = default;

  // Stores the tool under its own name, replacing (and releasing) a tool of that name.
  void register_tool(ToolPtr tool);
  // The tool of exactly that name (case-sensitive), or null.
  ToolPtr get(const std::string& name) const;
  // True when an entry was removed.
  bool unregister(const std::string& name);

  // Both in registration order (a replaced tool keeps its place), so that what the model is
  // offered is the same every time and prompt caching can reuse it.
  std::vector<ToolDef> all_defs() const;
  std::vector<std::string> list_names() const;

  std::size_t size() const { return tools_.size(); }

 private:
  std::unordered_map<std::string, ToolPtr> tools_;
  std::vector<std::string> order_;
};

}  // namespace tolvo::tools
