#include "llm/llm_error.hpp"

#include "base/http_client.hpp"
#include "base/json.hpp"

#include <utility>

namespace tolvo::llm {

LlmError::LlmError(Kind kind, std::string text, std::uint16_t status, std::uint64_t number,
                   std::uint64_t limit)
    : kind_(kind), text_(std::move(text)), status_(status), number_(number), limit_(limit) {
  render();
}

void LlmError::render() {
  switch (kind_) {
    case Kind::Api:
      display_ = "API error: " + std::to_string(status_) + " - " + text_;
      break;
    case Kind::RateLimited:
      display_ = "Rate limited, retry after " + std::to_string(number_) + "s";
      break;
    case Kind::ContextLengthExceeded:
      display_ = "Context length exceeded: " + std::to_string(number_) + " > " + std::to_string(limit_);
      break;
    case Kind::Network: display_ = "Network error: " + text_; break;
    case Kind::Parse: display_ = "Parse error: " + text_; break;
    case Kind::Config: display_ = "Configuration error: " + text_; break;
    case Kind::ProviderUnavailable: display_ = "Provider unavailable: " + text_; break;
    case Kind::ModelNotSupported: display_ = "Model not supported: " + text_; break;
    case Kind::AuthenticationFailed: display_ = "Authentication failed: " + text_; break;
    case Kind::Timeout: display_ = "Request timeout after " + std::to_string(number_) + "s"; break;
    case Kind::StreamInterrupted: display_ = "Stream interrupted: " + text_; break;
  }
}

LlmError LlmError::api(std::uint16_t status, std::string message) {
  return LlmError(Kind::Api, std::move(message), status);
}
LlmError LlmError::rate_limited(std::uint64_t secs) { return LlmError(Kind::RateLimited, {}, 0, secs); }
LlmError LlmError::context_length_exceeded(std::uint64_t tokens, std::uint64_t limit) {
  return LlmError(Kind::ContextLengthExceeded, {}, 0, tokens, limit);
}
LlmError LlmError::network(std::string text) { return LlmError(Kind::Network, std::move(text)); }
LlmError LlmError::parse(std::string text) { return LlmError(Kind::Parse, std::move(text)); }
LlmError LlmError::config(std::string text) { return LlmError(Kind::Config, std::move(text)); }
LlmError LlmError::provider_unavailable(std::string text) {
  return LlmError(Kind::ProviderUnavailable, std::move(text));
}
LlmError LlmError::model_not_supported(std::string text) {
  return LlmError(Kind::ModelNotSupported, std::move(text));
}
LlmError LlmError::authentication_failed(std::string text) {
  return LlmError(Kind::AuthenticationFailed, std::move(text));
}
LlmError LlmError::timeout(std::uint64_t secs) { return LlmError(Kind::Timeout, {}, 0, secs); }
LlmError LlmError::stream_interrupted(std::string text) {
  return LlmError(Kind::StreamInterrupted, std::move(text));
}

LlmError LlmError::from_http_error(const base::HttpError& error) {
  using K = base::HttpError::Kind;
  switch (error.kind()) {
    case K::Timeout: return timeout(30);
    case K::Connect: return network(std::string("Connection failed: ") + error.what());
    default: break;
  }
  if (error.status()) return api(*error.status(), error.what());
  return network(error.what());
}

LlmError LlmError::from_json_error(const base::JsonError& error) { return parse(error.what()); }

std::string redact_secret(std::string text, std::string_view secret) {
  // Shorter "keys" are not credentials, and masking them would garble ordinary words.
  if (secret.size() < 4) return text;
  std::string::size_type pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "[REDACTED]");
    pos += 10;
  }
  return text;
}

LlmError LlmError::redacted(std::string_view secret) const {
  LlmError copy = *this;
  copy.text_ = redact_secret(std::move(copy.text_), secret);
  copy.render();
  return copy;
}

}  // namespace tolvo::llm
