#pragma once
// The parts of one Anthropic Messages request, as pure functions of the conversation and the
// settings: URL, headers, JSON body, and the error a non-success answer maps to.

#include "base/http_client.hpp"
#include "base/json.hpp"
#include "llm/conversation.hpp"
#include "llm/llm_error.hpp"
#include "llm/request_adaptation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::llm::anthropic {

inline constexpr std::string_view kOfficialHost = "api.anthropic.com";
inline constexpr std::string_view kOfficialBaseUrl = "https://api.anthropic.com";

// True when the base URL contains the official host name anywhere.
bool is_official_api(std::string_view base_url);

// "<base>/messages" when the base holds "/v1", the base itself when it already ends with
// "/messages", else "<base>/v1/messages". No slash is added or removed.
std::string messages_url(std::string_view base_url);

// The body as a JSON value with sorted keys (sent compact).
base::Json request_body(std::vector<ChatMessage> messages, std::vector<ToolDef> tools, const LlmConfig& config);

// Official host: x-api-key, anthropic-version and anthropic-beta (when a beta applies); any other
// host: only a bearer authorization. A key that is no valid header value is sent as an empty
// x-api-key (official host) or not at all (other hosts).
base::HttpHeaders request_headers(std::string_view base_url, std::string_view api_key, const LlmConfig& config);

// A non-success answer: the service's error type decides, else LlmError::Api.
LlmError error_from_response(std::uint16_t status, const std::string& body_text);

// The refusal of a model that takes no temperature: a 400 "invalid_request_error" whose message
// says "`temperature` is deprecated".
std::optional<Refusal> refusal_from_response(std::uint16_t status, std::string_view body_text);

}  // namespace tolvo::llm::anthropic
