/*
 * Tools are found through a map by name, while a vector beside it keeps the order of first
 * registration; adding and removing update both together.
 */
#include "tools/registry.hpp"

namespace tolvo::tools {

void ToolRegistry::register_tool(ToolPtr tool) {
  if (!tool) return;
  auto name = tool->name();
  // insert_or_assign yields true only for a new name, so replacing a tool adds no second place.
  if (tools_.insert_or_assign(name, std::move(tool)).second) order_.push_back(std::move(name));
}

ToolPtr ToolRegistry::get(const std::string& name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

bool ToolRegistry::unregister(const std::string& name) {
  if (tools_.erase(name) == 0) return false;
  std::erase(order_, name);
  return true;
}

std::vector<ToolDef> ToolRegistry::all_defs() const {
  std::vector<ToolDef> defs;
  defs.reserve(tools_.size());
  for (const auto& name : order_) defs.push_back(tools_.at(name)->to_def());
  return defs;
}

std::vector<std::string> ToolRegistry::list_names() const {
  return order_;
}

}  // namespace tolvo::tools
