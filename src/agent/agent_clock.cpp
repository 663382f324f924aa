/*
 * Supplies real time to a run that was given no clock of its own.
 */
#include "agent/agent_clock.hpp"

#include "base/timeout.hpp"

namespace tolvo::agent {

std::chrono::steady_clock::time_point AgentClock::now() const { return std::chrono::steady_clock::now(); }

asio::awaitable<void> AgentClock::sleep(std::chrono::steady_clock::duration d) const {
  co_await base::sleep_for(d);
}

std::shared_ptr<const AgentClock> AgentClock::system() {
  // Built once, on first use, even when several threads call together.
  static const auto clock = std::make_shared<const AgentClock>();
  return clock;
}

}  // namespace tolvo::agent
