/*
 * Defines the TolvoSdk JavaScript class: a constructor that attaches a JsSdk, and methods that
 * each return a promise. A method checks its receiver and reads arguments and environment on the
 * JavaScript thread, then launch starts a task whose outcome settles the promise. Session, model,
 * tool and project methods run under the slot's read lock, confirmation and abort methods go
 * through `quick`, and the two process methods hand over to deliver_run on a run lane. Until an
 * init has put a facade in the slot, the other methods reject as not initialized.
 */
#include "napi/sdk_class.hpp"

#include "base/runtime.hpp"
#include "core/env.hpp"
#include "core/sdk.hpp"
#include "napi/config_class.hpp"
#include "napi/js_args.hpp"
#include "napi/js_env.hpp"
#include "napi/native_class.hpp"
#include "napi/run_delivery.hpp"
#include "napi/sdk_call.hpp"
#include "napi/values.hpp"

#include <memory>
#include <mutex>

namespace tolvo::napi {
namespace {

using asio::awaitable;

// ---- runs ----

Napi::Value process(const Napi::CallbackInfo& info) {
  // Everything before launch runs inside the host's call, so a refused receiver surfaces through
  // js_callback as a thrown error, not as a rejected promise.
  Call c(info);
  std::string message = arg_string(info, 0);
  // A missing callback is passed on as JavaScript undefined, so JsCall::start gets a real value
  // here and not the nullptr that the methods without a callback pass.
  napi_value callback = info.Length() > 1 ? napi_value(info[1]) : napi_value(c.env.Undefined());
  core::EnvSnapshot env = js_env(c.env);
  auto slot = c.self.slot;
  // The captures are evaluated now, on the JavaScript thread, and in this order. With the read
  // lock in hand no init can swap the facade, so the one reserve_run finds in `quick` is the one
  // deliver_run will find in `sdk`. Without it, an init may come between, and deliver_run then
  // drops the ticket of the old facade.
  return launch(c, callback,
                [slot, early = slot->lock.try_read(), message = std::move(message), env = std::move(env),
                 reserved = reserve_run(*slot)](std::shared_ptr<JsCall> call) mutable {
                  // The captures are moved into deliver_run's by-value parameters, which live in
                  // its coroutine frame, so the run does not depend on this lambda staying alive.
                  // std::nullopt selects the path without a history.
                  return deliver_run(slot, std::move(early), std::move(call), std::move(message), std::nullopt,
                                     std::move(env), std::move(reserved));
                },
                run_lane());
}

Napi::Value process_with_history(const Napi::CallbackInfo& info) {
  Call c(info);
  std::string message = arg_string(info, 0);
  // The history is turned into C++ entries before launch, because JavaScript values must not be
  // touched from the lane that runs the task.
  std::vector<core::HistoryEntry> history =
      read_history(c.env, info.Length() > 1 ? info[1] : c.env.Undefined());
  napi_value callback = info.Length() > 2 ? napi_value(info[2]) : napi_value(c.env.Undefined());
  core::EnvSnapshot env = js_env(c.env);
  auto slot = c.self.slot;
  // Same call-time order as in process: first the read lock, then the reservation on the facade it
  // pins.
  return launch(c, callback,
                [slot, early = slot->lock.try_read(), message = std::move(message), history = std::move(history),
                 env = std::move(env), reserved = reserve_run(*slot)](std::shared_ptr<JsCall> call) mutable {
                  // The vector becomes a set optional even when it has no entries, so an empty
                  // history still goes to process_with_history and not to process.
                  return deliver_run(slot, std::move(early), std::move(call), std::move(message), std::move(history),
                                     std::move(env), std::move(reserved));
                },
                run_lane());
}

// ---- init ----

Napi::Value init(const Napi::CallbackInfo& info) {
  Call c(info);
  // A copy, so the stored config stays intact and init can be called again: each call builds a
  // fresh facade from the config the constructor stored.
  core::TolvoConfig config = c.self.config;
  // Only the environment is read here, on the host's thread; everything else (the user database,
  // prompt and description files) on the blocking pool.
  core::EnvSnapshot env = js_env(c.env);
  auto slot = c.self.slot;
  // Unlike the other methods, init takes no lock at call time. It builds first and queues for the
  // write lock only once the new facade is ready, so calls on the old facade go on during the
  // build.
  return launch(c, nullptr,
                [slot, config = std::move(config),
                 env = std::move(env)](std::shared_ptr<JsCall> call) mutable -> awaitable<Outcome> {
                  SdkPtr sdk;
                  std::optional<std::string> error;
                  // Good for one run only: config and environment are moved out when it is called.
                  auto build = [config = std::move(config), env = std::move(env)]() mutable {
                    return core::TolvoSDK::create(std::move(config), core::SdkSeed::from_env(std::move(env)));
                  };
                  try {
                    // Suspends the task while the build runs on the blocking pool, so the
                    // executor's thread is free for other work meanwhile.
                    sdk = co_await base::blocking(std::move(build));
                  } catch (const core::TolvoError& e) {
                    error = std::string("Failed to initialize SDK: ") + e.what();
                  }
                  // Nothing has been installed yet, so after a failed init an earlier facade stays
                  // in the slot and keeps serving calls.
                  if (error) co_return Outcome::fail(std::move(*error));
                  {
                    // The environment's teardown shuts it down with its runs.
                    std::lock_guard lock(call->life()->mutex);
                    auto& facades = call->life()->facades;
                    // Dropping entries whose facade is gone keeps the list from growing with each
                    // repeated init.
                    std::erase_if(facades, [](const std::weak_ptr<core::TolvoSDK>& f) { return f.expired(); });
                    // Registered before the wait for the write lock: close_env can then shut the
                    // new facade down even while this init is still queued behind a run. The entry
                    // is weak, so it does not keep a replaced facade alive.
                    facades.push_back(sdk);
                  }
                  // Declared outside both locked blocks, so if this turns out to be the last
                  // reference, the old facade is destroyed after the locks are released.
                  SdkPtr old;
                  {
                    // Waits until the calls holding the read lock are through, including a process
                    // call that is still delivering events.
                    auto lock = co_await slot->lock.write();
                    old = std::exchange(slot->sdk, sdk);
                    // Both pointers change while the write lock is held, so whoever holds the read
                    // lock finds `sdk` and `quick` equal. The mutex is needed as well, since
                    // on_current_sdk reads `quick` without the read lock.
                    std::lock_guard quick(slot->quick_mutex);
                    slot->quick = sdk;
                  }
                  {
                    // What the old facade's runs left running stays within the teardown's reach.
                    std::lock_guard lock(call->life()->mutex);
                    auto& replaced = call->life()->replaced;
                    // Facades kept by earlier inits are let go once their work has ended. If A was
                    // replaced by B with a tool still running, the init that installs C drops A if
                    // that tool has finished by then.
                    std::erase_if(replaced, [](const SdkPtr& f) { return !f->has_running_work(); });
                    // A strong reference is needed here: the slot has let go of the old facade and
                    // `facades` holds it only weakly. On a first init `old` is null and nothing is
                    // kept.
                    if (old && old->has_running_work()) replaced.push_back(std::move(old));
                  }
                  co_return Outcome::undefined();
                });
}

// ---- confirmations and abort ----

Napi::Value respond_to_confirmation(const Napi::CallbackInfo& info) {
  Call c(info);
  std::string id = arg_string(info, 0);
  bool approved = arg_bool(info, 1);
  // Runs on the runtime's general executor, not on a run lane, and without the slot lock: the run
  // waiting for this answer may hold that lock for reading.
  return launch(c, nullptr,
                on_current_sdk(c.self.slot, "Failed to respond: ", [id, approved](SdkPtr sdk) -> awaitable<Outcome> {
                  sdk->respond_to_confirmation(id, approved);
                  co_return Outcome::undefined();
                }));
}

Napi::Value cancel_all_confirmations(const Napi::CallbackInfo& info) {
  Call c(info);
  // With an empty prefix, a TolvoError rejects the promise with its own text alone.
  return launch(c, nullptr, on_current_sdk(c.self.slot, "", [](SdkPtr sdk) -> awaitable<Outcome> {
                  sdk->cancel_all_confirmations();
                  co_return Outcome::undefined();
                }));
}

Napi::Value abort(const Napi::CallbackInfo& info) {
  Call c(info);
  // Taking the read lock here could leave the abort queued behind a waiting init, which itself
  // waits for the very run to be stopped.
  return launch(c, nullptr, on_current_sdk(c.self.slot, "", [](SdkPtr sdk) -> awaitable<Outcome> {
                  sdk->abort();
                  co_return Outcome::undefined();
                }));
}

Napi::Value has_pending_confirmations(const Napi::CallbackInfo& info) {
  Call c(info);
  // The answer is the state when the task runs, not when the host made the call, so it may have
  // changed by the time the promise settles.
  return launch(c, nullptr, on_current_sdk(c.self.slot, "", [](SdkPtr sdk) -> awaitable<Outcome> {
                  co_return bool_outcome(sdk->has_pending_confirmations());
                }));
}

Napi::Value is_abort_requested(const Napi::CallbackInfo& info) {
  Call c(info);
  return launch(c, nullptr, on_current_sdk(c.self.slot, "", [](SdkPtr sdk) -> awaitable<Outcome> {
                  co_return bool_outcome(sdk->is_abort_requested());
                }));
}

// ---- sessions ----

Napi::Value create_session(const Napi::CallbackInfo& info) {
  Call c(info);
  // Only the named variable is copied, anew at each call, so a change the host makes to
  // process.env between two calls is seen by the second.
  core::EnvSnapshot env = js_env(c.env, {"TOLVO_LLM_MODEL"});
  // under_sdk is evaluated as an argument, before launch starts the task, and that is what takes
  // the read lock at call time.
  return launch(c, nullptr,
                under_sdk(c.self.slot, "SDK not initialized. Call init() first.", "Failed to create session: ",
                          [env](SdkPtr sdk) -> awaitable<Outcome> {
                            // Captures such as `env` stay valid across this suspension because
                            // outcome_of keeps the body in its own coroutine frame until the body
                            // has finished. A body started without being awaited there would lose
                            // them.
                            std::string id = co_await sdk->create_session(env);
                            co_return text_outcome(std::move(id));
                          }));
}

Napi::Value resume_session(const Napi::CallbackInfo& info) {
  // Read before launch: `info` is valid only during the host's call, so the task must work on its
  // own copy.
  Call c(info);
  std::string id = arg_string(info, 0);
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, "Failed to resume session: ", [id](SdkPtr sdk) -> awaitable<Outcome> {
                  co_await sdk->resume_session(id);
                  co_return Outcome::undefined();
                }));
}

Napi::Value latest_session(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to get latest session: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    auto id = co_await sdk->latest_session();
    co_return optional_text_outcome(std::move(id));
  });
}

Napi::Value list_sessions(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to list sessions: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    auto list = co_await sdk->list_sessions();
    // The list travels as C++ data inside the closure; the JavaScript array is made only when the
    // closure is called with a Napi::Env.
    co_return Outcome::of([list = std::move(list)](Napi::Env env) { return session_summaries(env, list); });
  });
}

Napi::Value save_session(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to save session: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    co_await sdk->save_session();
    co_return Outcome::undefined();
  });
}

Napi::Value close_session(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to close session: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    co_await sdk->close_session();
    co_return Outcome::undefined();
  });
}

Napi::Value delete_session(const Napi::CallbackInfo& info) {
  Call c(info);
  std::string id = arg_string(info, 0);
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, "Failed to delete session: ", [id](SdkPtr sdk) -> awaitable<Outcome> {
                  co_await sdk->delete_session(id);
                  co_return Outcome::undefined();
                }));
}

Napi::Value active_session_id(const Napi::CallbackInfo& info) {
  return simple(info, "", [](SdkPtr sdk) -> awaitable<Outcome> {
    auto id = co_await sdk->active_session_id();
    co_return optional_text_outcome(std::move(id));
  });
}

// ---- session content, status, context ----

Napi::Value add_message(const Napi::CallbackInfo& info, bool assistant) {
  Call c(info);
  std::string content = arg_string(info, 0);
  // `content` and `assistant` are captured by value, since the task can run after add_message has
  // returned.
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, "Failed to add message: ",
                                      [content, assistant](SdkPtr sdk) -> awaitable<Outcome> {
                                        if (assistant) {
                                          co_await sdk->add_assistant_message(content);
                                        } else {
                                          co_await sdk->add_user_message(content);
                                        }
                                        co_return Outcome::undefined();
                                      }));
}
// These wrappers fix the flag because method<> accepts only functions that take a CallbackInfo and
// nothing else.
Napi::Value add_user_message(const Napi::CallbackInfo& info) { return add_message(info, false); }
Napi::Value add_assistant_message(const Napi::CallbackInfo& info) { return add_message(info, true); }

Napi::Value session_to_history(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to get history: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    auto h = co_await sdk->session_to_history();
    co_return Outcome::of([h = std::move(h)](Napi::Env env) { return history_messages(env, h); });
  });
}

Napi::Value get_status(const Napi::CallbackInfo& info) {
  Call c(info);
  core::EnvSnapshot env = js_env(c.env, {"TOLVO_LLM_MODEL"});
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, "Failed to get status: ", [env](SdkPtr sdk) -> awaitable<Outcome> {
                  auto st = co_await sdk->get_status(env);
                  co_return Outcome::of([st = std::move(st)](Napi::Env e) { return session_status(e, st); });
                }));
}

Napi::Value is_dirty(const Napi::CallbackInfo& info) {
  return simple(info, "", [](SdkPtr sdk) -> awaitable<Outcome> {
    // Nothing is awaited here, but co_return still makes the body a coroutine, which outcome_of
    // needs in order to await it.
    co_return bool_outcome(sdk->is_dirty());
  });
}

// The read lock only keeps the facade from being replaced. Other calls may hold it at the same
// time, so any ordering between a compaction and, say, an added message has to come from the
// facade.
Napi::Value compact_context(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to compact: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    auto f = co_await sdk->compact_context();
    co_return Outcome::of([f = std::move(f)](Napi::Env env) { return compression_result(env, f); });
  });
}

Napi::Value needs_compression(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to check: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    bool v = co_await sdk->needs_compression();
    co_return bool_outcome(v);
  });
}

Napi::Value context_token_count(const Napi::CallbackInfo& info) {
  return simple(info, "Failed to get count: ", [](SdkPtr sdk) -> awaitable<Outcome> {
    std::uint64_t n = co_await sdk->context_token_count();
    // The number handed to the host is an unsigned 32-bit value, built from the 64-bit count.
    co_return Outcome::of(
        [n](Napi::Env env) -> Napi::Value { return Napi::Number::New(env, static_cast<std::uint32_t>(n)); });
  });
}

// ---- model, persona, tools, project ----

Napi::Value switch_model(const Napi::CallbackInfo& info) {
  Call c(info);
  std::string model = arg_string(info, 0);
  core::EnvSnapshot env = js_env(c.env, {"TOLVO_LLM_MODEL"});
  return launch(c, nullptr,
                under_sdk(c.self.slot, kNotInit, "Failed to switch model: ", [model, env](SdkPtr sdk) -> awaitable<Outcome> {
                  // A plain call that does not suspend: it occupies the executor's thread until it
                  // returns, with the read lock held.
                  auto r = sdk->switch_model(model, env);
                  co_return Outcome::of([r = std::move(r)](Napi::Env e) { return model_switch(e, r); });
                }));
}

Napi::Value current_model(const Napi::CallbackInfo& info) {
  Call c(info);
  core::EnvSnapshot env = js_env(c.env, {"TOLVO_LLM_MODEL"});
  // The snapshot goes along because the facade takes the environment as an argument; the task must
  // not read process.env itself, being off the JavaScript thread.
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, "", [env](SdkPtr sdk) -> awaitable<Outcome> {
                  std::string m = sdk->current_model(env);
                  co_return text_outcome(std::move(m));
                }));
}

Napi::Value set_persona(const Napi::CallbackInfo& info) {
  Call c(info);
  std::string name = arg_string(info, 0);
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, "Failed to set persona: ", [name](SdkPtr sdk) -> awaitable<Outcome> {
                  sdk->set_persona(name);
                  co_return Outcome::undefined();
                }));
}

Napi::Value current_persona(const Napi::CallbackInfo& info) {
  return simple(info, "", [](SdkPtr sdk) -> awaitable<Outcome> {
    std::string p = sdk->current_persona();
    co_return text_outcome(std::move(p));
  });
}

Napi::Value list_personas(const Napi::CallbackInfo& info) {
  return simple(info, "", [](SdkPtr sdk) -> awaitable<Outcome> {
    auto list = sdk->list_personas();
    co_return strings_outcome(std::move(list));
  });
}

Napi::Value list_tools(const Napi::CallbackInfo& info) {
  return simple(info, "", [](SdkPtr sdk) -> awaitable<Outcome> {
    auto list = sdk->list_tools();
    co_return strings_outcome(std::move(list));
  });
}

Napi::Value has_project_documentation(const Napi::CallbackInfo& info) {
  return simple(info, "", [](SdkPtr sdk) -> awaitable<Outcome> {
    bool v = co_await sdk->has_project_documentation();
    co_return bool_outcome(v);
  });
}

Napi::Value init_project(const Napi::CallbackInfo& info) {
  Call c(info);
  // The whole environment is copied here, as for process and init, not just the model variable.
  core::EnvSnapshot env = js_env(c.env);
  return launch(c, nullptr, under_sdk(c.self.slot, kNotInit, "Failed to init project: ", [env](SdkPtr sdk) -> awaitable<Outcome> {
                  std::string json = co_await sdk->init_project(env);
                  // Handed over as a plain JavaScript string; no parsing takes place on this side.
                  co_return text_outcome(std::move(json));
                }));
}

// ---- constructor ----

Napi::Value construct(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // new.target is undefined in a plain call. This comes first because `this` would then not be a
  // new instance to attach a native object to.
  if (info.NewTarget().IsEmpty() || info.NewTarget().IsUndefined()) {
    throw Napi::TypeError::New(env, "Class constructor TolvoSdk cannot be invoked without 'new'");
  }
  // A missing argument is passed as undefined, so it takes the same path through unwrap_config as
  // a value of the wrong type.
  JsConfig& config = unwrap_config(env, info.Length() > 0 ? info[0] : env.Undefined(),
                                   "Failed to recover `TolvoConfig` type from napi value");
  // The new JsSdk has a slot with both facade pointers null; constructing the object starts no
  // engine, which is left to init.
  auto native = std::make_unique<JsSdk>();
  native->config = config.clone_inner();
  // release() hands ownership to attach, which deletes the object itself if wrapping fails. The
  // tag set there is what Call later checks on each receiver.
  attach(env, info.This().As<Napi::Object>(), native.release(), kSdkTag, "Failed to initialize class `constructor`");
  return info.This();
}

}  // namespace

// Each entry instantiates js_callback for one function, so C++ exceptions stop at that boundary.
// In the order used, a name comes before longer ones that begin with it: "init" before
// "initProject", "process" before "processWithHistory". A new method has to be entered here to be
// visible to the host.
Napi::Function define_sdk_class(Napi::Env env) {
  // Registered sorted by name, byte by byte.
  return define_class(env, "TolvoSdk", &js_callback<construct>,
                      {
                          method<abort>("abort"),
                          method<active_session_id>("activeSessionId"),
                          method<add_assistant_message>("addAssistantMessage"),
                          method<add_user_message>("addUserMessage"),
                          method<cancel_all_confirmations>("cancelAllConfirmations"),
                          method<close_session>("closeSession"),
                          method<compact_context>("compactContext"),
                          method<context_token_count>("contextTokenCount"),
                          method<create_session>("createSession"),
                          method<current_model>("currentModel"),
                          method<current_persona>("currentPersona"),
                          method<delete_session>("deleteSession"),
                          method<get_status>("getStatus"),
                          method<has_pending_confirmations>("hasPendingConfirmations"),
                          method<has_project_documentation>("hasProjectDocumentation"),
                          method<init>("init"),
                          method<init_project>("initProject"),
                          method<is_abort_requested>("isAbortRequested"),
                          method<is_dirty>("isDirty"),
                          method<latest_session>("latestSession"),
                          method<list_personas>("listPersonas"),
                          method<list_sessions>("listSessions"),
                          method<list_tools>("listTools"),
                          method<needs_compression>("needsCompression"),
                          method<process>("process"),
                          method<process_with_history>("processWithHistory"),
                          method<respond_to_confirmation>("respondToConfirmation"),
                          method<resume_session>("resumeSession"),
                          method<save_session>("saveSession"),
                          method<session_to_history>("sessionToHistory"),
                          method<set_persona>("setPersona"),
                          method<switch_model>("switchModel"),
                      });
}

}  // namespace tolvo::napi
