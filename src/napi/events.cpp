#include "napi/events.hpp"

#include "napi/addon.hpp"

#include <cstring>
#include <string_view>

namespace tolvo::napi {

// Building the objects in JavaScript costs the host's thread a fraction of doing it key by key
// through Node-API, and one call into JavaScript serves the whole batch. The texts are sliced
// from the batch's string; short slices are copies, long ones share it. The slicing is taken
// when the function is made, so a host that patches String.prototype later changes no event.
constexpr std::string_view kDeliverSource = R"js((function (types, keys, kinds, fail) {
  'use strict';
  const sliceOf = Function.prototype.call.bind(String.prototype.slice);
  return function deliver(callback, text, codes) {
    const n = codes.length;
    let p = 0;
    let at = 0;
    while (p < n) {
      const event = { eventType: types[codes[p]] };
      let mask = codes[p + 1];
      p += 2;
      for (let k = 0; mask !== 0; k++, mask >>>= 1) {
        if ((mask & 1) === 0) continue;
        const code = codes[p++];
        const kind = kinds[k];
        if (kind === 0) {
          event[keys[k]] = sliceOf(text, at, at + code);
          at += code;
        } else {
          event[keys[k]] = kind === 1 ? code : code !== 0;
        }
      }
      try {
        callback(null, event);
      } catch (e) {
        fail(e);
      }
    }
  };
}))js";

struct EventDelivery {
  explicit EventDelivery(Napi::Env env) {
    Napi::Array types = Napi::Array::New(env, core::kEventTypeCount);
    for (std::size_t i = 0; i < core::kEventTypeCount; ++i) {
      std::string_view type = core::event_type_name(i);
      types.Set(static_cast<std::uint32_t>(i), Napi::String::New(env, type.data(), type.size()));
    }
    const auto fields = event_fields();
    Napi::Array keys = Napi::Array::New(env, fields.size());
    Napi::Array kinds = Napi::Array::New(env, fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      keys.Set(static_cast<std::uint32_t>(i), Napi::String::New(env, fields[i].key));
      kinds.Set(static_cast<std::uint32_t>(i), Napi::Number::New(env, static_cast<double>(fields[i].kind)));
    }
    // A host callback that throws: raised as an uncaught exception, as Node does for its own
    // callbacks, and delivery goes on.
    Napi::Function fail = Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
      napi_fatal_exception(info.Env(), info[0]);
    });
    napi_value source = Napi::String::New(env, kDeliverSource.data(), kDeliverSource.size());
    napi_value maker = nullptr;
    NAPI_THROW_IF_FAILED_VOID(env, napi_run_script(env, source, &maker));
    deliver = Napi::Persistent(Napi::Function(env, maker).Call({types, keys, kinds, fail}).As<Napi::Function>());
  }

  Napi::FunctionReference deliver;
};

namespace {

Napi::Function deliver_function(Napi::Env env) {
  auto& data = addon_data(env);
  if (!data.event_delivery) data.event_delivery = std::make_shared<EventDelivery>(env);
  return data.event_delivery->deliver.Value();
}

napi_value batch_text(napi_env env, const EventBatch& batch) {
  napi_value text = nullptr;
  napi_status status =
      batch.wide() ? napi_create_string_utf16(env, batch.wide_text().data(), batch.wide_text().size(), &text)
                   : napi_create_string_latin1(env, batch.narrow_text().data(), batch.narrow_text().size(), &text);
  NAPI_THROW_IF_FAILED(env, status, nullptr);
  return text;
}

napi_value batch_codes(napi_env env, const EventBatch& batch) {
  const auto& codes = batch.codes();
  void* data = nullptr;
  napi_value buffer = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_create_arraybuffer(env, codes.size() * sizeof(codes[0]), &data, &buffer), nullptr);
  if (!codes.empty()) std::memcpy(data, codes.data(), codes.size() * sizeof(codes[0]));
  napi_value array = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_create_typedarray(env, napi_uint32_array, codes.size(), buffer, 0, &array), nullptr);
  return array;
}

void raise_if_thrown(napi_env env, napi_status status) {
  if (status != napi_pending_exception) return;
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_fatal_exception(env, exception);
}

}  // namespace

void deliver_events(napi_env env, napi_value callback, const EventBatch& batch) {
  if (callback == nullptr || batch.events() == 0) return;
  Napi::Env e(env);
  napi_value args[3];
  try {
    args[0] = callback;
    args[1] = batch_text(env, batch);
    args[2] = batch_codes(env, batch);
    Napi::Function deliver = deliver_function(e);
    napi_value ignored = nullptr;
    // The function itself catches what the callback throws; anything pending here is ours.
    raise_if_thrown(env, napi_call_function(env, e.Undefined(), deliver, 3, args, &ignored));
  } catch (const Napi::Error& err) {
    // The batch could not be brought over: the callback hears of the failure once per event.
    napi_value error = err.Value();
    for (std::size_t i = 0; i < batch.events(); ++i) {
      napi_value ignored = nullptr;
      raise_if_thrown(env, napi_call_function(env, e.Undefined(), callback, 1, &error, &ignored));
    }
  }
}

}  // namespace tolvo::napi
