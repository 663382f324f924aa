// Which answers count as a model's documented refusal of a request setting, and what the
// request looks like without it.

#include "llm/anthropic_request.hpp"
#include "llm/openai_request.hpp"
#include "llm/request_adaptation.hpp"

#include "refusal_bodies.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tolvo::llm;
using namespace tolvo::llm::test;
using tolvo::base::Json;

namespace {

std::string padded(std::string body) {
  // White space the reader would accept, past the size a refusal is read at.
  return body + std::string(kMaxRefusalBodyBytes, ' ');
}

}  // namespace

TEST(RequestAdaptation, RefusalsAreReadFromTheErrorsFields) {
  struct Case {
    const char* name;
    RefusalReader reader;
    std::uint16_t status;
    std::string body;
    std::optional<Refusal> expected;
  };
  const RefusalReader anthropic = &anthropic::refusal_from_response;
  const RefusalReader openai = &openai::refusal_from_response;
  const std::vector<Case> cases = {
      {"anthropic temperature", anthropic, 400, kAnthropicTemperature, Refusal::Temperature},
      {"anthropic, status not 400", anthropic, 500, kAnthropicTemperature, std::nullopt},
      {"anthropic, other message", anthropic, 400,
       R"({"type":"error","error":{"type":"invalid_request_error","message":"temperature: range: 0..1"}})", std::nullopt},
      {"anthropic, message only mentions it", anthropic, 400,
       R"({"error":{"type":"invalid_request_error","message":"x `temperature` is deprecated for this model."}})", std::nullopt},
      {"anthropic, other type", anthropic, 400,
       R"({"error":{"type":"api_error","message":"`temperature` is deprecated for this model."}})", std::nullopt},
      {"anthropic, message not a string", anthropic, 400, R"({"error":{"type":"invalid_request_error","message":1}})",
       std::nullopt},
      {"anthropic, text body", anthropic, 400, "`temperature` is deprecated for this model.", std::nullopt},
      {"anthropic, body too large", anthropic, 400, padded(kAnthropicTemperature), std::nullopt},
      {"openai temperature", openai, 400, kOpenAITemperature, Refusal::Temperature},
      {"openai temperature, unsupported parameter", openai, 400,
       R"({"error":{"message":"Unsupported parameter: 'temperature' is not supported with this model.","type":"invalid_request_error","param":"temperature","code":"unsupported_parameter"}})",
       Refusal::Temperature},
      {"openai max_tokens", openai, 400, kOpenAIMaxTokens, Refusal::MaxTokens},
      {"openai, status not 400", openai, 404, kOpenAIMaxTokens, std::nullopt},
      {"openai, temperature out of range", openai, 400,
       R"({"error":{"message":"Invalid 'temperature': decimal above maximum value.","type":"invalid_request_error","param":"temperature","code":"decimal_above_max_value"}})",
       std::nullopt},
      {"openai, max_tokens too large", openai, 400,
       R"({"error":{"message":"max_tokens is too large","type":"invalid_request_error","param":"max_tokens","code":null}})",
       std::nullopt},
      {"openai, the param only in the message", openai, 400,
       R"({"error":{"message":"param max_tokens code unsupported_parameter","type":"invalid_request_error"}})", std::nullopt},
      {"openai, error not an object", openai, 400, R"({"error":"unsupported_parameter max_tokens"})", std::nullopt},
      {"openai, body too large", openai, 400, padded(kOpenAIMaxTokens), std::nullopt},
      {"openai reads no anthropic refusal", openai, 400, kAnthropicTemperature, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reader(c.status, c.body), c.expected) << c.name;
}

TEST(RequestAdaptation, AdaptedBodies) {
  const Json standard = Json::parse(R"({"max_tokens":1024,"model":"m","stream":true,"temperature":0.7})");
  Json body = standard;
  EXPECT_TRUE(adapt_body(body, Refusal::MaxTokens));
  EXPECT_EQ(body, Json::parse(R"({"max_completion_tokens":1024,"model":"m","stream":true,"temperature":0.7})"));
  EXPECT_FALSE(adapt_body(body, Refusal::MaxTokens));  // once only
  EXPECT_TRUE(adapt_body(body, Refusal::Temperature));
  EXPECT_EQ(body, Json::parse(R"({"max_completion_tokens":1024,"model":"m","stream":true})"));
  EXPECT_FALSE(adapt_body(body, Refusal::Temperature));

  // A refusal a body cannot answer (the same refusal again) gives nothing to send.
  auto known = std::make_shared<ModelAdaptations>();
  AdaptiveBody adaptive(standard, "m", known, &openai::refusal_from_response, "test");
  EXPECT_EQ(adaptive.json(), standard);
  EXPECT_EQ(adaptive.after_refusal(400, kOpenAITemperature),
            std::optional<std::string>(R"({"max_tokens":1024,"model":"m","stream":true})"));
  EXPECT_EQ(adaptive.after_refusal(400, kOpenAITemperature), std::nullopt);
  EXPECT_EQ(adaptive.after_refusal(400, R"({"error":{"message":"other"}})"), std::nullopt);
  EXPECT_EQ(known->of("m"), static_cast<unsigned>(Refusal::Temperature));

  // A later body of the same model starts adapted; another model's does not.
  EXPECT_EQ(AdaptiveBody(standard, "m", known, nullptr, "test").json(),
            Json::parse(R"({"max_tokens":1024,"model":"m","stream":true})"));
  EXPECT_EQ(AdaptiveBody(standard, "m2", known, nullptr, "test").json(), standard);
}

TEST(RequestAdaptation, TheTableOfModelsIsBounded) {
  ModelAdaptations known;
  for (std::size_t i = 0; i < ModelAdaptations::kMaxModels + 10; ++i) {
    known.remember("model-" + std::to_string(i), Refusal::Temperature);
  }
  EXPECT_EQ(known.of("model-0"), static_cast<unsigned>(Refusal::Temperature));
  EXPECT_EQ(known.of("model-" + std::to_string(ModelAdaptations::kMaxModels)), 0u);
  // A model already known still learns its next refusal.
  known.remember("model-0", Refusal::MaxTokens);
  EXPECT_EQ(known.of("model-0"), static_cast<unsigned>(Refusal::Temperature) | static_cast<unsigned>(Refusal::MaxTokens));
}
