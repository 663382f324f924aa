#pragma once
// The provider for the Anthropic Messages API, streamed as server-sent events.

#include "base/http_client.hpp"
#include "llm/provider.hpp"
#include "llm/reply_budget.hpp"
#include "llm/request_adaptation.hpp"

#include <memory>
#include <string>

namespace tolvo::llm {

class AnthropicProvider final : public LlmProvider {
 public:
  // The official API root, over a client that may use HTTP/2.
  explicit AnthropicProvider(std::string api_key);

  // Replaces the API root (before the provider is shared). A root that is not the official
  // host gets a client restricted to HTTP/1.1.
  AnthropicProvider with_base_url(std::string base_url) &&;

  bool is_official_api() const;
  const std::string& base_url() const { return base_url_; }

  // Caps the bytes of each reply (tests use a small cap instead of streaming the default's size).
  AnthropicProvider with_max_reply_bytes(std::size_t bytes) && {
    max_reply_bytes_ = bytes;
    return std::move(*this);
  }

  std::string id() const override { return "anthropic"; }
  std::string name() const override { return "Anthropic"; }
  std::vector<ModelInfo> supported_models() const override;
  asio::awaitable<LlmEventStream> chat_stream(std::vector<ChatMessage> messages, std::vector<ToolDef> tools,
                                              LlmConfig config, std::shared_ptr<base::TaskScope> scope) override;
  // Byte length x 10 / 35.
  std::uint64_t estimate_tokens(std::string_view text) const override;

  // The client requests go through (exposed for tests of its settings).
  const base::HttpClient& client() const { return *client_; }

 private:
  std::string api_key_;
  std::string base_url_;
  std::shared_ptr<base::HttpClient> client_;
  // What each model has refused of the standard request, for the life of the provider.
  std::shared_ptr<ModelAdaptations> adaptations_ = std::make_shared<ModelAdaptations>();
  std::size_t max_reply_bytes_ = ReplyBudget::kDefaultMaxBytes;
};

}  // namespace tolvo::llm
