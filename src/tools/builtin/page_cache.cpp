#include "tools/builtin/page_cache.hpp"

namespace tolvo::tools {

FetchCache::FetchCache(Clock clock) : clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point FetchCache::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

bool FetchCache::fresh(const Entry& e, std::chrono::steady_clock::time_point now) const {
  // Whole seconds, truncated; a clock reading before the store counts as no time at all.
  if (now <= e.stored) return true;
  return std::chrono::duration_cast<std::chrono::seconds>(now - e.stored) <= kFreshFor;
}

std::optional<std::string> FetchCache::get(const std::string& url) const {
  auto it = entries_.find(url);
  if (it == entries_.end() || !fresh(it->second, now())) return std::nullopt;
  return it->second.content;
}

void FetchCache::set(std::string url, std::string content) {
  entries_.insert_or_assign(std::move(url), Entry{std::move(content), now()});
}

void FetchCache::prune_stale() {
  const auto t = now();
  std::erase_if(entries_, [&](const auto& kv) { return !fresh(kv.second, t); });
}

}  // namespace tolvo::tools
