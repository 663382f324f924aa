#include "llm/openai_provider.hpp"

#include "base/log.hpp"
#include "llm/http_client_factory.hpp"
#include "llm/openai_decoder.hpp"
#include "llm/openai_request.hpp"
#include "llm/reply_request.hpp"

namespace tolvo::llm {

namespace {

constexpr std::string_view kTarget = "tolvo_llm::openai";

LlmError send_failed(const base::HttpError& error) { return LlmError::network(error.what()); }

constexpr ReplyErrors kErrors{&send_failed, &LlmError::api};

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
                                                            std::vector<ToolDef> tools, LlmConfig config,
                                                            std::shared_ptr<base::TaskScope> scope) {
  const std::string url = openai::chat_completions_url(base_url_);
  auto body = std::make_shared<AdaptiveBody>(openai::request_body(std::move(messages), std::move(tools), config, base_url_),
                                             config.model, adaptations_, &openai::refusal_from_response, kTarget);
  std::string body_text = base::dump_compact(body->json());
  base::log_debug(kTarget, "Sending request to OpenAI API", {{"url", url}, {"body", body_text}});

  base::HttpHeaders headers = openai::request_headers(api_key_);
  openai::OpenAIStreamDecoder::Options decoding;
  decoding.usage_after_finish = openai::is_official_host(base_url_);
  decoding.secret = api_key_;
  decoding.max_reply_bytes = max_reply_bytes_;
  auto decoder = std::make_unique<openai::OpenAIStreamDecoder>(std::move(decoding));
  Resend resend = [body](std::uint16_t status, const std::string& text) { return body->after_refusal(status, text); };
  co_return co_await send_reply_request(client_, url, std::move(headers), std::move(body_text), std::move(decoder),
                                        api_key_, kErrors, std::move(scope), std::move(resend));
}

}  // namespace tolvo::llm
