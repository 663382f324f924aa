#pragma once
// Settings of the standard request that some models refuse, and the request they take instead.
// A provider sends every model the standard request until the service refuses one of these
// settings with its documented error; it then sends the same request once more without it and
// remembers the model's need, so that the model's later requests are right the first time.
// Models that accept the standard request keep getting it unchanged.

#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::llm {

enum class Refusal : unsigned {
  Temperature = 1,  // the request goes without "temperature"
  MaxTokens = 2,    // "max_completion_tokens" in place of "max_tokens", with the same value
};

// Reads a documented refusal from the body of a non-success answer; nullopt for any other answer.
using RefusalReader = std::optional<Refusal> (*)(std::uint16_t status, std::string_view body_text);

// A refusal is a short error document: larger bodies are not parsed.
inline constexpr std::size_t kMaxRefusalBodyBytes = 64 * 1024;

// The "error" object of a refusal's body: a 400 answer whose short body is a JSON object with an
// "error" object; nullopt for anything else.
std::optional<base::Json> refusal_error(std::uint16_t status, std::string_view body_text);

// The string member `key` of `object`, or the empty text.
std::string string_member(const base::Json& object, std::string_view key);

// What the models of one provider have refused so far. Shared by the provider's concurrent calls.
class ModelAdaptations {
 public:
  // Models remembered; past it a new model is still adapted, request by request.
  static constexpr std::size_t kMaxModels = 256;

  // The refusals of `model` (a set of Refusal bits).
  unsigned of(std::string_view model) const;
  void remember(const std::string& model, Refusal refusal);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, unsigned, std::less<>> models_;
};

// Changes `body` as `refusal` asks; false when the body has nothing to change.
bool adapt_body(base::Json& body, Refusal refusal);

// One request's body, adapted to its model: what the model is known to refuse is left out from
// the start, and a refusal on the way gives the body to send again.
class AdaptiveBody {
 public:
  AdaptiveBody(base::Json body, std::string model, std::shared_ptr<ModelAdaptations> known, RefusalReader reader,
               std::string_view log_target);

  const base::Json& json() const { return body_; }

  // The body to send instead of the refused one, when the answer is a documented refusal of a
  // setting this body still carries (each setting is adapted once); nullopt otherwise.
  std::optional<std::string> after_refusal(std::uint16_t status, std::string_view body_text);

 private:
  base::Json body_;
  std::string model_;
  std::shared_ptr<ModelAdaptations> known_;
  RefusalReader reader_;
  std::string log_target_;
};

}  // namespace tolvo::llm
