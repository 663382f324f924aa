/*
 * Recognises refused settings and rewrites the request body to suit the model. A new body first
 * applies what is already known of its model; each later refusal is read, applied to the same body
 * and then recorded for other requests. The record is shared and guarded by a mutex, while a body
 * belongs to one request and has no lock.
 */
#include "llm/request_adaptation.hpp"

#include "base/json_pull.hpp"
#include "base/log.hpp"

#include <utility>

namespace tolvo::llm {

std::optional<base::Json> refusal_error(std::uint16_t status, std::string_view body_text) {
  // The size is checked before parsing, so an oversized body costs no parse.
  if (status != 400 || body_text.size() > kMaxRefusalBodyBytes) return std::nullopt;
  base::Json doc;
  try {
    doc = base::pull_json(body_text);
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("error");
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  return std::move(*it);
}

std::string string_member(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

unsigned ModelAdaptations::of(std::string_view model) const {
  std::lock_guard lock(mutex_);
  auto it = models_.find(model);
  return it == models_.end() ? 0 : it->second;
}

void ModelAdaptations::remember(const std::string& model, Refusal refusal) {
  std::lock_guard lock(mutex_);
  auto it = models_.find(model);
  if (it == models_.end()) {
    // A full table turns away new models only; those already in it can still gain further bits.
    if (models_.size() >= kMaxModels) return;
    it = models_.emplace(model, 0u).first;
  }
  // Refusals accumulate: a model that refused the temperature (1) and then max_tokens (2) holds 3.
  it->second |= static_cast<unsigned>(refusal);
}

bool adapt_body(base::Json& body, Refusal refusal) {
  if (!body.is_object()) return false;
  switch (refusal) {
    case Refusal::Temperature: return body.erase("temperature") > 0;
    case Refusal::MaxTokens: {
      auto it = body.find("max_tokens");
      // A body that already has the new member is left alone, so its value is not overwritten.
      if (it == body.end() || body.contains("max_completion_tokens")) return false;
      // The value is taken out before the erase, which destroys the member and invalidates the
      // iterator.
      base::Json value = std::move(*it);
      body.erase(it);
      body["max_completion_tokens"] = std::move(value);
      return true;
    }
  }
  return false;
}

AdaptiveBody::AdaptiveBody(base::Json body, std::string model, std::shared_ptr<ModelAdaptations> known,
                           RefusalReader reader, std::string_view log_target)
    : body_(std::move(body)),
      model_(std::move(model)),
      known_(std::move(known)),
      reader_(reader),
      log_target_(log_target) {
  const unsigned refused = known_ ? known_->of(model_) : 0;
  for (Refusal r : {Refusal::Temperature, Refusal::MaxTokens}) {
    // The result is ignored because a body that lacks the setting needs no change.
    if (refused & static_cast<unsigned>(r)) adapt_body(body_, r);
  }
}

// Each setting can change the body only once, so this returns a body at most twice, which bounds
// the resends of a caller that stops on nullopt.
std::optional<std::string> AdaptiveBody::after_refusal(std::uint16_t status, std::string_view body_text) {
  if (!reader_) return std::nullopt;
  const std::optional<Refusal> refusal = reader_(status, body_text);
  if (!refusal) return std::nullopt;
  // The same refusal of a body that no longer carries the setting is an error like any other.
  if (!adapt_body(body_, *refusal)) return std::nullopt;
  // Recorded only after the body has really changed, so a refusal that could not be acted on
  // teaches nothing.
  if (known_) known_->remember(model_, *refusal);
  if (*refusal == Refusal::Temperature) {
    base::log_info(log_target_, "The model refuses a temperature: sending the request again without one",
                   {{"model", model_}, {"status", status}});
  } else {
    base::log_info(log_target_,
                   "The model refuses max_tokens: sending the request again with max_completion_tokens instead",
                   {{"model", model_}, {"status", status}});
  }
  // The adapted body is kept, so a second refusal builds on the first: the next one lacks both
  // refused settings.
  return base::dump_compact(body_);
}

}  // namespace tolvo::llm
