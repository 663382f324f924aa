#pragma once
// The provider for OpenAI-style chat completions: the official OpenAI API and compatible
// endpoints of other vendors.

#include "base/http_client.hpp"
#include "llm/provider.hpp"
#include "llm/reply_budget.hpp"
#include "llm/request_adaptation.hpp"

#include <memory>
#include <string>

namespace tolvo::llm {

class OpenAIProvider final : public LlmProvider {
 public:
  // The official API root; the client may use HTTP/2.
  explicit OpenAIProvider(std::string api_key);

  // The API root may be replaced before the provider is shared; the client stays.
  void set_base_url(std::string base_url) { base_url_ = std::move(base_url); }
  OpenAIProvider with_base_url(std::string base_url) && {
    base_url_ = std::move(base_url);
    return std::move(*this);
  }
  const std::string& base_url() const { return base_url_; }

  // Caps the bytes of each reply (tests use a small cap instead of streaming the default's size).
  OpenAIProvider with_max_reply_bytes(std::size_t bytes) && {
    max_reply_bytes_ = bytes;
    return std::move(*this);
  }

  std::string id() const override { return "openai"; }
  std::string name() const override { return "OpenAI"; }
  std::vector<ModelInfo> supported_models() const override;
  asio::awaitable<LlmEventStream> chat_stream(std::vector<ChatMessage> messages, std::vector<ToolDef> tools,
                                              LlmConfig config, std::shared_ptr<base::TaskScope> scope) override;

 private:
  std::string api_key_;
  std::string base_url_;
  std::shared_ptr<base::HttpClient> client_;
  // What each model has refused of the standard request, for the life of the provider.
  std::shared_ptr<ModelAdaptations> adaptations_ = std::make_shared<ModelAdaptations>();
  std::size_t max_reply_bytes_ = ReplyBudget::kDefaultMaxBytes;
};

}  // namespace tolvo::llm
