#pragma once
// The services' documented answers to a request setting a model does not take.

namespace tolvo::llm::test {

inline constexpr const char* kAnthropicTemperature =
    R"({"type":"error","error":{"type":"invalid_request_error","message":"`temperature` is deprecated for this model."}})";
inline constexpr const char* kOpenAITemperature =
    R"({"error":{"message":"Unsupported value: 'temperature' does not support 0.5 with this model. Only the default (1) value is supported.","type":"invalid_request_error","param":"temperature","code":"unsupported_value"}})";
inline constexpr const char* kOpenAIMaxTokens =
    R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.","type":"invalid_request_error","param":"max_tokens","code":"unsupported_parameter"}})";

}  // namespace tolvo::llm::test
