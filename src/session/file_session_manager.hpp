#pragma once
// The session store over a folder: one "<id>.json" document per session, and an in-memory cache
// of every session created, loaded or saved through it. A file's name is its session's id,
// whatever id the document holds (a copied file is a session of its own).
//
// Durability and ordering: a save replaces the file under the engine's one rule
// (base/file_system.hpp), so the file always holds one complete version.
// Saves and removals of one session run one at a time, and a file operation that was overtaken
// by a newer one for the same session is skipped, so the file ends up holding the newest version.
// A load that raced a newer save or a delete never puts its older copy into the cache.

#include "base/file_system.hpp"
#include "base/rw_lock.hpp"
#include "session/session_manager.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace tolvo::session {

class FileSessionManager : public SessionManager {
 public:
  // Creates the folder with its parents and removes the temporaries of saves whose process died
  // (base::remove_stale_temporaries). Throws SessionError ("Failed to create storage dir: ").
  // Files are reached through fs (tests pass one that fails on purpose).
  explicit FileSessionManager(std::filesystem::path storage_dir, base::FileSystem& fs = base::FileSystem::os());

  asio::awaitable<Session> create(SessionConfig config) override;
  asio::awaitable<Session> get(SessionId id) override;
  asio::awaitable<void> update(Session session) override;
  asio::awaitable<void> delete_session(SessionId id) override;
  asio::awaitable<std::vector<SessionId>> list() override;
  asio::awaitable<std::optional<Session>> latest() override;

  const std::filesystem::path& storage_dir() const noexcept { return storage_dir_; }
  // "<storage_dir>/<id>.json"
  std::filesystem::path session_path(const SessionId& id) const;

 protected:
  asio::awaitable<SessionSummary> summary_of(SessionId id) override;

 private:
  using SessionPtr = std::shared_ptr<const Session>;

  // Serialises the file operations of one session and remembers the newest one applied.
  struct FileSlot {
    base::AsyncRwLock lock;
    std::uint64_t applied_version = 0;  // guarded by lock
  };

  asio::awaitable<SessionPtr> get_shared(SessionId id);
  asio::awaitable<void> save_to_file(SessionPtr session, std::uint64_t version);
  asio::awaitable<std::optional<SessionPtr>> load_from_file(SessionId id);
  std::shared_ptr<FileSlot> slot_for(const SessionId& id);

  std::filesystem::path storage_dir_;
  base::FileSystem* fs_;

  // The cache's critical sections never suspend: a plain mutex is enough.
  std::mutex cache_mutex_;
  std::unordered_map<SessionId, SessionPtr> session_cache_;  // guarded by cache_mutex_
  // Version of the latest create, update or delete of each id; a load that sees it change while
  // it reads does not cache what it read. Guarded by cache_mutex_.
  std::unordered_map<SessionId, std::uint64_t> versions_;
  std::atomic<std::uint64_t> next_version_{0};

  std::mutex last_created_mutex_;
  std::optional<SessionId> last_created_;  // guarded by last_created_mutex_

  std::mutex slots_mutex_;
  std::unordered_map<SessionId, std::shared_ptr<FileSlot>> file_slots_;  // guarded by slots_mutex_
};

}  // namespace tolvo::session
