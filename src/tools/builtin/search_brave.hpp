#pragma once
// Brave Search's web search API, with a subscription key from "BRAVE_SEARCH_API_KEY". The key
// goes only into its request header: it is never logged and never part of an error text.

#include "tools/builtin/search_provider.hpp"

#include <map>

namespace tolvo::tools {

class BraveSearchProvider : public SearchProvider {
 public:
  struct Options {
    // Scheme and host of the API; only tests point it elsewhere.
    std::string endpoint = "https://api.search.brave.com";
    base::HttpClientOptions http;  // ca_file: tests only
    std::chrono::milliseconds timeout{30000};
    std::optional<std::string> api_key;  // used as given
  };

  static constexpr std::string_view kSearchPage = "https://search.brave.com";
  static constexpr std::string_view kSignUpPage = "https://brave.com/search/api/";

  explicit BraveSearchProvider(Options options);

  // "BRAVE_SEARCH_API_KEY" of an environment the caller holds (taken at the host's call), when
  // it is set and valid UTF-8 (an empty value counts).
  static std::optional<std::string> api_key_from_env(const std::map<std::string, std::string>& env);
  // The hits in an answer's "web"."results" (the first 10 looked at), or the placeholder.
  static std::vector<SearchResult> parse_answer(const base::Json& answer);

  asio::awaitable<std::vector<SearchResult>> search(std::string query, DomainList allowed, DomainList blocked,
                                                    base::CancellationToken cancel) const override;
  std::string name() const override { return "brave"; }

 private:
  Options options_;
  std::shared_ptr<base::HttpClient> client_;
};

}  // namespace tolvo::tools
