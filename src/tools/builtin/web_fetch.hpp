#pragma once
// The "web_fetch" tool: one web page over HTTPS, turned into text, capped, cached for 15
// minutes and returned under a header that repeats the URL and the model's prompt.
//
// Safety: plain http:// is upgraded to https://; redirects are followed by this tool, only
// within the requested host and port and only over https (a redirect to another host is reported to
// the model, never requested); the body is capped while it is read; TLS is always verified.

#include "base/http_client.hpp"
#include "base/rw_lock.hpp"
#include "tools/builtin/page_cache.hpp"
#include "tools/builtin/web_tool.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolvo::tools {

// The returned (and cached) text is cut to this many bytes.
inline constexpr std::size_t kWebFetchMaxContentBytes = 100000;
// Bytes of a response body read at most; the rest is never downloaded.
inline constexpr std::size_t kWebFetchMaxBodyBytes = 10u << 20;
inline constexpr int kWebFetchMaxRedirects = 10;
inline constexpr std::uint64_t kWebFetchTimeoutSecs = 30;

struct WebFetchOptions {
  // Client settings; only tests set ca_file (a CA of their own for a local HTTPS server).
  base::HttpClientOptions http;
  // The monotonic clock of the cache's ages and of each call's deadline; tests pass their own.
  // Empty: the steady clock.
  FetchCache::Clock clock;
  // The time-out each call of execute() uses, in seconds.
  std::uint64_t timeout_secs = kWebFetchTimeoutSecs;
};

class WebFetchTool : public WebTool {
 public:
  // A fetch ends with page text or with a notice that the page moved to another host.
  struct Fetched {
    enum class Kind { Content, RedirectNotice };
    Kind kind = Kind::Content;
    std::string text;
  };

  WebFetchTool();
  explicit WebFetchTool(WebFetchOptions options);

  // "http://" in any letter case becomes "https://"; nothing else changes.
  static std::string normalize_url(std::string_view url);

  // Fetches one URL (or answers from the cache). The time-out and the token cover the whole
  // call: every redirect hop, the body, and turning the page into text. Throws ToolError.
  asio::awaitable<Fetched> fetch_url(std::string url, std::uint64_t timeout_secs,
                                     base::CancellationToken cancel = {}) const;

  std::string name() const override;
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
  ConfirmationLevel confirmation_level(const Json& args) const override;

 private:
  struct Cache {
    explicit Cache(FetchCache::Clock clock) : cache(std::move(clock)) {}
    base::AsyncRwLock lock;
    FetchCache cache;
  };

  std::shared_ptr<base::HttpClient> client_;
  FetchCache::Clock clock_;
  std::shared_ptr<Cache> cache_;
  std::uint64_t timeout_secs_;
};

}  // namespace tolvo::tools
