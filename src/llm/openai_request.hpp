#pragma once
// The parts of one OpenAI-style chat-completions request, as pure functions: URL, message
// conversion, JSON body (with the GLM limits) and headers.

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "llm/conversation.hpp"
#include "llm/request_adaptation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::llm::openai {

inline constexpr std::string_view kOfficialHost = "api.openai.com";
inline constexpr std::string_view kOfficialBaseUrl = "https://api.openai.com";
inline constexpr std::string_view kGlmDomain = "bigmodel.cn";

// The base URL names the official host: its replies carry the usage in a chunk of their own,
// sent after the finish chunk when the request asks for it.
inline bool is_official_host(std::string_view base_url) { return base_url.find(kOfficialHost) != std::string_view::npos; }

// The base without its trailing slashes, then "/chat/completions" when it already names a
// version "/v1" to "/v4", else "/v1/chat/completions".
std::string chat_completions_url(std::string_view base_url);

// The "messages" array: the system prompt first when given, then each message; a message of
// blocks becomes at most one message of its own plus one "tool" message per tool result.
base::Json convert_messages(std::vector<ChatMessage> messages, const LlmConfig& config);

// A GLM endpoint (the base URL holds the vendor's domain) or a model whose lower-cased id
// begins with "glm".
bool is_glm_request(std::string_view base_url, std::string_view model);

base::Json request_body(std::vector<ChatMessage> messages, std::vector<ToolDef> tools, const LlmConfig& config,
                        std::string_view base_url);

// content-type and a bearer authorization (an empty value when the key is no valid header value).
base::HttpHeaders request_headers(std::string_view api_key);

// The refusals of reasoning models, told by the error's "param" and "code": a temperature other
// than the default ("unsupported_value", or "unsupported_parameter"), and "max_tokens"
// ("unsupported_parameter").
std::optional<Refusal> refusal_from_response(std::uint16_t status, std::string_view body_text);

}  // namespace tolvo::llm::openai
