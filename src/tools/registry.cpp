#include "tools/registry.hpp"

namespace tolvo::tools {

void ToolRegistry::register_tool(ToolPtr tool) {
  if (!tool) return;
  auto name = tool->name();
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

ToolPtr ToolRegistry::get(const std::string& name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

bool ToolRegistry::unregister(const std::string& name) { return tools_.erase(name) > 0; }

std::vector<ToolDef> ToolRegistry::all_defs() const {
  std::vector<ToolDef> defs;
  defs.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) defs.push_back(tool->to_def());
  return defs;
}

std::vector<std::string> ToolRegistry::list_names() const {
  std::vector<std::string> names;
  names.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) names.push_back(name);
  return names;
}

}  // namespace tolvo::tools
