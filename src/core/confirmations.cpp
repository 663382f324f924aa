#include "core/confirmations.hpp"

#include "base/log.hpp"
#include "base/timeout.hpp"

namespace tolvo::core {
namespace {
constexpr std::string_view kTarget = "tolvo_core::sdk";
}

void PendingConfirmations::prepare(const std::string& id) {
  auto pair = base::make_stream<bool>(1);
  std::lock_guard lock(mutex_);
  // The run may already be waiting under this id (it asks right after sending the event): its
  // slot is the one to answer. A slot of an earlier question under the same id cannot still be
  // here, since the run asks one question at a time.
  if (slots_.contains(id)) return;
  std::uint64_t serial = ++next_serial_;
  slots_[id] = Slot{std::move(pair.sender), serial};
  prepared_[id] = Prepared{std::move(pair.stream), serial};
}

std::string PendingConfirmations::prepare_unique(const std::string& wanted) {
  auto pair = base::make_stream<bool>(1);
  std::lock_guard lock(mutex_);
  std::string id = wanted;
  for (std::uint64_t n = 2; slots_.contains(id) || prepared_.contains(id); ++n) id = wanted + "#" + std::to_string(n);
  std::uint64_t serial = ++next_serial_;
  slots_[id] = Slot{std::move(pair.sender), serial};
  prepared_[id] = Prepared{std::move(pair.stream), serial};
  return id;
}

asio::awaitable<bool> PendingConfirmations::request(std::string id) {
  base::Stream<bool> stream;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = prepared_.find(id); it != prepared_.end()) {
      stream = std::move(it->second.stream);
      serial = it->second.serial;
      prepared_.erase(it);
    } else {
      auto pair = base::make_stream<bool>(1);
      serial = ++next_serial_;
      slots_[id] = Slot{std::move(pair.sender), serial};
      stream = std::move(pair.stream);
    }
  }
  auto answer = co_await base::with_timeout(stream.next(), timeout_);
  if (answer) {
    if (answer->has_value()) co_return **answer;
    base::log_warn(kTarget, "Confirmation channel dropped, treating as rejection", {{"id", id}});
    co_return false;
  }
  base::log_warn(kTarget, "Confirmation timed out after 5 minutes, treating as rejection", {{"id", id}});
  std::lock_guard lock(mutex_);
  // Only our own slot: a later request under the same id keeps its own.
  if (auto it = slots_.find(id); it != slots_.end() && it->second.serial == serial) slots_.erase(it);
  co_return false;
}

bool PendingConfirmations::respond(const std::string& id, bool approved) {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return false;
  Slot slot = std::move(it->second);
  slots_.erase(it);
  // Capacity 1 and one answer per slot: this never waits. A gone receiver is no error.
  slot.sender.send_blocking(approved);
  return true;
}

void PendingConfirmations::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [id, slot] : slots_) slot.sender.send_blocking(false);
  slots_.clear();
}

bool PendingConfirmations::has_pending() const {
  std::lock_guard lock(mutex_);
  return !slots_.empty();
}

std::string RunQuestions::id_for(std::uint64_t number, const std::string& call_id) {
  std::lock_guard lock(mutex_);
  if (auto it = ids_.find(number); it != ids_.end()) {
    std::string id = std::move(it->second);
    ids_.erase(it);
    return id;
  }
  std::string id = table_->prepare_unique(call_id);
  ids_.emplace(number, id);
  return id;
}

std::string RunQuestions::announce(const std::string& call_id) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++announced_;
  }
  return id_for(number, call_id);
}

asio::awaitable<bool> RunQuestions::ask(std::string call_id) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    number = ++asked_;
  }
  std::string id = id_for(number, call_id);
  co_return co_await table_->request(std::move(id));
}

}  // namespace tolvo::core
