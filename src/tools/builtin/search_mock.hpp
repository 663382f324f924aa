#pragma once
// The fixed-result back-end ("mock"): two hits titled after the query, no network call.

#include "tools/builtin/search_provider.hpp"

namespace tolvo::tools {

class MockSearchProvider : public SearchProvider {
 public:
  asio::awaitable<std::vector<SearchResult>> search(std::string query, DomainList allowed, DomainList blocked,
                                                    base::CancellationToken cancel) const override;
  std::string name() const override { return "mock"; }
};

}  // namespace tolvo::tools
