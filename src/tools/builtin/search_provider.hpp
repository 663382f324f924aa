#pragma once
// Web search back-ends: the interface the "web_search" tool talks to, one hit, which back-end
// to build, and the pieces the network back-ends share.

#include "base/http_client.hpp"
#include "tools/tool.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::tools {

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;  // may be empty

  SearchResult(std::string title_, std::string url_, std::string snippet_)
      : title(std::move(title_)), url(std::move(url_)), snippet(std::move(snippet_)) {}
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// An optional list of domains; an absent list and an empty one both mean "no list" to callers,
// but the tool never passes an empty one.
using DomainList = std::optional<std::vector<std::string>>;

class SearchProvider {
 public:
  virtual ~SearchProvider() = default;
  // The hits for a query. Every failure throws ToolError::ExecutionFailed carrying the
  // back-end's own text. The built-in back-ends never return an empty list: when a service
  // yields nothing usable they return one placeholder hit. The token ends the search (its
  // request included) with the failure "Search cancelled".
  virtual asio::awaitable<std::vector<SearchResult>> search(std::string query, DomainList allowed, DomainList blocked,
                                                    base::CancellationToken cancel) const = 0;
  // "exa", "brave", "duckduckgo" or "mock".
  virtual std::string name() const = 0;
};

using SearchProviderPtr = std::shared_ptr<const SearchProvider>;

enum class SearchProviderType { Exa, Brave, DuckDuckGo, Mock };

// Lower-cased (full Unicode lower-casing), then exactly "exa", "brave", "duckduckgo" or "ddg",
// "mock"; anything else, surrounding spaces included, is nullopt.
std::optional<SearchProviderType> search_provider_type_from_str(std::string_view text);
// "exa", "brave", "duckduckgo", "mock".
std::string_view search_provider_type_name(SearchProviderType type);

// ---- shared by the network back-ends ----

// Answers larger than this are refused while they are read.
inline constexpr std::uint64_t kMaxSearchBodyBytes = 8u << 20;
// Redirects the back-ends follow, as the rest of the client does; credentials stay behind.
inline constexpr int kMaxSearchRedirects = 10;

// Every byte other than ASCII letters, digits, "-", ".", "_" and "~" as "%XX" (upper case).
std::string percent_encode_query(std::string_view text);

// A back-end's client with the given settings, or the default client when those fail.
std::shared_ptr<base::HttpClient> make_search_client(const base::HttpClientOptions& options);

// How a back-end words its failures; each text is followed by the lower error's own text.
struct SearchFailureTexts {
  std::string request;  // the request could not be sent, or no answer came
  std::string status;   // an answer outside 200-299; followed by its status text
  bool status_with_body = false;  // then ": " and the answer's body (empty when unreadable)
  std::string read;     // the answer's body could not be read
};

// Sends the request with its body capped at kMaxSearchBodyBytes, following up to
// kMaxSearchRedirects redirects, and returns a successful
// answer's body as text in the charset of its content type. Every failure ends in
// search_failed with the matching text.
asio::awaitable<std::string> fetch_search_answer(std::shared_ptr<base::HttpClient> client, base::HttpRequest request,
                                                 SearchFailureTexts texts);

[[noreturn]] void search_failed(std::string text);

// Fails with "Search cancelled" when the token is cancelled.
void check_search_cancelled(const base::CancellationToken& cancel);

}  // namespace tolvo::tools
