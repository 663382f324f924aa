/*
 * Turns native failures into the JavaScript Error the host receives. status_name maps a Node-API
 * status to text, make_error puts that text or a caller's own on `code`, and the throw_error
 * overloads throw the result as a C++ exception, which js_callback turns into a JavaScript throw
 * at the boundary.
 */
#include "napi/js_error.hpp"

namespace tolvo::napi {

const char* status_name(napi_status status) {
  switch (status) {
    case napi_ok: return "Ok";
    case napi_invalid_arg: return "InvalidArg";
    case napi_object_expected: return "ObjectExpected";
    case napi_string_expected: return "StringExpected";
    case napi_name_expected: return "NameExpected";
    case napi_function_expected: return "FunctionExpected";
    case napi_number_expected: return "NumberExpected";
    case napi_boolean_expected: return "BooleanExpected";
    case napi_array_expected: return "ArrayExpected";
    case napi_generic_failure: return "GenericFailure";
    case napi_pending_exception: return "PendingException";
    case napi_cancelled: return "Cancelled";
    case napi_escape_called_twice: return "EscapeCalledTwice";
    case napi_handle_scope_mismatch: return "HandleScopeMismatch";
    case napi_callback_scope_mismatch: return "CallbackScopeMismatch";
    case napi_queue_full: return "QueueFull";
    case napi_closing: return "Closing";
    case napi_bigint_expected: return "BigintExpected";
    case napi_date_expected: return "DateExpected";
    case napi_arraybuffer_expected: return "ArrayBufferExpected";
    case napi_detachable_arraybuffer_expected: return "DetachableArraybufferExpected";
    case napi_would_deadlock: return "WouldDeadlock";
    // A status without a case of its own shares the text of napi_generic_failure, so the result is
    // never null and throw_error can build a std::string from it.
    default: return "GenericFailure";
  }
}

Napi::Error make_error(Napi::Env env, const std::string& code, const std::string& message) {
  Napi::Error error = Napi::Error::New(env, message);
  error.Set("code", Napi::String::New(env, code));
  return error;
}

void throw_error(Napi::Env env, const std::string& code, const std::string& message) {
  throw make_error(env, code, message);
}

void throw_error(Napi::Env env, napi_status status, const std::string& message) {
  // A JavaScript exception already pending stands; nothing new is thrown over it.
  if (status == napi_pending_exception || env.IsExceptionPending()) throw env.GetAndClearPendingException();
  // Reached only with no exception pending, so the code comes from the status itself:
  // napi_string_expected, for example, gives an Error whose `code` is "StringExpected".
  throw make_error(env, status_name(status), message);
}

}  // namespace tolvo::napi
