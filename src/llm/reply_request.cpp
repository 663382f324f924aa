/*
 * Runs one model request from sending to the start of its reply stream. Each pass of the loop
 * sends a body and ends in a stream, an exception or a replacement body for the next pass. The
 * decoder and the key are handed over only on success, so they remain available through every
 * resend.
 */
#include "llm/reply_request.hpp"

#include "llm/error_body.hpp"

#include <asio/this_coro.hpp>

#include <optional>
#include <stdexcept>
#include <utility>

namespace tolvo::llm {

namespace {

constexpr int kMaxRedirects = 10;

}  // namespace

asio::awaitable<LlmEventStream> send_reply_request(std::shared_ptr<base::HttpClient> client, std::string url,
                                                   base::HttpHeaders headers, std::string body,
                                                   std::unique_ptr<StreamDecoder> decoder, std::string api_key,
                                                   ReplyErrors errors, std::shared_ptr<base::TaskScope> scope,
                                                   Resend resend) {
  // The transfer's own token: the stream cancels it when dropped, which must not reach the
  // scope's token. The scope's cancels it in turn: here while the answer's head is awaited,
  // then through the reader of the reply.
  if (!scope) throw std::invalid_argument("a model request needs a task scope");
  base::CancellationToken cancel;
  base::CancelRegistration link(scope->token(), [cancel] { cancel.cancel(); });
  for (;;) {
    base::HttpRequest request;
    request.method = "POST";
    request.url = url;
    // URL and headers are copied because another pass may need them; the body can be moved, since
    // a resend brings a new one.
    request.headers = headers;
    request.body = std::move(body);
    request.follow_redirects = kMaxRedirects;
    request.cancel = cancel;

    std::unique_ptr<base::HttpResponse> response;
    std::optional<LlmError> failure;
    try {
      response = co_await client->send(std::move(request));
    } catch (const base::HttpError& e) {
      // Only HttpError is mapped and redacted; other exceptions from the send pass through
      // unchanged.
      failure = errors.send_failed(e).redacted(api_key);
    }
    if (failure) throw *failure;

    const std::uint16_t status = response->status();
    if (status >= 200 && status <= 299) {
      auto executor = co_await asio::this_coro::executor;
      co_return start_event_stream(scope, executor, std::move(response), std::move(decoder), std::move(cancel),
                                   std::move(api_key));
    }
    std::string text = co_await read_error_body(std::move(response));
    // An empty callback must not be called, as std::function would throw. The loop has no limit of
    // its own: it repeats for as long as the callback returns a body.
    std::optional<std::string> again = resend ? resend(status, text) : std::nullopt;
    if (!again) throw errors.bad_status(status, std::move(text)).redacted(api_key);
    body = std::move(*again);
  }
}

}  // namespace tolvo::llm
