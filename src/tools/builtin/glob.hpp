#pragma once
// The "glob" tool: file and directory paths matching a glob pattern.

#include "tools/tool.hpp"

namespace tolvo::tools {

class GlobTool : public Tool {
 public:
  // threads: how many folders are read at once (0: one per processor).
  explicit GlobTool(unsigned threads = 0) : threads_(threads) {}
  std::string name() const override { return "glob"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;

 private:
  unsigned threads_;
};

}  // namespace tolvo::tools
