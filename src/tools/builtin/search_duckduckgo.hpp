#pragma once
// DuckDuckGo's HTML results page, scraped with regular expressions. The domain lists become
// "site:" and "-site:" operators in the query.

#include "tools/builtin/search_provider.hpp"

namespace tolvo::tools {

class DuckDuckGoProvider : public SearchProvider {
 public:
  struct Options {
    // Scheme and host of the results page; only tests point it elsewhere.
    std::string endpoint = "https://html.duckduckgo.com";
    base::HttpClientOptions http;  // ca_file: tests only
    std::chrono::milliseconds timeout{30000};
  };

  static constexpr std::string_view kHomePage = "https://duckduckgo.com";

  DuckDuckGoProvider();
  explicit DuckDuckGoProvider(Options options);

  // The query with the domain lists as search operators: news (site:a OR site:b) -site:c
  static std::string search_text(std::string_view query, const DomainList& allowed, const DomainList& blocked);
  // The hits on a results page (the first 10 result links looked at), or the placeholder.
  static std::vector<SearchResult> parse_page(std::string_view page);

  asio::awaitable<std::vector<SearchResult>> search(std::string query, DomainList allowed, DomainList blocked,
                                                    base::CancellationToken cancel) const override;
  std::string name() const override { return "duckduckgo"; }

 private:
  Options options_;
  std::shared_ptr<base::HttpClient> client_;
};

}  // namespace tolvo::tools
