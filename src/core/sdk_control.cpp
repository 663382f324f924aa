// Confirmations and abort: the facade's side of a run's questions and of stopping it.

#include "base/log.hpp"
#include "core/error.hpp"
#include "core/sdk.hpp"

namespace tolvo::core {

void TolvoSDK::respond_to_confirmation(const std::string& id, bool approved) {
  if (!pending_->respond(id, approved)) throw TolvoError::invalid_confirmation_id(id);
}

bool TolvoSDK::has_pending_confirmations() const { return pending_->has_pending(); }

void TolvoSDK::cancel_all_confirmations() { pending_->cancel_all(); }

asio::awaitable<void> TolvoSDK::abort() {
  auto lock = co_await cancellation_token_->lock.read();
  if (!cancellation_token_->value) co_return;
  cancellation_token_->value->cancel();
  base::log_info("tolvo_core::sdk", "Cancelled running agent");
}

asio::awaitable<bool> TolvoSDK::is_abort_requested() {
  auto lock = co_await cancellation_token_->lock.read();
  co_return cancellation_token_->value && cancellation_token_->value->is_cancelled();
}

}  // namespace tolvo::core
