#include "tools/builtin/search_brave.hpp"

#include "base/env_vars.hpp"
#include "base/json.hpp"
#include "base/json_pull.hpp"
#include "base/utf8.hpp"

namespace tolvo::tools {
namespace {

constexpr std::size_t kExamined = 10;

std::string string_member(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

BraveSearchProvider::BraveSearchProvider(Options options)
    : options_(std::move(options)), client_(make_search_client(options_.http)) {}

std::optional<std::string> BraveSearchProvider::api_key_from_env(const std::map<std::string, std::string>& env) {
  return base::env_setting(env, "BRAVE_SEARCH_API_KEY");
}

std::vector<SearchResult> BraveSearchProvider::parse_answer(const base::Json& answer) {
  std::vector<SearchResult> hits;
  if (answer.is_object()) {
    const auto web = answer.find("web");
    if (web != answer.end() && web->is_object()) {
      const auto results = web->find("results");
      if (results != web->end() && results->is_array()) {
        std::size_t examined = 0;
        for (const auto& item : *results) {
          if (examined++ == kExamined) break;
          if (!item.is_object()) continue;
          std::string url = string_member(item, "url");
          if (url.empty()) continue;
          hits.emplace_back(string_member(item, "title"), std::move(url), string_member(item, "description"));
        }
      }
    }
  }
  if (hits.empty()) hits.emplace_back("No results found", std::string(kSearchPage), "Try a different search query.");
  return hits;
}

asio::awaitable<std::vector<SearchResult>> BraveSearchProvider::search(std::string query, DomainList /*allowed*/,
                                                                       DomainList /*blocked*/,
    base::CancellationToken cancel) const {
  if (!options_.api_key) {
    search_failed("BRAVE_SEARCH_API_KEY environment variable not set. Get a free key at " + std::string(kSignUpPage));
  }
  // Checked here so that no client error text could ever echo the key.
  if (!base::is_valid_header_value(*options_.api_key)) {
    search_failed("Search request failed: the API key contains control characters and cannot be sent");
  }
  base::HttpRequest request;
  request.method = "GET";
  request.url = options_.endpoint + "/res/v1/web/search?q=" + percent_encode_query(query) + "&count=10";
  request.headers = {{"user-agent", "Tolvo/1.0"},
                     {"X-Subscription-Token", *options_.api_key},
                     {"Accept", "application/json"}};
  request.timeout = options_.timeout;
  request.cancel = cancel;
  SearchFailureTexts texts{.request = "Search request failed: ",
                           .status = "Search failed with status ",
                           .status_with_body = true,
                           .read = "Failed to parse response: "};
  std::string body = co_await fetch_search_answer(client_, std::move(request), std::move(texts));
  check_search_cancelled(cancel);

  base::Json answer;
  try {
    answer = base::pull_json(body);
  } catch (const base::JsonError& e) {
    search_failed(std::string("Failed to parse response: ") + e.what());
  }
  co_return parse_answer(answer);
}

}  // namespace tolvo::tools
