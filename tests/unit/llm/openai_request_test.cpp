#include "llm/openai_request.hpp"

#include "base/log.hpp"

#include <gtest/gtest.h>

#include <mutex>

using namespace tolvo::llm;
using namespace tolvo::llm::openai;
using tolvo::base::Json;

namespace {

LlmConfig config(std::string model, double temperature, std::uint64_t max_tokens,
                 std::optional<std::string> system = std::nullopt) {
  LlmConfig c;
  c.model = std::move(model);
  c.temperature = temperature;
  c.max_tokens = max_tokens;
  c.system_prompt = std::move(system);
  c.cache_enabled = true;  // read only by the Anthropic client
  return c;
}

std::string messages_json(std::vector<ChatMessage> messages, std::optional<std::string> system = std::nullopt) {
  return tolvo::base::dump_compact(convert_messages(std::move(messages), config("gpt-4o", 0.7, 100, std::move(system))));
}

}  // namespace

TEST(OpenAIRequest, Url) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.openai.com", "https://api.openai.com/v1/chat/completions"},
      {"http://host/", "http://host/v1/chat/completions"},
      {"http://host///", "http://host/v1/chat/completions"},
      {"http://host/v1", "http://host/v1/chat/completions"},
      {"http://host/v1///", "http://host/v1/chat/completions"},
      {"https://open.bigmodel.cn/api/paas/v4", "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
      {"https://open.bigmodel.cn/api/paas/v4/", "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
      {"http://host/v3/openai", "http://host/v3/openai/chat/completions"},
      {"http://host/v5", "http://host/v5/v1/chat/completions"},
      {"http://host/v10", "http://host/v10/v1/chat/completions"},
      {"http://host/api", "http://host/api/v1/chat/completions"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(chat_completions_url(base), url) << base;
}

TEST(OpenAIRequest, BodyLimitsAndOptions) {
  struct Case {
    const char* name;
    std::string base;
    LlmConfig config;
    std::string expected;
  };
  const std::string msgs = R"("messages":[{"content":"Hi","role":"user"}])";
  const std::vector<Case> cases = {
      {"a GLM model anywhere: temperature kept, tokens capped", "http://host", config("GLM-4.6", 0.7, 8192),
       R"({"max_tokens":4096,)" + msgs + R"(,"model":"GLM-4.6","stream":true,"temperature":0.7})"},
      {"GLM: zero temperature and zero tokens are left out", "http://host", config("glm-4", 0.0, 0),
       "{" + msgs + R"(,"model":"glm-4","stream":true})"},
      {"GLM: temperature 1.0 is kept", "http://host", config("glm-4", 1.0, 10),
       R"({"max_tokens":10,)" + msgs + R"(,"model":"glm-4","stream":true,"temperature":1.0})"},
      {"GLM: temperature 1.5 is left out", "http://host", config("glm-4", 1.5, 10),
       R"({"max_tokens":10,)" + msgs + R"(,"model":"glm-4","stream":true})"},
      {"a GLM endpoint with another model", "https://open.bigmodel.cn/api/paas/v4", config("gpt-4o", 2.0, 5000),
       R"({"max_tokens":4096,)" + msgs + R"(,"model":"gpt-4o","stream":true})"},
      {"not GLM: zero tokens still sent", "http://host", config("gpt-4o", 0.0, 0),
       R"({"max_tokens":0,)" + msgs + R"(,"model":"gpt-4o","stream":true,"temperature":0.0})"},
      {"official host asks for usage", "https://api.openai.com", config("gpt-4o", 0.5, 100),
       R"({"max_tokens":100,)" + msgs +
           R"(,"model":"gpt-4o","stream":true,"stream_options":{"include_usage":true},"temperature":0.5})"},
      {"official host with a GLM model", "https://api.openai.com/v1", config("glm-4", 0.5, 100),
       R"({"max_tokens":100,)" + msgs + R"(,"model":"glm-4","stream":true,"stream_options":{"include_usage":true},"temperature":0.5})"},
  };
  for (const Case& c : cases) {
    std::string got = tolvo::base::dump_compact(request_body({ChatMessage::user("Hi")}, {}, c.config, c.base));
    EXPECT_EQ(got, c.expected) << c.name;
  }

  // Tools, with their nested keys sorted.
  std::vector<ToolDef> tools = {{"read", "Read a file", Json{{"type", "object"}, {"required", {"path"}}}}};
  EXPECT_EQ(tolvo::base::dump_compact(request_body({}, tools, config("gpt-4o", 0.7, 1, "S"), "http://host")),
            R"({"max_tokens":1,"messages":[{"content":"S","role":"system"}],"model":"gpt-4o","stream":true,)"
            R"("temperature":0.7,"tools":[{"function":{"description":"Read a file","name":"read",)"
            R"("parameters":{"required":["path"],"type":"object"}},"type":"function"}]})");
}

TEST(OpenAIRequest, MessageConversion) {
  std::mutex mutex;
  std::vector<std::string> warnings;
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    if (r.level != tolvo::base::LogLevel::Warn) return;
    std::lock_guard lock(mutex);
    warnings.emplace_back(r.message);
  });
  using B = ContentBlock;
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::optional<std::string> system;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no system prompt", {ChatMessage::user("Hi")}, std::nullopt, R"([{"content":"Hi","role":"user"}])"},
      {"an empty system prompt still gives a message", {ChatMessage::assistant("Yo")}, "",
       R"([{"content":"","role":"system"},{"content":"Yo","role":"assistant"}])"},
      {"text blocks join with a line feed", {ChatMessage::blocks(ChatRole::User, {B::Text{"one"}, B::Text{"two"}})}, std::nullopt,
       R"([{"content":"one\ntwo","role":"user"}])"},
      {"text and tool uses become one assistant message",
       {ChatMessage::blocks(ChatRole::Assistant, {B::Text{"Let me look."}, B::ToolUse{"c1", "read", Json{{"path", "a"}}},
                                                  B::ToolUse{"c2", "glob", Json{{"pattern", "*"}}}})},
       std::nullopt,
       R"([{"content":"Let me look.","role":"assistant","tool_calls":[)"
       R"({"function":{"arguments":"{\"path\":\"a\"}","name":"read"},"id":"c1","type":"function"},)"
       R"({"function":{"arguments":"{\"pattern\":\"*\"}","name":"glob"},"id":"c2","type":"function"}]}])"},
      {"tool uses without text have null content",
       {ChatMessage::blocks(ChatRole::Assistant, {B::ToolUse{"c1", "bash", Json::object()}})}, std::nullopt,
       R"([{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"bash"},"id":"c1","type":"function"}]}])"},
      {"a nameless tool use is dropped", {ChatMessage::blocks(ChatRole::Assistant, {B::ToolUse{"c9", "", Json::object()}})},
       std::nullopt, "[]"},
      {"tool results become tool messages, errors included",
       {ChatMessage::blocks(ChatRole::User, {B::ToolResult{"c1", "ok", false}, B::ToolResult{"c2", "failed", true}})},
       std::nullopt,
       R"([{"content":"ok","role":"tool","tool_call_id":"c1"},{"content":"failed","role":"tool","tool_call_id":"c2"}])"},
      {"text then results: the text message comes first",
       {ChatMessage::blocks(ChatRole::User, {B::ToolResult{"c1", "ok", false}, B::Text{"and now?"}})}, std::nullopt,
       R"([{"content":"and now?","role":"user"},{"content":"ok","role":"tool","tool_call_id":"c1"}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(messages_json(c.messages, c.system), c.expected) << c.name;
  tolvo::base::set_log_sink({});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Skipping tool call with empty name in history: id=c9");
}

TEST(OpenAIRequest, Headers) {
  using H = tolvo::base::HttpHeaders;
  EXPECT_EQ(request_headers("sk-9"), (H{{"content-type", "application/json"}, {"authorization", "Bearer sk-9"}}));
  EXPECT_EQ(request_headers("sk\r\n9"), (H{{"content-type", "application/json"}, {"authorization", ""}}));
}
