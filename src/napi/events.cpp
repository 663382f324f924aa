#include "napi/events.hpp"

#include "napi/addon.hpp"

#include <array>
#include <string_view>

namespace tolvo::napi {

// Property names and event type texts, created once per environment: a run can deliver a
// hundred thousand events, and making the same short strings again for each one dominated the
// cost of building them.
struct EventNames {
  enum Key : std::size_t {
    kEventType, kContent, kDelta, kId, kName, kInput, kOutput, kIsError, kInputTokens, kOutputTokens,
    kCacheReadTokens, kCacheCreationTokens, kAction, kSuggestion, kTool, kParams, kLevel, kSummary,
    kMessage, kCurrentTokens, kLimit, kMessagesBefore, kMessagesAfter, kTokensSaved, kKeyCount
  };
  static constexpr std::array<const char*, kKeyCount> kKeys = {
      "eventType",    "content",       "delta",         "id",
      "name",         "input",         "output",        "isError",
      "inputTokens",  "outputTokens",  "cacheReadTokens", "cacheCreationTokens",
      "action",       "suggestion",    "tool",          "params",
      "level",        "summary",       "message",       "currentTokens",
      "limit",        "messagesBefore", "messagesAfter", "tokensSaved"};
  // Strings cannot be referenced directly: one array holds the keys, then the type texts.
  explicit EventNames(Napi::Env env) {
    Napi::Array all = Napi::Array::New(env, kKeys.size() + core::kEventTypeCount);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      all.Set(static_cast<std::uint32_t>(i), Napi::String::New(env, kKeys[i]));
    }
    for (std::size_t i = 0; i < core::kEventTypeCount; ++i) {
      std::string_view type = core::event_type_name(i);
      all.Set(static_cast<std::uint32_t>(kKeys.size() + i), Napi::String::New(env, type.data(), type.size()));
    }
    strings = Napi::Persistent(Napi::Object(all));
  }

  Napi::ObjectReference strings;
};

static_assert(EventBuilder::kStrings == EventNames::kKeyCount + core::kEventTypeCount);

EventBuilder::EventBuilder(Napi::Env env) : env_(env) {}

napi_value EventBuilder::string(std::size_t index) {
  if (cache_[index] != nullptr) return cache_[index];
  if (names_ == nullptr) {
    auto& data = addon_data(env_);
    if (!data.event_names) data.event_names = std::make_shared<EventNames>(env_);
    names_ = data.event_names.get();
  }
  if (strings_ == nullptr) strings_ = names_->strings.Value();
  cache_[index] = Napi::Object(env_, strings_).Get(static_cast<std::uint32_t>(index));
  return cache_[index];
}

namespace {

using Key = EventNames::Key;

}  // namespace

void EventBuilder::put(Napi::Object& o, std::size_t key, const std::optional<std::string>& v) {
  if (v) o.Set(string(key), Napi::String::New(env_, *v));
}
void EventBuilder::put(Napi::Object& o, std::size_t key, const std::optional<std::uint32_t>& v) {
  if (v) o.Set(string(key), Napi::Number::New(env_, *v));
}
void EventBuilder::put(Napi::Object& o, std::size_t key, const std::optional<bool>& v) {
  if (v) o.Set(string(key), Napi::Boolean::New(env_, *v));
}

Napi::Object EventBuilder::make(const core::JsAgentEventRecord& r) {
  Napi::Object o = Napi::Object::New(env_);
  o.Set(string(Key::kEventType), string(EventNames::kKeyCount + r.type));
  put(o, Key::kContent, r.content);
  put(o, Key::kDelta, r.delta);
  put(o, Key::kId, r.id);
  put(o, Key::kName, r.name);
  put(o, Key::kInput, r.input);
  put(o, Key::kOutput, r.output);
  put(o, Key::kIsError, r.is_error);
  put(o, Key::kInputTokens, r.input_tokens);
  put(o, Key::kOutputTokens, r.output_tokens);
  put(o, Key::kCacheReadTokens, r.cache_read_tokens);
  put(o, Key::kCacheCreationTokens, r.cache_creation_tokens);
  put(o, Key::kAction, r.action);
  put(o, Key::kSuggestion, r.suggestion);
  put(o, Key::kTool, r.tool);
  put(o, Key::kParams, r.params);
  put(o, Key::kLevel, r.level);
  put(o, Key::kSummary, r.summary);
  put(o, Key::kMessage, r.message);
  put(o, Key::kCurrentTokens, r.current_tokens);
  put(o, Key::kLimit, r.limit);
  put(o, Key::kMessagesBefore, r.messages_before);
  put(o, Key::kMessagesAfter, r.messages_after);
  put(o, Key::kTokensSaved, r.tokens_saved);
  return o;
}

}  // namespace tolvo::napi
