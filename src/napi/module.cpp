// The add-on's entry point: defines and exports the JavaScript classes, owns the shared runtime.

#include "base/runtime.hpp"
#include "napi/addon.hpp"
#include "napi/config_class.hpp"

#include <napi.h>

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
  if (last) last->shutdown();
}

}  // namespace

Napi::Object init(Napi::Env env, Napi::Object exports) {
  acquire_runtime();
  // Registered first so that it runs last.
  napi_add_env_cleanup_hook(env, release_runtime, nullptr);

  auto* data = new AddonData();
  env.SetInstanceData<AddonData>(data);

  Napi::Function config_class = define_config_class(env);
  data->config_class = Napi::Persistent(config_class);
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
