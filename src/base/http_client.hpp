#pragma once
// HTTP client over libcurl's multi interface. One client object per provider or tool, reused
// for every request (connections are pooled).
//
// Safety defaults: proxies off, only http and https, TLS verification on, header values with
// control characters refused before sending, bodies capped, redirects never followed by libcurl
// (callers that want them use follow_redirects, which drops credentials across origins).

#include "base/cancellation.hpp"
#include "base/stream.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  bool http1_only = false;
  // Test-only: a CA bundle to trust instead of the system's. No user path sets it.
  std::string ca_file;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Whole-request time-out (connect to last byte); none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest body accepted; a longer body fails with HttpError::Kind::BodyTooLarge.
  std::optional<std::uint64_t> max_body_bytes;
  // Redirects followed by our own code (0: a 3xx is returned as it is). Credentials
  // ("authorization", "x-api-key", "cookie") are never sent to another origin.
  int follow_redirects = 0;
  // Cancels the request and its body stream.
  std::optional<CancellationToken> cancel;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    InvalidRequest,  // bad URL, scheme other than http/https, control characters in a header
    Connect,         // could not resolve or connect
    Timeout,         // the request's time-out passed
    Status,          // raised for an HTTP status (see status())
    BodyTooLarge,    // the body passed max_body_bytes
    Interrupted,     // the transfer ended before the whole body arrived
    Cancelled,
    Redirect,        // too many redirects, or a redirect without a usable location
    Other,
  };
  HttpError(Kind kind, std::string message, std::optional<std::uint16_t> status = std::nullopt)
      : std::runtime_error(std::move(message)), kind_(kind), status_(status) {}
  Kind kind() const { return kind_; }
  std::optional<std::uint16_t> status() const { return status_; }

 private:
  Kind kind_;
  std::optional<std::uint16_t> status_;
};

// A response whose status and headers have arrived; the body is read chunk by chunk.
// Dropping it aborts the transfer.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual std::uint16_t status() const = 0;
  virtual const HttpHeaders& headers() const = 0;  // names lower-cased, in arrival order
  virtual const std::string& url() const = 0;       // the URL finally requested
  std::optional<std::string> header(std::string_view lower_name) const;

  // The next chunk of the body; nullopt at its clean end. Throws HttpError for a transfer
  // that fails or is cut off mid-body (never reported as a clean end).
  virtual asio::awaitable<std::optional<std::string>> next_chunk() = 0;

  // The rest of the body as one string (respecting the request's cap).
  asio::awaitable<std::string> read_all();
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request; completes once the status line and headers have arrived.
  asio::awaitable<std::unique_ptr<HttpResponse>> send(HttpRequest request);

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Impl;
  HttpClientOptions options_;
  std::shared_ptr<Impl> impl_;
};

// True when the text holds no byte a header value may not carry (control characters, DEL).
bool is_valid_header_value(std::string_view value);

}  // namespace tolvo::base
