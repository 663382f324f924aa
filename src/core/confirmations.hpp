#pragma once
// The table of confirmations a run is waiting for, by confirmation id (the tool call's id).
// A run parks a one-shot reply slot and waits; the host answers it, cancels every slot, or the
// wait times out. A slot can also be parked ahead of the run, while its "ConfirmationRequired"
// event travels to the host, so that an answer given at once is never turned away.

#include "base/stream.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tolvo::core {

class PendingConfirmations {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{300};

  explicit PendingConfirmations(std::chrono::steady_clock::duration timeout = kDefaultTimeout)
      : timeout_(timeout) {}

  // Parks a slot for id before the host hears of the request; the next request() for that id
  // takes it over, with an answer that may already be waiting in it. Does nothing when a
  // request under id is already waiting.
  void prepare(const std::string& id);

  // Parks a slot (or takes over the prepared one) and waits for the answer. Yields false when
  // the slot is replaced by a later request under the same id, and after the time-out.
  asio::awaitable<bool> request(std::string id);

  // False when no slot is parked under id; otherwise the answer is delivered (or discarded when
  // the waiting side has gone).
  bool respond(const std::string& id, bool approved);
  // Answers every parked slot with a rejection.
  void cancel_all();
  bool has_pending() const;

 private:
  struct Slot {
    base::Sender<bool> sender;
    std::uint64_t serial = 0;
  };
  struct Prepared {
    base::Stream<bool> stream;
    std::uint64_t serial = 0;
  };

  std::chrono::steady_clock::duration timeout_;
  mutable std::mutex mutex_;
  std::map<std::string, Slot> slots_;
  std::map<std::string, Prepared> prepared_;  // receiving ends not yet taken over
  std::uint64_t next_serial_ = 0;
};

}  // namespace tolvo::core
