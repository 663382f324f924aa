#include "llm/openai_provider.hpp"

#include "base/log.hpp"
#include "llm/error_body.hpp"
#include "llm/http_client_factory.hpp"
#include "llm/openai_decoder.hpp"
#include "llm/openai_request.hpp"

#include <asio/this_coro.hpp>

namespace tolvo::llm {

namespace {

constexpr int kMaxRedirects = 10;

}  // namespace

OpenAIProvider::OpenAIProvider(std::string api_key)
    : api_key_(std::move(api_key)), base_url_(openai::kOfficialBaseUrl), client_(create_http_client(false)) {}

std::vector<ModelInfo> OpenAIProvider::supported_models() const {
  return {{"gpt-4o", "GPT-4o", 128000, 8192, true, true},
          {"gpt-4o-mini", "GPT-4o Mini", 128000, 8192, true, true},
          {"gpt-4-turbo", "GPT-4 Turbo", 128000, 8192, true, true},
          {"gpt-4", "GPT-4", 8192, 8192, true, false},
          {"gpt-3.5-turbo", "GPT-3.5 Turbo", 16385, 8192, true, false},
          {"o1-preview", "O1 Preview", 128000, 8192, false, false},
          {"o1-mini", "O1 Mini", 128000, 8192, false, false}};
}

asio::awaitable<LlmEventStream> OpenAIProvider::chat_stream(std::vector<ChatMessage> messages,
                                                            std::vector<ToolDef> tools, LlmConfig config) {
  const std::string url = openai::chat_completions_url(base_url_);
  base::Json body = openai::request_body(std::move(messages), std::move(tools), config, base_url_);
  std::string body_text = base::dump_compact(body);
  base::log_debug("tolvo_llm::openai", "Sending request to OpenAI API", {{"url", url}, {"body", body_text}});

  base::CancellationToken cancel;
  base::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = openai::request_headers(api_key_);
  request.body = std::move(body_text);
  request.follow_redirects = kMaxRedirects;
  request.cancel = cancel;

  std::unique_ptr<base::HttpResponse> response;
  std::optional<LlmError> failure;
  try {
    response = co_await client_->send(std::move(request));
  } catch (const base::HttpError& e) {
    failure = LlmError::network(e.what()).redacted(api_key_);
  }
  if (failure) throw *failure;

  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    std::string text = co_await read_error_body(std::move(response));
    throw LlmError::api(status, std::move(text)).redacted(api_key_);
  }
  auto executor = co_await asio::this_coro::executor;
  co_return start_event_stream(executor, std::move(response), std::make_unique<openai::OpenAIStreamDecoder>(),
                               std::move(cancel), api_key_);
}

}  // namespace tolvo::llm
