// The add-on's entry point: defines and exports the JavaScript classes, owns the shared runtime.

#include "base/library_init.hpp"
#include "base/runtime.hpp"
#include "core/sdk.hpp"
#include "napi/addon.hpp"
#include "napi/config_class.hpp"
#include "napi/sdk_class.hpp"

#include <napi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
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
  last->shutdown();
  // Released after the shutdown: when a stuck job was left behind, its pools are never freed.
  last.reset();
}

// Runs before release_runtime (hooks run last in, first out): from here on no task touches this
// environment's thread-safe functions, runs still delivering to it stop, and every facade it
// built cancels its runs and waits for all they started.
void close_env(void* arg) {
  auto* life = static_cast<std::shared_ptr<EnvLife>*>(arg);
  std::vector<std::shared_ptr<core::TolvoSDK>> facades;
  {
    std::lock_guard lock((*life)->mutex);
    (*life)->closed = true;
    for (const auto& f : (*life)->facades) {
      if (auto sdk = f.lock()) facades.push_back(std::move(sdk));
    }
    for (auto& sdk : (*life)->replaced) {
      if (std::find(facades.begin(), facades.end(), sdk) == facades.end()) facades.push_back(std::move(sdk));
    }
    (*life)->facades.clear();
    (*life)->replaced.clear();
  }
  (*life)->closing.cancel();
  // A job stuck in a system call is left behind after the limit (and again by the runtime's own
  // shutdown).
  const auto deadline = std::chrono::steady_clock::now() + core::kStopLimit;
  for (const auto& sdk : facades) sdk->shutdown(std::max(deadline - std::chrono::steady_clock::now(),
                                                         std::chrono::steady_clock::duration::zero()));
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
  // Stopping makes every child process a run started be killed; a job stuck in a system call
  // is left behind after the grace, so it never holds the exit.
  rt->shutdown();
}

}  // namespace

Napi::Object init(Napi::Env env, Napi::Object exports) {
  static std::once_flag exit_hook;
  std::call_once(exit_hook, [] {
    std::atexit(stop_at_exit);
    // Here, on the JavaScript thread, not on a pool thread racing the host's writes to the
    // environment.
    base::init_libraries();
  });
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
