#pragma once
// Fixtures for the web tools' tests: an HTTPS site on 127.0.0.1 whose certificate also names
// "localhost" (two host names for the redirect rules), stand-ins that answer in each search
// vendor's real response format, a way to run a coroutine to its end, and a log capture.

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "support/local_http_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::test {

// Runs a coroutine on the runtime and waits for its value (or rethrows its exception).
template <class F>
auto run_web(base::Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
}

// An HTTPS server with a certificate of its own; clients trust it through client_options().
class WebTestServer {
 public:
  WebTestServer() : server_(cert_) {}

  LocalHttpServer& server() { return server_; }
  LocalHttpServer* operator->() { return &server_; }
  base::HttpClientOptions client_options() const {
    base::HttpClientOptions options;
    options.ca_file = cert_.cert_file();
    return options;
  }
  // "https://127.0.0.1:<port>" (or another host name for the same server).
  std::string endpoint(std::string_view host = "127.0.0.1") const { return server_.base_url(host); }

 private:
  SelfSignedCertificate cert_;
  LocalHttpServer server_;
};

// Exa's MCP endpoint answers a tools/call as a server-sent event: an event line, then a data
// line holding the JSON-RPC response whose result content lists text items.
std::string exa_event_stream(const std::vector<std::string>& texts, bool first_item_without_text = false);

struct BraveHit {
  std::string title;
  std::string url;  // empty: the member is left out
  std::string description;
};
// Brave Search's web search answer (the members the API sends around "web"."results").
std::string brave_answer(const std::vector<BraveHit>& hits);

struct DuckDuckGoHit {
  std::string title_html;  // as it appears in the markup (entities included)
  std::string url;
  std::string snippet_html;  // empty: no snippet element
};
// A result link as the live results page writes it: protocol-relative, through the service's
// redirect, the target percent-encoded in "uddg" and "&" written as "&amp;".
std::string duckduckgo_redirect_link(std::string_view target);

// DuckDuckGo's HTML results page, one result block per hit, in the page's own markup.
std::string duckduckgo_page(const std::vector<DuckDuckGoHit>& hits, std::string_view extra_body = {});

// Collects log records while alive.
class WebLogCapture {
 public:
  struct Line {
    base::LogLevel level;
    std::string target;
    std::string message;
  };
  WebLogCapture();
  ~WebLogCapture();
  std::vector<Line> lines() const;
  bool contains(base::LogLevel level, std::string_view message) const;
  // True when any record (message or field) holds the text.
  bool mentions(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::string> fields_;
};

}  // namespace tolvo::test
