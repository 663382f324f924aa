#pragma once
// JavaScript forms of the facade's records. Counts keep their low 32 bits; an absent optional
// field is left out of the object, never set to null.

#include "core/records.hpp"

#include <napi.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvo::napi {

Napi::Value session_summaries(Napi::Env env, const std::vector<core::SessionSummary>& list);
Napi::Value session_status(Napi::Env env, const core::SessionStatus& status);
Napi::Value compression_result(Napi::Env env, const core::CompressionFigures& figures);
Napi::Value history_messages(Napi::Env env, const std::vector<core::HistoryEntry>& history);
Napi::Value model_switch(Napi::Env env, const core::ModelSwitch& result);
Napi::Value optional_text(Napi::Env env, const std::optional<std::string>& text);
Napi::Value string_array(Napi::Env env, const std::vector<std::string>& list);

// Reads a JsHistoryMessage array (role first, then content; any role but "assistant" is a user).
// Throws a JavaScript error, with the code named here, when the value is not an array
// ("InvalidArg"), an element is null or undefined ("ObjectExpected"), a field is missing
// ("InvalidArg": "Missing field `role`") or not a string ("StringExpected"), or a field's getter
// throws (its message with " on JsHistoryMessage.<field>" added, and its code, "GenericFailure"
// when it has none).
std::vector<core::HistoryEntry> read_history(Napi::Env env, Napi::Value value);

}  // namespace tolvo::napi
