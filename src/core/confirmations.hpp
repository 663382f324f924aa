#pragma once
// The table of confirmations the runs of one facade are waiting for, by confirmation id. A run
// parks a one-shot reply slot and waits; the host answers it, cancels every slot, or the wait
// times out. A slot can also be parked ahead of the run, while its "ConfirmationRequired" event
// travels to the host, so that an answer given at once is never turned away.
//
// The id is the model's tool-call id the first time the table hands it out, and that id with a
// suffix every later time: the model chooses its ids (a hostile service, or a local server
// numbering its calls "call_0" in every reply), and an answer must reach only the question it was
// given for. A host that answers twice, or answers after a time-out or a cancellation, must find
// no later question under that id.

#include "base/stream.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tolvo::core {

class PendingConfirmations {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{300};

  explicit PendingConfirmations(std::chrono::steady_clock::duration timeout = kDefaultTimeout)
      : timeout_(timeout) {}

  // Parks a slot before the host hears of the request, under an id this table never handed out
  // before: `wanted` the first time, else `wanted` followed by "#" and a number. Yields the id.
  // The next request() for that id takes the slot over, with an answer that may already be
  // waiting in it.
  std::string prepare_unique(const std::string& wanted);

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
  // Every id handed out, by hash (a collision costs only a suffix), with the next suffix number
  // to try when that id is wanted again. Grows by one entry per question the host was asked.
  std::unordered_map<std::uint64_t, std::uint64_t> issued_;
};

// One run's questions. The run announces each question by an event and then asks; the event is
// read by the delivery side, which may come before or after the ask. Whichever comes first parks
// the question's slot under a unique id; the other finds that id by the question's number.
class RunQuestions {
 public:
  explicit RunQuestions(std::shared_ptr<PendingConfirmations> table) : table_(std::move(table)) {}

  // Delivery side: the id the host answers the next announced question with.
  std::string announce(const std::string& call_id);
  // Run side: waits for the answer to the next question asked.
  asio::awaitable<bool> ask(std::string call_id);

 private:
  std::string id_for(std::uint64_t number, const std::string& call_id);

  std::shared_ptr<PendingConfirmations> table_;
  std::mutex mutex_;
  std::uint64_t announced_ = 0;
  std::uint64_t asked_ = 0;
  std::map<std::uint64_t, std::string> ids_;  // parked by one side, not yet taken by the other
};

}  // namespace tolvo::core
