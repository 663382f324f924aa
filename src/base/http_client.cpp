/*
 * Sends HTTP requests through a shared curl loop and hands back the body as a stream of chunks.
 * send validates the request and runs one exchange per hop, editing the request in between when
 * the answer is a redirect. exchange starts a transfer, waits for its head and wraps both in a
 * CurlResponse. Until then a guard aborts an abandoned transfer; afterwards the response's
 * destructor does. Cancellation arrives both through a callback that aborts the transfer and
 * through checks while the body is read.
 */
#include "base/http_client.hpp"

#include "base/ascii.hpp"
#include "base/curl_multi_loop.hpp"
#include "base/curl_transfer.hpp"
#include "base/http_client_url.hpp"
#include "base/runtime.hpp"

#include <asio/this_coro.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace tolvo::base {
namespace {

using detail::CurlMultiLoop;
using detail::CurlTransfer;
using detail::HttpUrl;

HttpError cancelled_error() { return HttpError(HttpError::Kind::Cancelled, "request cancelled"); }

// Checks everything about a request that can be checked before a byte is sent. Texts name a
// header only by a name that passed the check, never by its value.
void validate(const HttpRequest& request) {
  using Kind = HttpError::Kind;
  // A method is an HTTP token like a header name, so the same check serves; it also rejects an
  // empty method.
  if (!is_valid_header_name(request.method)) {
    throw HttpError(Kind::InvalidRequest, "invalid request method");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) throw HttpError(Kind::InvalidRequest, "invalid header name");
    // A line break inside a value would end the header and let the rest pass as further headers.
    if (!is_valid_header_value(value)) {
      throw HttpError(Kind::InvalidRequest,
                      "invalid value for header \"" + name + "\": control characters are not allowed");
    }
  }
}

// Removed once a redirect leaves the first origin. A new header that carries a secret has to be
// listed here, or it goes along to the other host.
constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "authorization", "x-api-key", "cookie", "proxy-authorization", "x-subscription-token"};

// Callers may spell names in any case, so the comparison ignores it; repeated headers are all
// removed.
void drop_headers(HttpHeaders& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return ascii_iequals(header.first, n); });
  });
}

void drop_credentials(HttpHeaders& headers) {
  std::erase_if(headers, [](const auto& header) {
    return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                       [&](std::string_view n) { return ascii_iequals(header.first, n); });
  });
}

// Other 3xx answers, such as 304, go back to the caller as they are.
bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class CurlResponse final : public HttpResponse {
 public:
  CurlResponse(detail::ResponseHead head, std::string url, std::shared_ptr<CurlMultiLoop> loop,
               std::shared_ptr<CurlTransfer> transfer, std::optional<CancellationToken> cancel)
      : status_(head.status),
        headers_(std::move(head.headers)),
        url_(std::move(url)),
        loop_(std::move(loop)),
        transfer_(std::move(transfer)),
        body_(transfer_->take_body_stream()),
        cancel_(std::move(cancel)) {}

  ~CurlResponse() override {
    body_ = Stream<std::string>();  // a paused or waiting write fails at once
    // An exception leaving a destructor would end the program, so a failed abort is swallowed.
    try {
      if (!transfer_->finished()) loop_->abort(transfer_, cancelled_error());
    } catch (...) {
    }
  }

  std::uint16_t status() const override { return status_; }
  const HttpHeaders& headers() const override { return headers_; }
  const std::string& url() const override { return url_; }

  // Gives a chunk, or nullopt once the body is complete. A failure is thrown again on every later
  // call, and the end is remembered in the same way.
  asio::awaitable<std::optional<std::string>> next_chunk() override {
    if (error_) throw *error_;
    if (ended_) co_return std::nullopt;
    // Checked again after the wait, since the token may fire while the coroutine is suspended; the
    // chunk just received is then dropped.
    if (cancel_ && cancel_->is_cancelled()) fail(cancelled_error());
    auto chunk = co_await body_.next();
    if (chunk) {
      // Comes before the cancel check, so the room is given back even when the chunk is dropped.
      taken();
      if (cancel_ && cancel_->is_cancelled()) fail(cancelled_error());
      co_return chunk;
    }
    // The stream ends the same way after a failure as after a full body; only this tells a cut-off
    // body from a complete one.
    if (auto failure = transfer_->failure()) fail(std::move(*failure));
    ended_ = true;
    co_return std::nullopt;
  }

  // nullopt may mean no data yet, the end, a failure or a cancellation; next_chunk tells which.
  std::optional<std::string> try_next_chunk() override {
    if (error_ || ended_ || (cancel_ && cancel_->is_cancelled())) return std::nullopt;
    std::optional<std::string> chunk = body_.try_next();
    if (chunk) taken();
    return chunk;
  }

  void recycle(std::string buffer) override { transfer_->recycle(std::move(buffer)); }

 private:
  // A chunk left the buffer: a transfer paused for room goes on.
  void taken() {
    if (transfer_->chunk_taken()) loop_->resume(transfer_);
  }

  [[noreturn]] void fail(HttpError error) {
    error_ = error;
    throw error;
  }

  std::uint16_t status_;
  HttpHeaders headers_;
  std::string url_;
  std::shared_ptr<CurlMultiLoop> loop_;
  std::shared_ptr<CurlTransfer> transfer_;
  // Must stay declared after transfer_: members are initialized in this order, and the constructor
  // takes the stream from transfer_.
  Stream<std::string> body_;
  std::optional<CancellationToken> cancel_;
  std::optional<HttpError> error_;
  bool ended_ = false;
};

// Aborts a transfer whose head never reached its caller (the waiting coroutine was cancelled
// or failed).
class AbortUnlessReleased {
 public:
  AbortUnlessReleased(std::shared_ptr<CurlMultiLoop> loop, std::shared_ptr<CurlTransfer> transfer)
      : loop_(std::move(loop)), transfer_(std::move(transfer)) {}
  // A copy would stay armed after the other was released and abort a transfer already handed over.
  AbortUnlessReleased(const AbortUnlessReleased&) = delete;
  AbortUnlessReleased& operator=(const AbortUnlessReleased&) = delete;
  ~AbortUnlessReleased() {
    if (!armed_) return;
    try {
      loop_->abort(transfer_, cancelled_error());
    } catch (...) {
    }
  }
  void release() { armed_ = false; }

 private:
  std::shared_ptr<CurlMultiLoop> loop_;
  std::shared_ptr<CurlTransfer> transfer_;
  bool armed_ = true;
};

// One request-response exchange, without redirects.
asio::awaitable<std::unique_ptr<HttpResponse>> exchange(std::shared_ptr<CurlMultiLoop> loop,
                                                        detail::TransferSetup setup,
                                                        std::optional<CancellationToken> cancel) {
  // Copied first, because setup is moved into the transfer on the next line.
  std::string url = setup.url;
  auto transfer = std::make_shared<CurlTransfer>(std::move(setup));
  auto head_stream = transfer->take_head_stream();
  auto caller = co_await asio::this_coro::executor;
  loop->start(transfer, Runtime::find(caller));
  AbortUnlessReleased guard(loop, transfer);
  if (cancel) {
    // Registered after the start, so that an abort is always queued behind it.
    std::weak_ptr<CurlMultiLoop> weak_loop = loop;
    // The transfer owns the registration and so this callback; a shared pointer to the transfer in
    // it would be a cycle that keeps the transfer alive.
    std::weak_ptr<CurlTransfer> weak_transfer = transfer;
    auto on_cancel = [weak_loop, weak_transfer] {
      auto l = weak_loop.lock();
      auto t = weak_transfer.lock();
      if (l && t) l->abort(t, cancelled_error());
    };
    // Kept in the transfer rather than in this coroutine, so a cancellation still aborts while the
    // body is being read.
    transfer->keep_registration(std::make_unique<CancelRegistration>(*cancel, std::move(on_cancel)));
  }

  // Three outcomes: the stream ends without a value, it brings an error, or it brings the response
  // head.
  auto outcome = co_await head_stream.next();
  if (!outcome) throw HttpError(HttpError::Kind::Other, "the transfer ended without a response");
  if (auto* error = std::get_if<HttpError>(&*outcome)) throw HttpError(*error);
  // From here on, stopping an unfinished transfer is the response's duty.
  guard.release();
  auto& head = std::get<detail::ResponseHead>(*outcome);
  std::unique_ptr<HttpResponse> response = std::make_unique<CurlResponse>(
      std::move(head), std::move(url), loop, transfer, std::move(cancel));
  co_return response;
}

}  // namespace

struct HttpClient::Impl {
  std::shared_ptr<CurlMultiLoop> loop = std::make_shared<CurlMultiLoop>();
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), impl_(std::make_shared<Impl>()) {}

// Transfers in flight keep the multi handle alive through their responses; the loop ends by
// itself once the last of them is done.
HttpClient::~HttpClient() = default;

asio::awaitable<std::unique_ptr<HttpResponse>> HttpClient::send(HttpRequest request) {
  using Kind = HttpError::Kind;
  // Loop and options are copied before the first co_await, so nothing after it reads the client's
  // members. An asio coroutine runs only once awaited or spawned, so the client must live until
  // then.
  auto loop = impl_->loop;
  auto options = options_;
  validate(request);
  std::string url_error;
  auto url = detail::parse_http_url(request.url, &url_error);
  if (!url) throw HttpError(Kind::InvalidRequest, url_error);
  if (request.cancel && request.cancel->is_cancelled()) throw cancelled_error();

  // Credentials are judged against this first URL at every hop, not against the previous one.
  const HttpUrl original = *url;
  // A negative count acts as zero: redirects are then returned, not followed.
  const int max_hops = std::max(0, request.follow_redirects);
  // hop counts the redirects already followed. With max_hops 2 there are up to three exchanges,
  // and a redirect in the third throws.
  for (int hop = 0;; ++hop) {
    detail::TransferSetup setup;
    setup.method = request.method;
    setup.url = url->text;
    setup.headers = request.headers;
    // The body is needed again only when a 307 or 308 may come back.
    setup.body = max_hops > 0 ? request.body : std::move(request.body);
    // Every hop is given the full timeout and body limit; nothing is deducted for earlier hops.
    setup.timeout = request.timeout;
    setup.max_body_bytes = request.max_body_bytes;
    setup.http1_only = options.http1_only;
    setup.ca_file = options.ca_file;

    auto response = co_await exchange(loop, std::move(setup), request.cancel);
    // With max_hops 0 the body has been moved away, so returning here is also what prevents a
    // second exchange without it.
    if (max_hops == 0 || !is_followed_redirect(response->status())) co_return response;
    auto location = response->header("location");
    if (!location) co_return response;
    if (hop >= max_hops) {
      throw HttpError(Kind::Redirect,
                      "too many redirects (more than " + std::to_string(max_hops) + ")");
    }
    // A relative location is resolved against the current hop's URL, which may differ from the
    // first.
    auto next = detail::resolve_http_url(*url, *location, &url_error);
    if (!next) throw HttpError(Kind::Redirect, "unusable redirect location: " + url_error);
    const std::uint16_t status = response->status();
    response.reset();  // aborts the rest of the redirect's body

    // 303 turns everything but HEAD into GET, while 301 and 302 change only POST. A PUT answered
    // with 302 stays a PUT, and 307 and 308 keep method and body.
    const bool to_get = status == 303 ? request.method != "HEAD"
                                      : (status == 301 || status == 302) && request.method == "POST";
    if (to_get) {
      request.method = "GET";
      // The headers that describe the body must go with it, or the GET would announce content it
      // does not carry.
      request.body.clear();
      drop_headers(request.headers, {"content-type", "content-length", "content-encoding",
                                     "transfer-encoding"});
    }
    // Once dropped they stay dropped, even if a later hop comes back to the first origin.
    if (!next->same_origin(original)) drop_credentials(request.headers);
    url = std::move(next);
  }
}

// The comparison is exact, so the name must be given in lower case. Of repeated headers the first
// wins.
std::optional<std::string> HttpResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers()) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

// Collects only chunks not yet taken. If next_chunk throws, the error passes through and the text
// gathered so far is lost.
asio::awaitable<std::string> HttpResponse::read_all() {
  std::string all;
  while (auto chunk = co_await next_chunk()) all += *chunk;
  co_return all;
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Without the cast, bytes from 0x80 up could be negative and count as control characters; this
    // way UTF-8 text passes.
    auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

bool is_valid_header_name(std::string_view name) {
  // all_of is true for an empty range, so emptiness needs its own test.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_http_token_char(c); });
}

}  // namespace tolvo::base
