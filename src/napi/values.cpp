#include "napi/values.hpp"

#include "base/time.hpp"
#include "base/utf8.hpp"
#include "napi/js_args.hpp"
#include "napi/js_error.hpp"

namespace tolvo::napi {
namespace {

Napi::Number u32(Napi::Env env, std::uint64_t v) { return Napi::Number::New(env, static_cast<std::uint32_t>(v)); }

std::string time_text(base::UtcTime t) {
  return base::format_rfc3339(t, base::FractionDigits::Auto, base::UtcSuffix::Offset);
}

std::string read_field(Napi::Env env, Napi::Object item, const char* key) {
  Napi::Value v;
  try {
    v = item.Get(key);
  } catch (const Napi::Error& e) {
    // A throwing getter: its own error, named after the field.
    Napi::Value code = e.Value().IsObject() ? e.Value().As<Napi::Object>().Get("code") : env.Undefined();
    throw_error(env, code.IsString() ? code.As<Napi::String>().Utf8Value() : "GenericFailure",
                e.Message() + " on JsHistoryMessage." + key);
  }
  if (v.IsUndefined()) throw_error(env, "InvalidArg", std::string("Missing field `") + key + "`");
  if (!v.IsString()) {
    throw_error(env, "StringExpected",
                "Expected a string, received " + describe_value(v) + " on JsHistoryMessage." + key);
  }
  return v.As<Napi::String>().Utf8Value();
}

}  // namespace

Napi::Value optional_text(Napi::Env env, const std::optional<std::string>& text) {
  if (!text) return env.Null();
  return Napi::String::New(env, *text);
}

Napi::Value string_array(Napi::Env env, const std::vector<std::string>& list) {
  Napi::Array a = Napi::Array::New(env, list.size());
  for (std::size_t i = 0; i < list.size(); ++i) a.Set(static_cast<std::uint32_t>(i), Napi::String::New(env, list[i]));
  return a;
}

Napi::Value session_summaries(Napi::Env env, const std::vector<core::SessionSummary>& list) {
  Napi::Array a = Napi::Array::New(env, list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& s = list[i];
    Napi::Object o = Napi::Object::New(env);
    o.Set("id", s.id);
    if (s.title) o.Set("title", *s.title);
    o.Set("createdAt", time_text(s.created_at));
    o.Set("updatedAt", time_text(s.updated_at));
    o.Set("messageCount", u32(env, s.message_count));
    o.Set("totalTokens", u32(env, s.total_tokens));
    o.Set("tags", string_array(env, s.tags));
    o.Set("workingDir", base::utf8_lossy(s.working_dir.native()));
    a.Set(static_cast<std::uint32_t>(i), o);
  }
  return a;
}

Napi::Value session_status(Napi::Env env, const core::SessionStatus& s) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("id", s.id);
  o.Set("messageCount", u32(env, s.message_count));
  o.Set("model", s.model);
  o.Set("workingDir", base::utf8_lossy(s.working_dir.native()));
  o.Set("inputTokens", u32(env, s.input_tokens));
  o.Set("outputTokens", u32(env, s.output_tokens));
  if (s.cache_read_tokens) o.Set("cacheReadTokens", u32(env, *s.cache_read_tokens));
  if (s.cache_creation_tokens) o.Set("cacheCreationTokens", u32(env, *s.cache_creation_tokens));
  o.Set("persona", s.persona);
  if (s.title) o.Set("title", *s.title);
  o.Set("isDirty", s.is_dirty);
  return o;
}

Napi::Value compression_result(Napi::Env env, const core::CompressionFigures& f) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("messagesBefore", u32(env, f.messages_before));
  o.Set("messagesAfter", u32(env, f.messages_after));
  o.Set("tokensBefore", u32(env, f.tokens_before));
  o.Set("tokensAfter", u32(env, f.tokens_after));
  if (f.summary) o.Set("summary", *f.summary);
  return o;
}

Napi::Value history_messages(Napi::Env env, const std::vector<core::HistoryEntry>& history) {
  Napi::Array a = Napi::Array::New(env, history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    Napi::Object o = Napi::Object::New(env);
    o.Set("role", history[i].assistant ? "assistant" : "user");
    o.Set("content", history[i].content);
    a.Set(static_cast<std::uint32_t>(i), o);
  }
  return a;
}

Napi::Value model_switch(Napi::Env env, const core::ModelSwitch& r) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("previousModel", r.previous_model);
  o.Set("newModel", r.new_model);
  return o;
}

std::vector<core::HistoryEntry> read_history(Napi::Env env, Napi::Value value) {
  if (!value.IsArray()) throw_error(env, "InvalidArg", "Given napi value is not an array");
  Napi::Array array = value.As<Napi::Array>();
  std::vector<core::HistoryEntry> out;
  out.reserve(array.Length());
  for (std::uint32_t i = 0; i < array.Length(); ++i) {
    Napi::Value item = array.Get(i);
    if (item.IsNull() || item.IsUndefined()) {
      // No property of it can be read.
      throw_error(env, "ObjectExpected", "Expected an object, received " + describe_value(item) + " on JsHistoryMessage.role");
    }
    // A primitive reads like an object without the two fields.
    Napi::Object obj = item.ToObject();
    std::string role = read_field(env, obj, "role");
    std::string content = read_field(env, obj, "content");
    out.push_back(core::HistoryEntry{role == "assistant", std::move(content)});
  }
  return out;
}

}  // namespace tolvo::napi
