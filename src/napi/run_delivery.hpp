#pragma once
// The task behind process and processWithHistory: start the run on the facade, hand each event
// to the host's callback, stop after Done, Error or Cancelled (or the end of the stream), let go
// of the facade's slot, then wait (a bounded time) until nothing the run started is left.

#include "core/env.hpp"
#include "core/sdk.hpp"
#include "napi/js_call.hpp"
#include "napi/sdk_call.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::napi {

// A run, its reply's decoding and the loop delivering its events share one lane: every
// hand-over between them (an event through a channel, a wake-up) stays on one thread instead of
// waking another pool thread per event. Runs on different lanes proceed in parallel; tools run
// on the pool.
asio::any_io_executor run_lane();

// A run's token is made when the host calls, on the facade current then, so that an abort the
// host calls next reaches this run however late its task starts.
struct Reserved {
  SdkPtr sdk;
  std::optional<core::RunTicket> ticket;
};

Reserved reserve_run(SdkSlot& slot);

// `history` set: processWithHistory.
asio::awaitable<Outcome> deliver_run(std::shared_ptr<SdkSlot> slot, EarlyRead early, std::shared_ptr<JsCall> call,
                                     std::string message, std::optional<std::vector<core::HistoryEntry>> history,
                                     core::EnvSnapshot env, Reserved reserved);

}  // namespace tolvo::napi
