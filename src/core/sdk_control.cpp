// Confirmations and abort: the facade's side of a run's questions and of stopping it. None of
// them waits, so a host polling them is never held up by a pending init or a busy session.

#include "base/log.hpp"
#include "core/error.hpp"
#include "core/sdk.hpp"

#include <algorithm>

namespace tolvo::core {

void TolvoSDK::respond_to_confirmation(const std::string& id, bool approved) {
  if (!pending_->respond(id, approved)) throw TolvoError::invalid_confirmation_id(id);
}

bool TolvoSDK::has_pending_confirmations() const { return pending_->has_pending(); }

void TolvoSDK::cancel_all_confirmations() { pending_->cancel_all(); }

RunTicket TolvoSDK::reserve_run() {
  RunTicket ticket;
  ticket.scope = std::make_shared<base::TaskScope>(ticket.token);
  std::lock_guard lock(mutex_);
  if (shut_down_) ticket.scope->close();
  run_token_ = ticket.token;  // the previous run's token is dropped, not cancelled
  // A scope only the facade still holds and that is empty has nothing left to stop.
  std::erase_if(runs_, [](const std::shared_ptr<base::TaskScope>& s) { return s.use_count() == 1 && s->size() == 0; });
  runs_.push_back(ticket.scope);
  return ticket;
}

bool TolvoSDK::shutdown(std::chrono::steady_clock::duration limit) {
  std::vector<std::shared_ptr<base::TaskScope>> runs;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    runs = runs_;
  }
  for (const auto& scope : runs) {
    scope->close();
    scope->cancel();
  }
  pending_->cancel_all();  // a run waiting for an answer stops waiting
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all = true;
  for (const auto& scope : runs) {
    auto left = deadline - std::chrono::steady_clock::now();
    all = scope->wait_for(left > limit.zero() ? left : limit.zero()) && all;
  }
  return all;
}

bool TolvoSDK::has_running_work() const {
  std::lock_guard lock(mutex_);
  return std::any_of(runs_.begin(), runs_.end(), [](const std::shared_ptr<base::TaskScope>& s) { return s->size() > 0; });
}

void TolvoSDK::abort() {
  std::optional<base::CancellationToken> token;
  {
    std::lock_guard lock(mutex_);
    token = run_token_;
  }
  if (!token) return;
  token->cancel();  // outside the lock: cancelling runs the run's callbacks
  base::log_info("tolvo_core::sdk", "Cancelled running agent");
}

bool TolvoSDK::is_abort_requested() const {
  std::lock_guard lock(mutex_);
  return run_token_ && run_token_->is_cancelled();
}

}  // namespace tolvo::core
