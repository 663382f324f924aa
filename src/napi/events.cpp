#include "napi/events.hpp"

namespace tolvo::napi {
namespace {

void put(Napi::Object& o, const char* key, const std::optional<std::string>& v) {
  if (v) o.Set(key, Napi::String::New(o.Env(), *v));
}
void put(Napi::Object& o, const char* key, const std::optional<std::uint32_t>& v) {
  if (v) o.Set(key, Napi::Number::New(o.Env(), *v));
}
void put(Napi::Object& o, const char* key, const std::optional<bool>& v) {
  if (v) o.Set(key, Napi::Boolean::New(o.Env(), *v));
}

}  // namespace

Napi::Object event_object(Napi::Env env, const core::JsAgentEventRecord& r) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("eventType", Napi::String::New(env, r.event_type));
  put(o, "content", r.content);
  put(o, "delta", r.delta);
  put(o, "id", r.id);
  put(o, "name", r.name);
  put(o, "input", r.input);
  put(o, "output", r.output);
  put(o, "isError", r.is_error);
  put(o, "inputTokens", r.input_tokens);
  put(o, "outputTokens", r.output_tokens);
  put(o, "cacheReadTokens", r.cache_read_tokens);
  put(o, "cacheCreationTokens", r.cache_creation_tokens);
  put(o, "action", r.action);
  put(o, "suggestion", r.suggestion);
  put(o, "tool", r.tool);
  put(o, "params", r.params);
  put(o, "level", r.level);
  put(o, "summary", r.summary);
  put(o, "message", r.message);
  put(o, "currentTokens", r.current_tokens);
  put(o, "limit", r.limit);
  put(o, "messagesBefore", r.messages_before);
  put(o, "messagesAfter", r.messages_after);
  put(o, "tokensSaved", r.tokens_saved);
  return o;
}

}  // namespace tolvo::napi
