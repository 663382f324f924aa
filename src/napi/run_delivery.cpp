#include "napi/run_delivery.hpp"

#include "base/cancellation.hpp"
#include "base/runtime.hpp"
#include "core/error.hpp"
#include "napi/addon.hpp"
#include "napi/event_batch.hpp"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <utility>

namespace tolvo::napi {

asio::any_io_executor run_lane() { return runtime().lane_executor(); }

Reserved reserve_run(SdkSlot& slot) {
  Reserved r;
  {
    std::lock_guard lock(slot.quick_mutex);
    r.sdk = slot.quick;
  }
  if (r.sdk) r.ticket = r.sdk->reserve_run();
  return r;
}

asio::awaitable<Outcome> deliver_run(std::shared_ptr<SdkSlot> slot, EarlyRead early, std::shared_ptr<JsCall> call,
                                     std::string message, std::optional<std::vector<core::HistoryEntry>> history,
                                     core::EnvSnapshot env, Reserved reserved) {
  std::unique_ptr<core::RunEvents> events;
  {
    auto lock = co_await read_turn(slot, std::move(early));
    SdkPtr sdk = slot->sdk;
    if (!sdk) co_return Outcome::fail(kNotInit);
    // An init replaced the facade meanwhile: the run belongs to the new one.
    std::optional<core::RunTicket> ticket;
    if (reserved.sdk == sdk) ticket = std::move(reserved.ticket);
    std::optional<std::string> error;
    try {
      if (history) {
        events = co_await sdk->process_with_history(std::move(message), std::move(*history), std::move(env),
                                                    std::move(ticket));
      } else {
        events = co_await sdk->process(std::move(message), std::move(env), std::move(ticket));
      }
    } catch (const core::TolvoError& e) {
      error = std::string("Failed to process input: ") + e.what();
    }
    if (error) co_return Outcome::fail(std::move(*error));
    // When this environment goes away (a worker terminated), stop the run and its waits.
    auto stop = events->stopper();
    auto pending = sdk->pending_confirmations();
    base::CancelRegistration on_close(call->life()->closing, [stop, pending] {
      stop();
      pending->cancel_all();
    });
    // What is ready now is packed together, here, and the host hears of it before the loop waits;
    // a batch that is full goes at once.
    EventBatch batch;
    auto hand_over = [&] {
      call->post_batch(std::exchange(batch, EventBatch()));
      call->flush();
    };
    auto lane = co_await asio::this_coro::executor;
    for (;;) {
      std::optional<core::AgentEvent> item = events->try_next();
      if (!item) {
        // Work on this lane that is ready to run (the run, its reply's reader) goes first: what
        // it sends joins this batch, and the host's thread is woken once for it instead of once
        // per hand-over through the run's bounded stream.
        co_await asio::post(lane, asio::use_awaitable);
        item = events->try_next();
      }
      if (!item) {
        hand_over();
        item = co_await events->next();
      }
      if (!item) break;
      const bool last = core::is_final(*item);
      if (const std::optional<TextEvent> text = text_event(*item)) {
        if (!batch.takes(*text)) hand_over();
        batch.add(*text);
      } else {
        const core::JsAgentEventRecord record = core::to_record(std::move(*item));
        if (!batch.takes(record)) hand_over();
        batch.add(record);
      }
      if (last) break;
    }
    // Before the lock goes: a call the host made after this one must not settle before this
    // run's last event has reached it.
    hand_over();
  }
  // The promise settles once nothing of the run is left: a host that goes on when it does never
  // meets a tool of this run still at work. The lock is gone by now and the wait is bounded, so a
  // tool stuck in a system call holds up neither this promise nor a later init or call.
  co_await events->finish(core::kStopLimit);
  co_return Outcome::undefined();
}

}  // namespace tolvo::napi
