#pragma once
// The "web_search" tool: checks the query and the optional domain lists, asks its back-end
// (chosen once, when the tool is built) and lists the hits as numbered Markdown links.

#include "tools/builtin/search_provider.hpp"
#include "tools/builtin/web_tool.hpp"

#include <map>
#include <memory>
#include <string>

namespace tolvo::tools {

class WebSearchTool : public WebTool {
 public:
  explicit WebSearchTool(SearchProviderPtr provider);

  // A tool holding a new back-end of that type (the Brave one takes its key from `env`, an
  // environment the caller holds).
  static std::shared_ptr<WebSearchTool> with_provider_type(SearchProviderType type,
                                                           const std::map<std::string, std::string>& env);
  // The back-end named by "TOLVO_SEARCH_PROVIDER" of `env`; Exa when it is unset or not valid
  // UTF-8, and Exa with a warning when it names no known back-end.
  static std::shared_ptr<WebSearchTool> from_env(const std::map<std::string, std::string>& env);

  const SearchProviderPtr& provider() const { return provider_; }

  std::string name() const override;
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
  ConfirmationLevel confirmation_level(const Json& args) const override;

 private:
  SearchProviderPtr provider_;
};

}  // namespace tolvo::tools
