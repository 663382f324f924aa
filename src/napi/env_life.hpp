#pragma once
// The life of one Node.js environment (the main thread or a worker) as tasks on the shared
// runtime see it. Once the environment starts tearing down, no task may touch its thread-safe
// functions again: every such touch happens under `mutex` after checking `closed`, and the
// environment's clean-up hook sets `closed` under the same mutex and cancels `closing`, which
// stops the runs still delivering to it. The hook then shuts down every facade the environment
// built (or replaced while work of theirs was left), which cancels their runs and waits (a
// bounded time) for all they started to end.

#include "base/cancellation.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace tolvo::core {
class TolvoSDK;
}

namespace tolvo::napi {

struct EnvLife {
  std::mutex mutex;
  bool closed = false;
  base::CancellationToken closing;
  std::vector<std::weak_ptr<core::TolvoSDK>> facades;  // every facade an init installed
  // Facades a later init replaced while work of their runs was still left (a tool stuck past its
  // run's end): kept until that work is gone or the teardown shuts them down.
  std::vector<std::shared_ptr<core::TolvoSDK>> replaced;
};

}  // namespace tolvo::napi
