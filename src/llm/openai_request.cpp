/*
 * Builds a chat-completions request from plain inputs and recognises the answers that refuse one
 * of its settings. The request body takes its messages from the converted history, and the base
 * URL together with the model id decides whether the GLM limits or the standard settings apply.
 * Nothing here sends anything or keeps state between calls. Messages and tools are taken by value,
 * so their text is moved into the JSON instead of copied.
 */
#include "llm/openai_request.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace tolvo::llm::openai {

namespace {

using base::Json;

// Matches a whole path segment, at the end or before a slash, so "/v1" and "/v1/" count but "/v10"
// does not.
bool names_version(std::string_view base) {
  for (char d = '1'; d <= '4'; ++d) {
    const std::string segment = std::string("/v") + d;
    if (base.ends_with(segment) || base.find(segment + "/") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string chat_completions_url(std::string_view base_url) {
  std::string_view trimmed = base_url;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed) + (names_version(base_url) ? "/chat/completions" : "/v1/chat/completions");
}

Json convert_messages(std::vector<ChatMessage> messages, const LlmConfig& config) {
  Json out = Json::array();
  if (config.system_prompt) out.push_back(Json{{"content", *config.system_prompt}, {"role", "system"}});
  for (ChatMessage& m : messages) {
    const char* role = role_name(m.role);
    if (auto* text = std::get_if<std::string>(&m.content)) {
      out.push_back(Json{{"content", std::move(*text)}, {"role", role}});
      continue;
    }
    // Stays unset until a text block arrives, which keeps a message without text apart from one
    // whose text is empty; the latter still gets an entry.
    std::optional<std::string> text;
    Json calls = Json::array();
    // Results are gathered apart because each becomes an entry of its own, whereas the text and
    // the calls of one message merge into a single entry.
    std::vector<Json> tool_messages;
    for (ContentBlock& block : std::get<std::vector<ContentBlock>>(m.content)) {
      if (auto* t = std::get_if<ContentBlock::Text>(&block.value)) {
        // Later text blocks join the first on a new line: "a" and "b" become "a\nb".
        if (text) {
          *text += "\n";
          *text += t->text;
        } else {
          text = std::move(t->text);
        }
      } else if (auto* u = std::get_if<ContentBlock::ToolUse>(&block.value)) {
        // A call without a name is left out of the history; if it was the message's only block,
        // the message adds no entry.
        if (u->name.empty()) {
          base::log_warn("tolvo_llm::openai", "Skipping tool call with empty name in history: id=" + u->id);
          continue;
        }
        // The arguments travel as a string holding compact JSON text, not as a nested object.
        calls.push_back(Json{{"function", Json{{"arguments", base::dump_compact(u->input)}, {"name", std::move(u->name)}}},
                             {"id", std::move(u->id)},
                             {"type", "function"}});
      } else {
        auto& r = std::get<ContentBlock::ToolResult>(block.value);
        tool_messages.push_back(
            Json{{"content", std::move(r.content)}, {"role", "tool"}, {"tool_call_id", std::move(r.tool_use_id)}});
      }
    }
    if (!calls.empty()) {
      // Calls without text need an explicit null content. The role is fixed here, whatever role
      // the source message had.
      out.push_back(Json{{"content", text ? Json(std::move(*text)) : Json(nullptr)},
                         {"role", "assistant"},
                         {"tool_calls", std::move(calls)}});
    } else if (text) {
      out.push_back(Json{{"content", std::move(*text)}, {"role", role}});
    }
    for (Json& t : tool_messages) out.push_back(std::move(t));
  }
  return out;
}

bool is_glm_request(std::string_view base_url, std::string_view model) {
  if (base_url.find(kGlmDomain) != std::string_view::npos) return true;
  // No character outside ASCII lower-cases to an ASCII letter of "glm", so ASCII folding suffices.
  if (model.size() < 3) return false;
  std::string prefix(model.substr(0, 3));
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return prefix == "glm";
}

Json request_body(std::vector<ChatMessage> messages, std::vector<ToolDef> tools, const LlmConfig& config,
                  std::string_view base_url) {
  Json body = Json::object();
  body["model"] = config.model;
  body["messages"] = convert_messages(std::move(messages), config);
  body["stream"] = true;
  if (!is_glm_request(base_url, config.model)) {
    body["max_tokens"] = config.max_tokens;
    // JSON has no NaN or infinity, so a temperature that is not finite is written as null.
    body["temperature"] = std::isfinite(config.temperature) ? Json(config.temperature) : Json(nullptr);
  } else {
    // Out-of-range values are left out, not clamped: 0 and 1.5 send no temperature, and NaN fails
    // both comparisons.
    if (config.temperature > 0.0 && config.temperature <= 1.0) body["temperature"] = config.temperature;
    // Zero leaves the cap out, and larger values are clamped: 8000 is sent as 4096, 1000 as it is.
    if (config.max_tokens != 0) body["max_tokens"] = std::min<std::uint64_t>(config.max_tokens, 4096);
  }
  if (is_official_host(base_url)) body["stream_options"] = Json{{"include_usage", true}};
  if (!tools.empty()) {
    Json list = Json::array();
    for (ToolDef& t : tools) {
      list.push_back(Json{{"function", Json{{"description", std::move(t.description)},
                                            {"name", std::move(t.name)},
                                            {"parameters", std::move(t.parameters)}}},
                          {"type", "function"}});
    }
    // Set only for a non-empty list, so a request without tools has no "tools" member at all.
    body["tools"] = std::move(list);
  }
  return body;
}

base::HttpHeaders request_headers(std::string_view api_key) {
  base::HttpHeaders headers;
  headers.emplace_back("content-type", "application/json");
  std::string auth = "Bearer " + std::string(api_key);
  headers.emplace_back("authorization", base::is_valid_header_value(auth) ? std::move(auth) : std::string());
  return headers;
}

// A missing or non-string "param" or "code" reads as empty text and so matches neither case. An
// "unsupported_value" for max_tokens is no refusal here, since renaming the setting would send the
// same value again.
std::optional<Refusal> refusal_from_response(std::uint16_t status, std::string_view body_text) {
  std::optional<base::Json> error = refusal_error(status, body_text);
  if (!error) return std::nullopt;
  const std::string param = string_member(*error, "param");
  const std::string code = string_member(*error, "code");
  if (param == "temperature" && (code == "unsupported_value" || code == "unsupported_parameter")) {
    return Refusal::Temperature;
  }
  if (param == "max_tokens" && code == "unsupported_parameter") return Refusal::MaxTokens;
  return std::nullopt;
}

}  // namespace tolvo::llm::openai
