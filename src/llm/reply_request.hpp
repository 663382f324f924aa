#pragma once
// Sending a streaming chat request and turning the answer into the reply stream, or into the
// error the service's failure maps to. Every provider does this the same way; only the mapping of
// failures differs.

#include "base/http_client.hpp"
#include "base/task_scope.hpp"
#include "llm/llm_error.hpp"
#include "llm/llm_event_stream.hpp"
#include "llm/stream_decoder.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvo::llm {

// How one service's failures become errors.
struct ReplyErrors {
  LlmError (*send_failed)(const base::HttpError& error);
  LlmError (*bad_status)(std::uint16_t status, std::string body_text);
};

// Given a non-success answer (status and body text), the body to send in place of the refused
// one, or nullopt to report the answer.
using Resend = std::function<std::optional<std::string>(std::uint16_t status, const std::string& body_text)>;

// POSTs `body` to `url` with `headers`, following redirects as the default client would
// (credentials never cross origins). A request that cannot be sent, or an answer whose status is
// outside 200-299 (its body read as text), throws the error `errors` makes of it, with `api_key`
// kept out of its text; when `resend` gives a body for that answer, the request goes out again
// with it instead. Otherwise resolves to the reply stream, read with `decoder` by a child of
// `scope`; dropping the stream cancels the transfer. Cancelling the scope's token cancels the
// transfer at once, whether the request waits for its answer's head or the reply streams.
asio::awaitable<LlmEventStream> send_reply_request(std::shared_ptr<base::HttpClient> client, std::string url,
                                                   base::HttpHeaders headers, std::string body,
                                                   std::unique_ptr<StreamDecoder> decoder, std::string api_key,
                                                   ReplyErrors errors, std::shared_ptr<base::TaskScope> scope,
                                                   Resend resend = {});

}  // namespace tolvo::llm
