#include "llm/anthropic_provider.hpp"

#include "base/log.hpp"
#include "llm/anthropic_decoder.hpp"
#include "llm/anthropic_request.hpp"
#include "llm/default_model.hpp"
#include "llm/http_client_factory.hpp"
#include "llm/reply_request.hpp"

namespace tolvo::llm {

namespace {

constexpr std::string_view kTarget = "tolvo_llm::anthropic";
LlmError bad_status(std::uint16_t status, std::string body_text) {
  return anthropic::error_from_response(status, body_text);
}

constexpr ReplyErrors kErrors{&LlmError::from_http_error, &bad_status};

}  // namespace

AnthropicProvider::AnthropicProvider(std::string api_key)
    : api_key_(std::move(api_key)),
      base_url_(anthropic::kOfficialBaseUrl),
      client_(create_http_client(false)) {}

AnthropicProvider AnthropicProvider::with_base_url(std::string base_url) && {
  base_url_ = std::move(base_url);
  if (!is_official_api()) client_ = create_http_client(true);
  return std::move(*this);
}

bool AnthropicProvider::is_official_api() const { return anthropic::is_official_api(base_url_); }

std::vector<ModelInfo> AnthropicProvider::supported_models() const {
  auto model = [](std::string_view id, const char* name) {
    return ModelInfo{std::string(id), name, 200000, 8192, true, true};
  };
  return {model(kDefaultModel, "Claude Sonnet 4.6"),
          model("claude-sonnet-4-5-20250929", "Claude Sonnet 4.5"),
          model("claude-3-5-sonnet-20241022", "Claude 3.5 Sonnet"),
          model("claude-3-5-haiku-20241022", "Claude 3.5 Haiku"),
          model("claude-3-opus-20240229", "Claude 3 Opus"),
          model("claude-3-sonnet-20240229", "Claude 3 Sonnet"),
          model("claude-3-haiku-20240307", "Claude 3 Haiku")};
}

std::uint64_t AnthropicProvider::estimate_tokens(std::string_view text) const { return text.size() * 10 / 35; }

asio::awaitable<LlmEventStream> AnthropicProvider::chat_stream(std::vector<ChatMessage> messages,
                                                               std::vector<ToolDef> tools, LlmConfig config,
                                                               std::shared_ptr<base::TaskScope> scope) {
  const std::string url = anthropic::messages_url(base_url_);
  const bool official = is_official_api();
  const std::size_t message_count = messages.size();
  const std::size_t tool_count = tools.size();
  auto body = std::make_shared<AdaptiveBody>(anthropic::request_body(std::move(messages), std::move(tools), config),
                                             config.model, adaptations_, &anthropic::refusal_from_response, kTarget);

  if (config.thinking_budget) {
    base::log_debug(kTarget, "Extended thinking enabled", {{"budget_tokens", *config.thinking_budget}});
  }
  base::log_debug(kTarget, "Sending request to Anthropic API",
                  {{"model", config.model},
                   {"messages", message_count},
                   {"tools", tool_count},
                   {"cache_enabled", config.cache_enabled},
                   {"extended_thinking", config.thinking_budget.has_value()},
                   {"url", url},
                   {"is_official", official}});
  if (base::log_enabled()) base::log_debug(kTarget, "Request body", {{"request_body", base::dump_pretty(body->json())}});

  base::HttpHeaders headers = anthropic::request_headers(base_url_, api_key_, config);
  std::string body_text = base::dump_compact(body->json());
  auto decoder = std::make_unique<anthropic::AnthropicStreamDecoder>(SseProcessor::kDefaultMaxEventBytes, max_reply_bytes_);
  Resend resend = [body](std::uint16_t status, const std::string& text) { return body->after_refusal(status, text); };
  co_return co_await send_reply_request(client_, url, std::move(headers), std::move(body_text), std::move(decoder),
                                        api_key_, kErrors, std::move(scope), std::move(resend));
}

}  // namespace tolvo::llm
