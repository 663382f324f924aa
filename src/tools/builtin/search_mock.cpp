/*
 * Answers a search with two fixed hits whose titles carry the query, so callers can be exercised
 * without a network.
 */
#include "tools/builtin/search_mock.hpp"

namespace tolvo::tools {

asio::awaitable<std::vector<SearchResult>> MockSearchProvider::search(std::string query, DomainList /*allowed*/,
                                                                      DomainList /*blocked*/,
    base::CancellationToken cancel) const {
  // Nothing after this check suspends, so a token cancelled later no longer changes the result.
  check_search_cancelled(cancel);
  std::vector<SearchResult> hits;
  hits.emplace_back("Result 1 for: " + query, "https://example.com/result1",
                    "This is a mock search result snippet for testing purposes.");
  hits.emplace_back("Result 2 for: " + query, "https://example.org/result2",
                    "Another mock search result with relevant information.");
  co_return hits;
}

}  // namespace tolvo::tools
