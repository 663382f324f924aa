#pragma once
// The time source of a run: its start instant, the total time limit and the per-request time-out.
// Tests put a clock of their own in its place to reach the limits without waiting.

#include <asio/awaitable.hpp>

#include <chrono>
#include <memory>

namespace tolvo::agent {

class AgentClock {
 public:
  virtual ~AgentClock() = default;
  virtual std::chrono::steady_clock::time_point now() const;
  // Completes after `d`; must honour per-operation cancellation (it races the model request).
  virtual asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) const;

  // The steady clock and the runtime's timers.
  static std::shared_ptr<const AgentClock> system();
};

using AgentClockPtr = std::shared_ptr<const AgentClock>;

}  // namespace tolvo::agent
