#include "llm/provider_registry.hpp"

#include "llm/anthropic_provider.hpp"
#include "llm/openai_provider.hpp"

#include <gtest/gtest.h>

using namespace tolvo::llm;

namespace {

// A provider with a catalogue of its own choosing; it never sends anything.
class StubProvider final : public LlmProvider {
 public:
  StubProvider(std::string id, std::vector<std::string> models) : id_(std::move(id)), models_(std::move(models)) {}
  std::string id() const override { return id_; }
  std::string name() const override { return id_; }
  std::vector<ModelInfo> supported_models() const override {
    std::vector<ModelInfo> out;
    for (const auto& m : models_) out.push_back(ModelInfo{m, m, 1000, 100, true, false});
    return out;
  }
  asio::awaitable<LlmEventStream> chat_stream(std::vector<ChatMessage>, std::vector<ToolDef>, LlmConfig,
                                              std::shared_ptr<tolvo::base::TaskScope>) override {
    co_return LlmEventStream::from_items({});
  }

 private:
  std::string id_;
  std::vector<std::string> models_;
};

std::string picked(const ProviderRegistry& r, const std::string& model) {
  auto p = r.get_for_model(model);
  return p ? p->id() : "none";
}

}  // namespace

TEST(ProviderRegistry, LookupOrderWithBothProviders) {
  ProviderRegistry r;
  r.register_provider(std::make_shared<AnthropicProvider>("k"));
  r.register_provider(std::make_shared<OpenAIProvider>("k"));
  r.set_default("anthropic");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"claude-3-5-haiku-20241022", "anthropic"},  // exact
      {"gpt-4", "openai"},                          // exact
      {"claude-sonnet-4-5", "anthropic"},           // a prefix of a catalogued id
      {"gpt-4o-2024-08-06", "openai"},              // begins with catalogued ids
      {"o1", "openai"},                             // begins "o1-preview" and "o1-mini"
      {"Claude-Opus-Next", "anthropic"},            // name rule, after lower-casing
      {"deepseek-chat", "openai"},
      {"qwen-max", "openai"},
      {"GLM-4", "openai"},
      {"Llama-3", "openai"},
      {"yi-large", "openai"},
      {"mistral-large", "openai"},
      {"o3-mini", "openai"},
      {"o3", "anthropic"},  // no hyphen: the default
      {"my-local-model", "anthropic"},
      {"DEEPSEE\xE2\x84\xAA", "openai"},  // KELVIN SIGN lower-cases to "k"
  };
  for (const auto& [model, id] : cases) EXPECT_EQ(picked(r, model), id) << model;
  EXPECT_NE(r.get_for_model(""), nullptr);  // every key begins with the empty id

  r.set_default("openai");
  EXPECT_EQ(picked(r, "my-local-model"), "openai");
  // The default model, the retired default it succeeds and one no longer catalogued all stay
  // with the Anthropic provider whichever provider is the default.
  EXPECT_EQ(picked(r, "claude-sonnet-4-6"), "anthropic");
  EXPECT_EQ(picked(r, "claude-sonnet-4-5-20250929"), "anthropic");
  EXPECT_EQ(picked(r, "claude-sonnet-4-20250514"), "anthropic");
}

TEST(ProviderRegistry, OnlyAnthropicRegistered) {
  ProviderRegistry r;
  r.register_provider(std::make_shared<AnthropicProvider>("k"));
  EXPECT_EQ(picked(r, "gpt-4o-mini"), "none");  // the name rule decides, even without its provider
  r.set_default("openai");                       // not registered: ignored
  EXPECT_EQ(r.default_provider(), "anthropic");
  EXPECT_EQ(picked(r, "my-local-model"), "anthropic");
}

TEST(ProviderRegistry, EmptyRegistryFindsNothing) {
  ProviderRegistry r;
  for (const char* model : {"claude-3-opus-20240229", "gpt-4", "", "anything"}) EXPECT_EQ(picked(r, model), "none");
}

TEST(ProviderRegistry, IndexRulesWithCustomCatalogues) {
  ProviderRegistry r;
  r.register_provider(std::make_shared<StubProvider>("local", std::vector<std::string>{"*"}));
  r.register_provider(std::make_shared<StubProvider>("other", std::vector<std::string>{"exact-model"}));
  EXPECT_EQ(picked(r, "exact-model"), "other");  // exact before wildcard
  EXPECT_EQ(picked(r, "claude-x"), "local");     // the wildcard before the name rules

  // A later registration wins an id; replacing a provider keeps its old ids, now leading to the new one.
  ProviderRegistry s;
  s.register_provider(std::make_shared<StubProvider>("a", std::vector<std::string>{"m1", "m2"}));
  s.register_provider(std::make_shared<StubProvider>("b", std::vector<std::string>{"m2"}));
  auto replacement = std::make_shared<StubProvider>("a", std::vector<std::string>{"m3"});
  s.register_provider(replacement);
  EXPECT_EQ(picked(s, "m2"), "b");
  EXPECT_EQ(s.get_for_model("m1"), replacement);
  EXPECT_EQ(s.default_provider(), "a");

  // An index entry whose provider is not stored decides "none" (no fall-through).
  ProviderRegistry t;
  t.register_provider(std::make_shared<StubProvider>("openai", std::vector<std::string>{"claude-fake"}));
  EXPECT_EQ(picked(t, "claude-fake"), "openai");
  EXPECT_EQ(picked(t, "claude-other"), "none");  // name rule: anthropic, not registered
}

TEST(ProviderContract, CatalogueLimitsAndEstimates) {
  AnthropicProvider a("k");
  OpenAIProvider o("k");
  EXPECT_EQ(a.context_limit("claude-3-opus-20240229"), 200000u);
  EXPECT_EQ(o.context_limit("gpt-4"), 8192u);
  EXPECT_EQ(o.context_limit("gpt-3.5-turbo"), 16385u);
  EXPECT_EQ(o.context_limit("gpt-4-0613"), 200000u);  // no prefix matching
  EXPECT_EQ(a.estimate_tokens(""), 0u);
  EXPECT_EQ(o.estimate_tokens(""), 0u);
  EXPECT_EQ(a.estimate_tokens("1234567"), 2u);
  EXPECT_EQ(o.estimate_tokens("1234567"), 1u);
  EXPECT_EQ(o.estimate_tokens("\xC3\xA9\xC3\xA9"), 1u);  // bytes, not characters
  EXPECT_EQ(a.supported_models().size(), 7u);
  EXPECT_EQ(a.supported_models()[0], (ModelInfo{"claude-sonnet-4-6", "Claude Sonnet 4.6", 200000, 8192, true, true}));
  EXPECT_EQ(a.supported_models()[1].id, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(o.supported_models().size(), 7u);
  EXPECT_EQ(o.supported_models()[5], (ModelInfo{"o1-preview", "O1 Preview", 128000, 8192, false, false}));
  EXPECT_EQ(a.base_url(), "https://api.anthropic.com");
  EXPECT_EQ(o.base_url(), "https://api.openai.com");

  // Only a custom host restricts the client to HTTP/1.1.
  EXPECT_FALSE(a.client().options().http1_only);
  AnthropicProvider proxied = AnthropicProvider("k").with_base_url("http://proxy/api.anthropic.com");
  EXPECT_TRUE(proxied.is_official_api());
  EXPECT_FALSE(proxied.client().options().http1_only);
  AnthropicProvider custom = AnthropicProvider("k").with_base_url("http://localhost:8080");
  EXPECT_FALSE(custom.is_official_api());
  EXPECT_TRUE(custom.client().options().http1_only);
}

TEST(LlmErrorText, FixedTexts) {
  const std::vector<std::pair<LlmError, std::string>> cases = {
      {LlmError::api(404, "x"), "API error: 404 - x"},
      {LlmError::rate_limited(60), "Rate limited, retry after 60s"},
      {LlmError::context_length_exceeded(1000, 500), "Context length exceeded: 1000 > 500"},
      {LlmError::network("n"), "Network error: n"},
      {LlmError::parse("p"), "Parse error: p"},
      {LlmError::config("c"), "Configuration error: c"},
      {LlmError::provider_unavailable("u"), "Provider unavailable: u"},
      {LlmError::model_not_supported("m"), "Model not supported: m"},
      {LlmError::authentication_failed("a"), "Authentication failed: a"},
      {LlmError::timeout(30), "Request timeout after 30s"},
      {LlmError::stream_interrupted("s"), "Stream interrupted: s"},
  };
  for (const auto& [e, text] : cases) EXPECT_STREQ(e.what(), text.c_str());

  using tolvo::base::HttpError;
  EXPECT_EQ(LlmError::from_http_error(HttpError(HttpError::Kind::Timeout, "t")).message(), "Request timeout after 30s");
  EXPECT_EQ(LlmError::from_http_error(HttpError(HttpError::Kind::Connect, "refused")).message(),
            "Network error: Connection failed: refused");
  EXPECT_EQ(LlmError::from_http_error(HttpError(HttpError::Kind::Status, "bad", 502)).message(), "API error: 502 - bad");
  EXPECT_EQ(LlmError::from_http_error(HttpError(HttpError::Kind::Other, "odd")).message(), "Network error: odd");

  EXPECT_EQ(LlmError::api(401, "bad key sk-secret-123 given").redacted("sk-secret-123").message(),
            "API error: 401 - bad key [REDACTED] given");
}
