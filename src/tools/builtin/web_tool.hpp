#pragma once
// What the tools that reach the network ("web_fetch", "web_search") share: a failed call is
// worth retrying, after 1 s, 2 s and 4 s.

#include "tools/tool.hpp"

namespace tolvo::tools {

class WebTool : public Tool {
 public:
  RetryConfig retry_config() const final { return RetryConfig{1000, 3, true}; }
};

}  // namespace tolvo::tools
