// The add-on's entry point: defines and exports the JavaScript classes, owns the shared runtime.

#include "agent/tool_executor.hpp"
#include "base/runtime.hpp"
#include "napi/addon.hpp"
#include "napi/config_class.hpp"
#include "napi/sdk_class.hpp"

#include <napi.h>

#include <memory>
#include <cstdlib>
#include <mutex>

namespace tolvo::napi {
namespace {

std::mutex g_runtime_mutex;
std::unique_ptr<base::Runtime> g_runtime;
int g_environments = 0;

void acquire_runtime() {
  std::lock_guard lock(g_runtime_mutex);
  if (!g_runtime) g_runtime = std::make_unique<base::Runtime>();
  ++g_environments;
}

// Runs at environment teardown, after Node has marked our thread-safe functions closing and
// before it frees them: the pools are joined here, never in a finalizer.
void release_runtime(void*) {
  std::unique_ptr<base::Runtime> last;
  {
    std::lock_guard lock(g_runtime_mutex);
    if (--g_environments == 0) last = std::move(g_runtime);
  }
  if (!last) return;
  // Child processes and walks of tool calls still running would otherwise hold the pools' join.
  agent::cancel_running_tool_calls();
  last->shutdown();
}

// Runs before release_runtime (hooks run last in, first out): from here on no task touches this
// environment's thread-safe functions, and runs still delivering to it stop.
void close_env(void* arg) {
  auto* life = static_cast<std::shared_ptr<EnvLife>*>(arg);
  {
    std::lock_guard lock((*life)->mutex);
    (*life)->closed = true;
  }
  (*life)->closing.cancel();
  delete life;
}

// process.exit() runs no environment clean-up hooks: stop the runtime's threads before the
// process's static objects (ours and the libraries') are destroyed under them. The runtime
// itself is left in place, so no abandoned task is torn down at exit.
void stop_at_exit() {
  base::Runtime* rt = nullptr;
  {
    std::lock_guard lock(g_runtime_mutex);
    rt = g_runtime.release();
  }
  if (!rt) return;
  agent::cancel_running_tool_calls();  // no command a run started outlives the process
  rt->shutdown();
}

}  // namespace

Napi::Object init(Napi::Env env, Napi::Object exports) {
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] { std::atexit(stop_at_exit); });
  acquire_runtime();
  // Registered first so that it runs last.
  napi_add_env_cleanup_hook(env, release_runtime, nullptr);

  auto* data = new AddonData();
  env.SetInstanceData<AddonData>(data);
  napi_add_env_cleanup_hook(env, close_env, new std::shared_ptr<EnvLife>(data->life));

  Napi::Function config_class = define_config_class(env);
  data->config_class = Napi::Persistent(config_class);
  exports.Set("TolvoSdk", define_sdk_class(env));
  exports.Set("TolvoConfig", config_class);
  return exports;
}

AddonData& addon_data(Napi::Env env) { return *env.GetInstanceData<AddonData>(); }

base::Runtime& runtime() {
  std::lock_guard lock(g_runtime_mutex);
  return *g_runtime;
}

}  // namespace tolvo::napi

namespace {
Napi::Object InitTolvo(Napi::Env env, Napi::Object exports) { return tolvo::napi::init(env, exports); }
}  // namespace

NODE_API_MODULE(tolvo, InitTolvo)
