#include "llm/anthropic_request.hpp"

#include "base/json_pull.hpp"
#include "base/utf8.hpp"

#include <cmath>
#include <utility>

namespace tolvo::llm::anthropic {

namespace {

using base::Json;

Json ephemeral() { return Json{{"type", "ephemeral"}}; }

Json content_json(ChatContent content) {
  if (auto* text = std::get_if<std::string>(&content)) return Json(std::move(*text));
  Json blocks = Json::array();
  for (ContentBlock& block : std::get<std::vector<ContentBlock>>(content)) {
    if (auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
      blocks.push_back(Json{{"text", std::move(t->text)}, {"type", "text"}});
    } else if (auto* u = std::get_if<ContentBlock::ToolUse>(&block.value)) {
      blocks.push_back(
          Json{{"id", std::move(u->id)}, {"input", std::move(u->input)}, {"name", std::move(u->name)}, {"type", "tool_use"}});
    } else {
      auto& r = std::get<ContentBlock::ToolResult>(block.value);
      blocks.push_back(Json{{"content", std::move(r.content)},
                            {"is_error", r.is_error},
                            {"tool_use_id", std::move(r.tool_use_id)},
                            {"type", "tool_result"}});
    }
  }
  return blocks;
}

}  // namespace

bool is_official_api(std::string_view base_url) { return base_url.find(kOfficialHost) != std::string_view::npos; }

std::string messages_url(std::string_view base_url) {
  std::string url(base_url);
  if (base_url.ends_with("/messages")) return url;
  if (base_url.find("/v1") != std::string_view::npos) return url + "/messages";
  return url + "/v1/messages";
}

Json request_body(std::vector<ChatMessage> messages, std::vector<ToolDef> tools, const LlmConfig& config) {
  const bool caching = config.cache_enabled;
  Json body = Json::object();
  body["max_tokens"] = config.max_tokens;
  Json msgs = Json::array();
  for (ChatMessage& m : messages) {
    msgs.push_back(Json{{"content", content_json(std::move(m.content))}, {"role", role_name(m.role)}});
  }
  body["messages"] = std::move(msgs);
  body["model"] = config.model;
  body["stream"] = true;
  if (config.system_blocks && !config.system_blocks->empty()) {
    Json system = Json::array();
    for (const SystemBlock& b : *config.system_blocks) {
      Json block{{"text", b.text}, {"type", "text"}};
      if (b.cache) block["cache_control"] = ephemeral();
      system.push_back(std::move(block));
    }
    body["system"] = std::move(system);
  } else if (config.system_prompt) {
    if (caching) {
      body["system"] =
          Json::array({Json{{"cache_control", ephemeral()}, {"text", *config.system_prompt}, {"type", "text"}}});
    } else {
      body["system"] = *config.system_prompt;
    }
  }
  body["temperature"] = std::isfinite(config.temperature) ? Json(config.temperature) : Json(nullptr);
  if (config.thinking_budget) body["thinking"] = Json{{"budget_tokens", *config.thinking_budget}, {"type", "enabled"}};
  if (!tools.empty()) {
    Json list = Json::array();
    for (ToolDef& t : tools) {
      list.push_back(Json{{"description", std::move(t.description)},
                          {"input_schema", std::move(t.parameters)},
                          {"name", std::move(t.name)}});
    }
    if (caching) list.back()["cache_control"] = ephemeral();
    body["tools"] = std::move(list);
  }
  return body;
}

base::HttpHeaders request_headers(std::string_view base_url, std::string_view api_key, const LlmConfig& config) {
  base::HttpHeaders headers;
  headers.emplace_back("content-type", "application/json");
  if (is_official_api(base_url)) {
    headers.emplace_back("x-api-key", base::is_valid_header_value(api_key) ? std::string(api_key) : std::string());
    headers.emplace_back("anthropic-version", "2023-06-01");
    std::string beta;
    if (config.cache_enabled) beta = "prompt-caching-2024-07-31";
    if (config.thinking_budget) {
      if (!beta.empty()) beta += ",";
      beta += "interleaved-thinking-2025-05-14";
    }
    if (!beta.empty()) headers.emplace_back("anthropic-beta", std::move(beta));
  } else {
    std::string auth = "Bearer " + std::string(api_key);
    if (base::is_valid_header_value(auth)) headers.emplace_back("authorization", std::move(auth));
  }
  return headers;
}

LlmError error_from_response(std::uint16_t status, const std::string& body_text) {
  Json doc;
  try {
    doc = base::pull_json(body_text);
  } catch (const base::JsonError&) {
    return LlmError::api(status, body_text);
  }
  std::string type = "unknown";
  std::string message = body_text;
  if (doc.is_object()) {
    auto err = doc.find("error");
    if (err != doc.end() && err->is_object()) {
      auto t = err->find("type");
      if (t != err->end() && t->is_string()) type = t->get<std::string>();
      auto m = err->find("message");
      if (m != err->end() && m->is_string()) message = m->get<std::string>();
    }
  }
  if (type == "invalid_request_error") return LlmError::config(std::move(message));
  if (type == "authentication_error") return LlmError::authentication_failed(std::move(message));
  if (type == "rate_limit_error") return LlmError::rate_limited(60);
  if (type == "overloaded_error") return LlmError::provider_unavailable(std::move(message));
  return LlmError::api(status, std::move(message));
}

std::optional<Refusal> refusal_from_response(std::uint16_t status, std::string_view body_text) {
  std::optional<base::Json> error = refusal_error(status, body_text);
  if (!error || string_member(*error, "type") != "invalid_request_error") return std::nullopt;
  const std::string message = string_member(*error, "message");
  if (base::trim(message).starts_with("`temperature` is deprecated")) return Refusal::Temperature;
  return std::nullopt;
}

}  // namespace tolvo::llm::anthropic
