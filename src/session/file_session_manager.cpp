#include "session/file_session_manager.hpp"

#include "base/file_system.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "session/session_document.hpp"

#include <chrono>
#include <system_error>
#include <utility>

namespace tolvo::session {

namespace {

constexpr std::string_view kLogTarget = "tolvo_session::manager";
constexpr std::string_view kBackgroundFailed = "background task failed";
// Far beyond any conversation a model can hold; keeps a stray huge file from exhausting memory.
constexpr std::size_t kMaxSessionBytes = std::size_t{1} << 30;
// A save takes milliseconds; a temporary left unlocked this long belongs to a save that died.
// The age matters only where the file system has no locks (base::remove_stale_temporaries).
constexpr std::chrono::seconds kStaleTemporaryAge{3600};

// The outcome of one blocking step: its value, or the cause of its failure as text.
template <class T>
struct Step {
  T value{};
  std::optional<std::string> error;
};

// Runs a blocking step on the blocking pool. A step that does not complete (it throws
// something unexpected) fails with "background task failed".
template <class T, class F>
asio::awaitable<Step<T>> run_step(F fn) {
  Step<T> step;
  try {
    step = co_await base::blocking(std::move(fn));
  } catch (...) {
    step = Step<T>{};
    step.error = std::string(kBackgroundFailed);
  }
  co_return step;
}

// The id named by a directory entry: "<uuid>.json" with the extension exactly in lower case.
std::optional<SessionId> id_of_entry(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  if (!base::is_valid_utf8(stem)) return std::nullopt;
  if (auto uuid = base::Uuid::try_parse(stem)) return SessionId(*uuid);
  return std::nullopt;
}

}  // namespace

FileSessionManager::FileSessionManager(std::filesystem::path storage_dir, base::FileSystem& fs)
    : storage_dir_(std::move(storage_dir)), fs_(&fs) {
  std::error_code ec;
  std::filesystem::create_directories(storage_dir_, ec);
  if (ec) throw SessionError::persistence("Failed to create storage dir: " + base::os_error_text(ec.value()));
  const auto session_file = [](std::string_view target) { return id_of_entry(target).has_value(); };
  base::remove_stale_temporaries(storage_dir_, session_file, kStaleTemporaryAge, *fs_);
}

std::filesystem::path FileSessionManager::session_path(const SessionId& id) const {
  return storage_dir_ / (id.to_string() + ".json");
}

std::shared_ptr<FileSessionManager::FileSlot> FileSessionManager::slot_for(const SessionId& id) {
  std::lock_guard lock(slots_mutex_);
  auto& slot = file_slots_[id];
  if (!slot) slot = std::make_shared<FileSlot>();
  return slot;
}

asio::awaitable<void> FileSessionManager::save_to_file(SessionPtr session, std::uint64_t version) {
  std::shared_ptr<FileSlot> slot = slot_for(session->id);
  base::AsyncRwLock::WriteGuard guard = co_await slot->lock.write();
  // Another save or a removal of this session that was asked for later has already reached the
  // disk; writing this older version now would undo it.
  if (version < slot->applied_version) co_return;

  // Serialising a long conversation takes as long as reading one: both stay off the task threads.
  auto job = [session, target = session_path(session->id), fs = fs_]() {
    Step<bool> step;
    std::string document;
    try {
      document = write_session_document(*session);
    } catch (const DocumentWriteError& e) {
      step.error = std::string("Failed to serialize: ") + e.what();
      return step;
    }
    try {
      base::replace_file(target, document, *fs);
    } catch (const base::FileError& e) {
      const bool renaming = e.stage() == base::FileError::Stage::Rename;
      step.error = std::string(renaming ? "Failed to rename: " : "Failed to write: ") + e.with_code();
    }
    return step;
  };
  Step<bool> saved = co_await run_step<bool>(std::move(job));
  if (saved.error) throw SessionError::persistence(*saved.error);
  slot->applied_version = version;
}

asio::awaitable<std::optional<FileSessionManager::SessionPtr>> FileSessionManager::load_from_file(SessionId id) {
  struct Loaded {
    bool missing = false;
    std::optional<std::string> read_error;
    std::optional<std::string> parse_error;
    SessionPtr session;
  };
  // Reading and parsing both happen off the task threads: a long conversation is megabytes.
  auto job = [id, path = session_path(id), fs = fs_]() {
    Step<Loaded> step;
    std::optional<std::string> text;
    try {
      text = base::read_file_if_present(path, kMaxSessionBytes, *fs);
    } catch (const base::FileError& e) {
      step.value.read_error = e.with_code();
      return step;
    }
    if (!text) {
      step.value.missing = true;
    } else {
      try {
        Session session = read_session_document(*text);
        // The file's name is the session's id: a copy of a file under another name is another
        // session, saved under its own name and never over the one it was copied from.
        session.id = id;
        step.value.session = std::make_shared<const Session>(std::move(session));
      } catch (const base::JsonError& e) {
        // The reader checks UTF-8 as it goes; a file that is not text is a read failure.
        if (!base::is_valid_utf8(*text)) {
          step.value.read_error = "stream did not contain valid UTF-8";
        } else {
          step.value.parse_error = e.what();
        }
      }
    }
    return step;
  };
  Step<Loaded> step = co_await run_step<Loaded>(std::move(job));
  if (step.error) throw SessionError::persistence("Failed to read session: " + *step.error);
  if (step.value.missing) co_return std::nullopt;
  if (step.value.read_error) throw SessionError::persistence("Failed to read session: " + *step.value.read_error);
  if (step.value.parse_error) throw SessionError::persistence("Failed to parse session: " + *step.value.parse_error);
  co_return std::move(step.value.session);
}

asio::awaitable<Session> FileSessionManager::create(SessionConfig config) {
  SessionPtr session = std::make_shared<const Session>(Session::create(SessionId::new_v4(), std::move(config)));
  const std::uint64_t version = ++next_version_;
  co_await save_to_file(session, version);
  {
    std::lock_guard lock(cache_mutex_);
    std::uint64_t& known = versions_[session->id];
    if (known < version) {
      known = version;
      session_cache_[session->id] = session;
    }
  }
  {
    std::lock_guard lock(last_created_mutex_);
    last_created_ = session->id;
  }
  base::log_info(kLogTarget, "Created new session", {{"session_id", session->id.to_string()}});
  co_return *session;
}

asio::awaitable<FileSessionManager::SessionPtr> FileSessionManager::get_shared(SessionId id) {
  std::uint64_t version_seen = 0;
  {
    std::lock_guard lock(cache_mutex_);
    if (auto it = session_cache_.find(id); it != session_cache_.end()) co_return it->second;
    if (auto v = versions_.find(id); v != versions_.end()) version_seen = v->second;
  }
  std::optional<SessionPtr> loaded = co_await load_from_file(id);
  if (!loaded) throw SessionError::not_found(id);
  {
    std::lock_guard lock(cache_mutex_);
    // A save that started while the file was read holds a newer version: that one wins.
    if (auto it = session_cache_.find(id); it != session_cache_.end()) co_return it->second;
    // Deleted (or re-created and deleted) meanwhile: hand out what was read, but do not bring
    // it back into the cache.
    auto v = versions_.find(id);
    if ((v == versions_.end() ? 0 : v->second) == version_seen) session_cache_.emplace(id, *loaded);
  }
  co_return std::move(*loaded);
}

asio::awaitable<Session> FileSessionManager::get(SessionId id) {
  SessionPtr session = co_await get_shared(id);
  co_return *session;
}

asio::awaitable<SessionSummary> FileSessionManager::summary_of(SessionId id) {
  SessionPtr session = co_await get_shared(id);
  co_return session->summary();
}

asio::awaitable<void> FileSessionManager::update(Session session) {
  SessionPtr shared = std::make_shared<const Session>(std::move(session));
  std::uint64_t version = 0;
  {
    std::lock_guard lock(cache_mutex_);
    version = ++next_version_;
    session_cache_[shared->id] = shared;
    versions_[shared->id] = version;
  }
  co_await save_to_file(shared, version);
  base::log_debug(kLogTarget, "Updated session", {{"session_id", shared->id.to_string()}});
}

asio::awaitable<void> FileSessionManager::delete_session(SessionId id) {
  std::uint64_t version = 0;
  {
    std::lock_guard lock(cache_mutex_);
    session_cache_.erase(id);
    version = ++next_version_;
    versions_[id] = version;
  }
  {
    std::shared_ptr<FileSlot> slot = slot_for(id);
    base::AsyncRwLock::WriteGuard guard = co_await slot->lock.write();
    // A save asked for after this removal has already written the file: leave it.
    if (version > slot->applied_version) {
      auto job = [path = session_path(id), fs = fs_]() {
        Step<bool> step;
        try {
          base::remove_file(path, *fs);
        } catch (const base::FileError& e) {
          step.error = e.with_code();
        }
        return step;
      };
      Step<bool> removed = co_await run_step<bool>(std::move(job));
      if (removed.error) throw SessionError::persistence("Failed to delete session: " + *removed.error);
      slot->applied_version = version;
    }
  }
  {
    // A load that read the file before it was removed may have cached it since: drop that copy
    // unless a create or update came after this delete, and keep loads still reading from
    // caching theirs.
    std::lock_guard lock(cache_mutex_);
    std::uint64_t& known = versions_[id];
    if (known == version) session_cache_.erase(id);
    known = ++next_version_;
  }
  {
    std::lock_guard lock(last_created_mutex_);
    if (last_created_ == id) last_created_.reset();
    base::log_info(kLogTarget, "Deleted session", {{"session_id", id.to_string()}});
  }
}

asio::awaitable<std::vector<SessionId>> FileSessionManager::list() {
  struct Listed {
    std::vector<std::string> names;
    std::optional<base::FileError> error;
  };
  auto job = [dir = storage_dir_]() {
    Step<Listed> step;
    try {
      step.value.names = base::list_names(dir);
    } catch (const base::FileError& e) {
      step.value.error = e;
    }
    return step;
  };
  Step<Listed> step = co_await run_step<Listed>(std::move(job));
  if (step.error) throw SessionError::persistence("Failed to read storage dir: " + *step.error);
  if (const auto& failed = step.value.error) {
    const bool entry = failed->stage() == base::FileError::Stage::ListEntry;
    throw SessionError::persistence((entry ? "Failed to read entry: " : "Failed to read storage dir: ") +
                                    failed->with_code());
  }
  std::vector<SessionId> ids;
  for (const std::string& name : step.value.names) {
    if (auto id = id_of_entry(name)) ids.push_back(*id);
  }
  co_return ids;
}

asio::awaitable<std::optional<Session>> FileSessionManager::latest() {
  std::vector<SessionId> ids = co_await list();
  SessionPtr best;
  for (const SessionId& id : ids) {
    SessionPtr candidate;
    try {
      candidate = co_await get_shared(id);
    } catch (const SessionError&) {
      continue;  // unreadable sessions do not stop the others from being considered
    }
    if (!best || candidate->metadata.updated_at > best->metadata.updated_at) best = std::move(candidate);
  }
  if (!best) co_return std::nullopt;
  co_return std::optional<Session>(*best);
}

}  // namespace tolvo::session
