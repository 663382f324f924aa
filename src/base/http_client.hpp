#pragma once
// HTTP client over libcurl's multi interface. One client object per provider or tool, reused
// for every request (connections are pooled).
//
// Safety defaults: proxies off (environment variables included), only http and https, TLS
// verification on, header names and values checked before sending, bodies capped on request,
// redirects never followed by libcurl (callers that want them use follow_redirects, which drops
// credentials across origins). Error texts never carry request headers or bodies.
//
// Threads: send() may run concurrently from several tasks on one client. While a client has
// transfers in flight, one job of the runtime's blocking pool drives them; an idle client holds
// no thread. A response may outlive its client (it keeps the connection machinery alive).

#include "base/cancellation.hpp"
#include "base/stream.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  // Restricts the client to HTTP/1.1; otherwise HTTP/2 is negotiated over TLS when offered.
  bool http1_only = false;
  // Test-only: a CA bundle to trust instead of the system's. No user path sets it.
  std::string ca_file;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http or https only
  // Sent in this order with the names as given. libcurl adds "accept: */*" unless an "accept"
  // header is given; no content-type is added for a body unless one is given here.
  HttpHeaders headers;
  std::string body;
  // Whole-request time-out (connect to last byte, body included); none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest body accepted; a longer body fails with HttpError::Kind::BodyTooLarge as soon as
  // the excess is seen (a larger content-length fails before any byte of the body).
  std::optional<std::uint64_t> max_body_bytes;
  // Redirects followed by our own code (0: a 3xx is returned as it is). 301/302 turn a POST
  // into a GET without body, 303 turns anything but HEAD into a GET, 307/308 keep method and
  // body. Credentials ("authorization", "x-api-key", "cookie", "proxy-authorization",
  // "x-subscription-token") are never sent to another origin. More hops than this fail with HttpError::Kind::Redirect.
  int follow_redirects = 0;
  // Cancels the request and its body stream.
  std::optional<CancellationToken> cancel;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    InvalidRequest,  // bad URL, scheme other than http/https, bad method, header name or value
    Connect,         // could not resolve, connect or establish TLS (certificate checks included)
    Timeout,         // the request's time-out passed
    Status,          // raised by callers for an HTTP status (see status()); never by the client
    BodyTooLarge,    // the body passed max_body_bytes
    Interrupted,     // the transfer failed after the headers, before the whole body arrived
    Cancelled,       // the token was cancelled, or the runtime is stopping
    Redirect,        // too many redirects, or a redirect to an unusable location
    Other,           // anything else (for example an empty reply from the server)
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
// Dropping it aborts the transfer (and closes its connection when the body was not finished).
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual std::uint16_t status() const = 0;
  // Names lower-cased, values trimmed of spaces and tabs, in arrival order (repeats kept).
  // Interim 1xx responses and trailers are not included.
  virtual const HttpHeaders& headers() const = 0;
  virtual const std::string& url() const = 0;  // the URL finally requested (after redirects)
  // The first value of the named header, if any.
  std::optional<std::string> header(std::string_view lower_name) const;

  // The next chunk of the body; nullopt at its clean end (and on every call after it). Throws
  // HttpError for a transfer that fails or is cut off mid-body (never reported as a clean end);
  // chunks that arrived before the failure are delivered first, except on cancellation.
  virtual asio::awaitable<std::optional<std::string>> next_chunk() = 0;
  // A chunk that has arrived already, taken without waiting; none when the next chunk (or the
  // end, or a failure) has to be awaited with next_chunk(). Lets a reader that fell behind take
  // what came meanwhile in one step.
  virtual std::optional<std::string> try_next_chunk() { return std::nullopt; }
  // Hands back a chunk whose bytes have been used: later chunks may be written into its buffer
  // instead of a new one.
  virtual void recycle(std::string /*buffer*/) {}

  // The rest of the body as one string (respecting the request's cap).
  asio::awaitable<std::string> read_all();
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request; completes once the status line and headers of the final response have
  // arrived. Runs on the blocking pool of the caller's runtime (Runtime::find). Throws HttpError.
  asio::awaitable<std::unique_ptr<HttpResponse>> send(HttpRequest request);

  const HttpClientOptions& options() const { return options_; }

 private:
  struct Impl;
  HttpClientOptions options_;
  std::shared_ptr<Impl> impl_;
};

// True when the text holds no byte a header value may not carry (control characters other
// than tab, DEL). Bytes from 0x80 up are allowed.
bool is_valid_header_value(std::string_view value);

// True for a non-empty header name made only of token characters.
bool is_valid_header_name(std::string_view name);

}  // namespace tolvo::base
