#pragma once
// The web fetch tool's page cache: final texts by normalized URL, fresh for 900 whole
// seconds. Not locked itself; its owner guards it with an asynchronous reader-writer lock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace tolvo::tools {

class FetchCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kFreshFor{900};

  // `clock` is the monotonic clock; tests pass their own. Empty: the steady clock.
  explicit FetchCache(Clock clock = {});

  // The stored text when the entry exists under exactly this URL and is fresh: at most 900
  // whole seconds old (900.9 seconds still are). A stale entry is left in place.
  std::optional<std::string> get(const std::string& url) const;
  // Stores the text with the current time, replacing any entry under the same URL.
  void set(std::string url, std::string content);
  // Removes every entry 901 whole seconds old or older.
  void prune_stale();

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string content;
    std::chrono::steady_clock::time_point stored;
  };
  std::chrono::steady_clock::time_point now() const;
  bool fresh(const Entry& e, std::chrono::steady_clock::time_point now) const;

  Clock clock_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace tolvo::tools
