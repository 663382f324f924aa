#pragma once
// Exa's web search through its public MCP endpoint: one JSON-RPC "tools/call" request, no key.
// The answer (a JSON body or an event stream) comes back as one hit holding the whole text.

#include "tools/builtin/search_provider.hpp"

namespace tolvo::tools {

class ExaSearchProvider : public SearchProvider {
 public:
  struct Options {
    // Scheme and host of the MCP endpoint; only tests point it elsewhere.
    std::string endpoint = "https://mcp.exa.ai";
    base::HttpClientOptions http;  // ca_file: tests only
    std::chrono::milliseconds timeout{25000};
  };

  static constexpr std::string_view kHomePage = "https://exa.ai";

  ExaSearchProvider();
  explicit ExaSearchProvider(Options options);

  // The JSON-RPC request for a query (keys in ascending order, compact).
  static std::string request_body(std::string_view query);
  // The first result text in the answer's "data: " lines, if any.
  static std::optional<std::string> find_result_text(std::string_view answer);

  asio::awaitable<std::vector<SearchResult>> search(std::string query, DomainList allowed, DomainList blocked,
                                                    base::CancellationToken cancel) const override;
  std::string name() const override { return "exa"; }

 private:
  Options options_;
  std::shared_ptr<base::HttpClient> client_;
};

}  // namespace tolvo::tools
