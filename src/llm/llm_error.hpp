#pragma once
// The one error type of the model-service layer. Each kind prints a fixed text followed by its
// payload; higher layers take the error in by that text.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace tolvo::base {
class HttpError;
class JsonError;
}  // namespace tolvo::base

namespace tolvo::llm {

class LlmError : public std::exception {
 public:
  enum class Kind {
    Api,                    // status, message
    RateLimited,            // retry_after seconds
    ContextLengthExceeded,  // tokens, limit
    Network,
    Parse,
    Config,
    ProviderUnavailable,
    ModelNotSupported,
    AuthenticationFailed,
    Timeout,  // seconds
    StreamInterrupted,
  };

  static LlmError api(std::uint16_t status, std::string message);
  static LlmError rate_limited(std::uint64_t retry_after_secs);
  static LlmError context_length_exceeded(std::uint64_t tokens, std::uint64_t limit);
  static LlmError network(std::string text);
  static LlmError parse(std::string text);
  static LlmError config(std::string text);
  static LlmError provider_unavailable(std::string text);
  static LlmError model_not_supported(std::string text);
  static LlmError authentication_failed(std::string text);
  static LlmError timeout(std::uint64_t secs);
  static LlmError stream_interrupted(std::string text);

  // Transport errors of the HTTP client: time-out, connection failure, status, anything else.
  static LlmError from_http_error(const base::HttpError& error);
  // A JSON document that could not be read.
  static LlmError from_json_error(const base::JsonError& error);

  Kind kind() const { return kind_; }
  std::uint16_t status() const { return status_; }       // Api
  std::uint64_t number() const { return number_; }        // RateLimited, Timeout, tokens
  std::uint64_t limit() const { return limit_; }          // ContextLengthExceeded
  const std::string& text() const { return text_; }       // the payload text (Api: message)
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& message() const { return display_; }

  // The same error with every occurrence of `secret` in its texts replaced, so that a key
  // echoed back by a server or a transport message cannot leak through an error.
  LlmError redacted(std::string_view secret) const;

  friend bool operator==(const LlmError& a, const LlmError& b) {
    return a.kind_ == b.kind_ && a.display_ == b.display_;
  }

 private:
  LlmError(Kind kind, std::string text, std::uint16_t status = 0, std::uint64_t number = 0,
           std::uint64_t limit = 0);
  void render();

  Kind kind_;
  std::string text_;
  std::uint16_t status_ = 0;
  std::uint64_t number_ = 0;
  std::uint64_t limit_ = 0;
  std::string display_;
};

// Replaces each occurrence of `secret` (when it is long enough to be a credential) by
// "[REDACTED]".
std::string redact_secret(std::string text, std::string_view secret);

}  // namespace tolvo::llm
