#include "core/confirmations.hpp"

#include "base/log.hpp"
#include "base/timeout.hpp"

#include <algorithm>
#include <functional>

namespace tolvo::core {
namespace {
constexpr std::string_view kTarget = "tolvo_core::sdk";
}

std::string PendingConfirmations::prepare_unique(const std::string& wanted) {
  auto pair = base::make_stream<bool>(1);
  const std::hash<std::string> hash;
  std::lock_guard lock(mutex_);
  auto taken = [&](const std::string& id) { return issued_.contains(hash(id)) || slots_.contains(id); };
  std::string id = wanted;
  if (taken(id)) {
    std::uint64_t& next = issued_[hash(wanted)];
    next = std::max<std::uint64_t>(next, 2);
    do {
      id = wanted + "#" + std::to_string(next++);
    } while (taken(id));
  }
  issued_.try_emplace(hash(id), 2);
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
