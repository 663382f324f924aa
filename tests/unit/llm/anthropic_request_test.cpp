#include "llm/anthropic_request.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tolvo::llm;
using namespace tolvo::llm::anthropic;
using tolvo::base::HttpHeaders;
using tolvo::base::Json;

namespace {

std::vector<ToolDef> three_tools() {
  return {{"read", "Read a file", Json{{"type", "object"}}},
          {"glob", "Find files", Json{{"type", "object"}}},
          {"bash", "Run", Json{{"properties", {{"command", {{"type", "string"}}}}}, {"type", "object"}}}};
}

std::string body(std::vector<ChatMessage> messages, std::vector<ToolDef> tools, const LlmConfig& config) {
  return tolvo::base::dump_compact(request_body(std::move(messages), std::move(tools), config));
}

LlmConfig config(bool cache, std::optional<std::uint64_t> thinking = std::nullopt,
                 std::optional<std::string> system = "You help.") {
  LlmConfig c;
  c.model = "claude-sonnet-4-5-20250929";
  c.max_tokens = 8192;
  c.temperature = 0.7;
  c.system_prompt = std::move(system);
  c.cache_enabled = cache;
  c.thinking_budget = thinking;
  return c;
}

}  // namespace

TEST(AnthropicRequest, Url) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.anthropic.com", "https://api.anthropic.com/v1/messages"},
      {"http://host:8080/v1", "http://host:8080/v1/messages"},
      {"http://host/v1/messages", "http://host/v1/messages"},
      {"http://host/proxy/messages", "http://host/proxy/messages"},
      {"http://host", "http://host/v1/messages"},
      {"http://host/", "http://host//v1/messages"},
      {"http://host/v1beta", "http://host/v1beta/messages"},
      {"http://host/api/v1/anthropic", "http://host/api/v1/anthropic/messages"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(messages_url(base), url) << base;
}

TEST(AnthropicRequest, Headers) {
  using H = HttpHeaders;
  const std::string ct = "content-type";
  struct Case {
    const char* name;
    std::string base;
    std::string key;
    LlmConfig config;
    H expected;
  };
  const std::vector<Case> cases = {
      {"official, caching", "https://api.anthropic.com", "sk-1", config(true),
       H{{ct, "application/json"}, {"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"},
         {"anthropic-beta", "prompt-caching-2024-07-31"}}},
      {"official, thinking", "https://api.anthropic.com", "sk-1", config(false, 1024),
       H{{ct, "application/json"}, {"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"},
         {"anthropic-beta", "interleaved-thinking-2025-05-14"}}},
      {"official, both", "https://api.anthropic.com", "sk-1", config(true, 2048),
       H{{ct, "application/json"}, {"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"},
         {"anthropic-beta", "prompt-caching-2024-07-31,interleaved-thinking-2025-05-14"}}},
      {"official, neither", "https://api.anthropic.com", "sk-1", config(false),
       H{{ct, "application/json"}, {"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"}}},
      {"host name inside the path counts as official", "http://127.0.0.1:9/api.anthropic.com/v1", "sk-1", config(false),
       H{{ct, "application/json"}, {"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"}}},
      {"official, key with a line break", "https://api.anthropic.com", "sk\n1", config(false),
       H{{ct, "application/json"}, {"x-api-key", ""}, {"anthropic-version", "2023-06-01"}}},
      {"custom host", "http://localhost:4000", "sk-1", config(true, 1024),
       H{{ct, "application/json"}, {"authorization", "Bearer sk-1"}}},
      {"custom host, key with DEL", "http://localhost:4000", "sk\x7f", config(true), H{{ct, "application/json"}}},
      {"custom host, a tab is allowed", "http://localhost:4000", "a\tb", config(false),
       H{{ct, "application/json"}, {"authorization", "Bearer a\tb"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(request_headers(c.base, c.key, c.config), c.expected) << c.name;
}

TEST(AnthropicRequest, Body) {
  const std::vector<ChatMessage> hello = {ChatMessage::user("Hi")};
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::vector<ToolDef> tools;
    LlmConfig config;
    std::string expected;
  };
  LlmConfig blocks = config(true);
  blocks.system_blocks = std::vector<SystemBlock>{{"Static part", true}, {"Dynamic part", false}};
  LlmConfig empty_blocks = config(false);
  empty_blocks.system_blocks = std::vector<SystemBlock>{};
  LlmConfig nan = config(false, std::nullopt, std::nullopt);
  nan.temperature = std::nan("");
  const std::vector<Case> cases = {
      {"caching on: system array, cache_control on the last tool only", hello, three_tools(), config(true),
       R"({"max_tokens":8192,"messages":[{"content":"Hi","role":"user"}],"model":"claude-sonnet-4-5-20250929",)"
       R"("stream":true,"system":[{"cache_control":{"type":"ephemeral"},"text":"You help.","type":"text"}],)"
       R"("temperature":0.7,"tools":[{"description":"Read a file","input_schema":{"type":"object"},"name":"read"},)"
       R"({"description":"Find files","input_schema":{"type":"object"},"name":"glob"},)"
       R"({"cache_control":{"type":"ephemeral"},"description":"Run","input_schema":{"properties":{"command":)"
       R"({"type":"string"}},"type":"object"},"name":"bash"}]})"},
      {"caching off, thinking: system string, no cache_control", hello, three_tools(), config(false, 1024),
       R"({"max_tokens":8192,"messages":[{"content":"Hi","role":"user"}],"model":"claude-sonnet-4-5-20250929",)"
       R"("stream":true,"system":"You help.","temperature":0.7,"thinking":{"budget_tokens":1024,"type":"enabled"},)"
       R"("tools":[{"description":"Read a file","input_schema":{"type":"object"},"name":"read"},)"
       R"({"description":"Find files","input_schema":{"type":"object"},"name":"glob"},)"
       R"({"description":"Run","input_schema":{"properties":{"command":{"type":"string"}},"type":"object"},"name":"bash"}]})"},
      {"system blocks win and carry their own cache flags", hello, {}, blocks,
       R"({"max_tokens":8192,"messages":[{"content":"Hi","role":"user"}],"model":"claude-sonnet-4-5-20250929",)"
       R"("stream":true,"system":[{"cache_control":{"type":"ephemeral"},"text":"Static part","type":"text"},)"
       R"({"text":"Dynamic part","type":"text"}],"temperature":0.7})"},
      {"empty system blocks fall back to the prompt", hello, {}, empty_blocks,
       R"({"max_tokens":8192,"messages":[{"content":"Hi","role":"user"}],"model":"claude-sonnet-4-5-20250929",)"
       R"("stream":true,"system":"You help.","temperature":0.7})"},
      {"no system, temperature not finite", {}, {}, nan,
       R"({"max_tokens":8192,"messages":[],"model":"claude-sonnet-4-5-20250929","stream":true,"temperature":null})"},
      {"blocks of every kind, in order",
       {ChatMessage::blocks(ChatRole::Assistant,
                            {ContentBlock::Text{"Reading."},
                             ContentBlock::ToolUse{"toolu_1", "read", Json{{"path", "a.txt"}, {"limit", 5}}}}),
        ChatMessage::blocks(ChatRole::User, {ContentBlock::ToolResult{"toolu_1", "line 1", false},
                                             ContentBlock::ToolResult{"toolu_2", "boom", true}}),
        ChatMessage::blocks(ChatRole::User, {})},
       {},
       config(false, std::nullopt, ""),
       R"({"max_tokens":8192,"messages":[{"content":[{"text":"Reading.","type":"text"},)"
       R"({"id":"toolu_1","input":{"limit":5,"path":"a.txt"},"name":"read","type":"tool_use"}],"role":"assistant"},)"
       R"({"content":[{"content":"line 1","is_error":false,"tool_use_id":"toolu_1","type":"tool_result"},)"
       R"({"content":"boom","is_error":true,"tool_use_id":"toolu_2","type":"tool_result"}],"role":"user"},)"
       R"({"content":[],"role":"user"}],"model":"claude-sonnet-4-5-20250929","stream":true,"system":"","temperature":0.7})"},
      {"text that is not UTF-8 is written with replacement characters", {ChatMessage::user("a\xFF" "b")}, {},
       config(false, std::nullopt, std::nullopt),
       "{\"max_tokens\":8192,\"messages\":[{\"content\":\"a\xEF\xBF\xBD" "b\",\"role\":\"user\"}],"
       "\"model\":\"claude-sonnet-4-5-20250929\",\"stream\":true,\"temperature\":0.7}"},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.messages, c.tools, c.config), c.expected) << c.name;
}

TEST(AnthropicRequest, ErrorMapping) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string expected;
    LlmError::Kind kind;
  };
  using K = LlmError::Kind;
  const std::vector<Case> cases = {
      {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "Provider unavailable: Overloaded",
       K::ProviderUnavailable},
      {429, "slow down", "API error: 429 - slow down", K::Api},
      {400, R"({"error":{"type":"rate_limit_error","message":"x"}})", "Rate limited, retry after 60s", K::RateLimited},
      {500, R"({"message":"internal"})", R"(API error: 500 - {"message":"internal"})", K::Api},
      {401, R"({"error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "Authentication failed: invalid x-api-key", K::AuthenticationFailed},
      {400, R"({"error":{"type":"invalid_request_error","message":"max_tokens too large"}})",
       "Configuration error: max_tokens too large", K::Config},
      {418, R"({"error":{"type":"teapot_error","message":"short and stout"}})", "API error: 418 - short and stout", K::Api},
      {404, R"({"error":{"type":"not_found_error","message":7}})",
       R"(API error: 404 - {"error":{"type":"not_found_error","message":7}})", K::Api},
      {503, "", "API error: 503 - ", K::Api},
      {401, R"({"error":{"type":"authentication_error","message":"m"},"n":1e999})",
       R"(API error: 401 - {"error":{"type":"authentication_error","message":"m"},"n":1e999})", K::Api},
  };
  for (const Case& c : cases) {
    LlmError e = error_from_response(c.status, c.body);
    EXPECT_EQ(e.message(), c.expected) << c.body;
    EXPECT_EQ(e.kind(), c.kind) << c.body;
  }
}
