#include "session/file_session_manager.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "session/session_document.hpp"
#include "session/session_files.hpp"

#include <system_error>
#include <utility>

namespace tolvo::session {

namespace {

constexpr std::string_view kLogTarget = "tolvo_session::manager";
constexpr std::string_view kBackgroundFailed = "background task failed";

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

FileSessionManager::FileSessionManager(std::filesystem::path storage_dir) : storage_dir_(std::move(storage_dir)) {
  std::error_code ec;
  std::filesystem::create_directories(storage_dir_, ec);
  if (ec) throw SessionError::persistence("Failed to create storage dir: " + files::os_error_text(ec.value()));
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
  std::string document;
  try {
    document = write_session_document(*session);
  } catch (const DocumentWriteError& e) {
    throw SessionError::persistence(std::string("Failed to serialize: ") + e.what());
  }

  std::shared_ptr<FileSlot> slot = slot_for(session->id);
  base::AsyncRwLock::WriteGuard guard = co_await slot->lock.write();
  // Another save or a removal of this session that was asked for later has already reached the
  // disk; writing this older version now would undo it.
  if (version < slot->applied_version) co_return;

  auto write_job = [dir = storage_dir_, stem = session->id.to_string(), doc = std::move(document)]() {
    Step<std::filesystem::path> step;
    try {
      step.value = files::write_temporary(dir, stem, doc);
    } catch (const std::runtime_error& e) {
      step.error = e.what();
    }
    return step;
  };
  Step<std::filesystem::path> written = co_await run_step<std::filesystem::path>(std::move(write_job));
  if (written.error) throw SessionError::persistence("Failed to write: " + *written.error);

  auto rename_job = [temp = written.value, target = session_path(session->id)]() {
    Step<bool> step;
    try {
      files::replace_with(temp, target);
    } catch (const std::runtime_error& e) {
      step.error = e.what();
    }
    return step;
  };
  Step<bool> renamed = co_await run_step<bool>(std::move(rename_job));
  if (renamed.error) throw SessionError::persistence("Failed to rename: " + *renamed.error);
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
  auto job = [path = session_path(id)]() {
    Step<Loaded> step;
    files::ReadResult file = files::read_whole_file(path);
    if (file.missing) {
      step.value.missing = true;
    } else if (file.error) {
      step.value.read_error = std::move(file.error);
    } else {
      try {
        step.value.session = std::make_shared<const Session>(read_session_document(file.text));
      } catch (const base::JsonError& e) {
        // The reader checks UTF-8 as it goes; a file that is not text is a read failure.
        if (!base::is_valid_utf8(file.text)) {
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
    base::AsyncRwLock::WriteGuard guard = co_await cache_lock_.write();
    std::uint64_t& known = versions_[session->id];
    if (known < version) {
      known = version;
      session_cache_[session->id] = session;
    }
  }
  {
    base::AsyncRwLock::WriteGuard guard = co_await last_created_lock_.write();
    last_created_ = session->id;
  }
  base::log_info(kLogTarget, "Created new session", {{"session_id", session->id.to_string()}});
  co_return *session;
}

asio::awaitable<FileSessionManager::SessionPtr> FileSessionManager::get_shared(SessionId id) {
  std::uint64_t version_seen = 0;
  {
    base::AsyncRwLock::ReadGuard guard = co_await cache_lock_.read();
    if (auto it = session_cache_.find(id); it != session_cache_.end()) co_return it->second;
    if (auto v = versions_.find(id); v != versions_.end()) version_seen = v->second;
  }
  std::optional<SessionPtr> loaded = co_await load_from_file(id);
  if (!loaded) throw SessionError::not_found(id);
  {
    base::AsyncRwLock::WriteGuard guard = co_await cache_lock_.write();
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
    base::AsyncRwLock::WriteGuard guard = co_await cache_lock_.write();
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
    base::AsyncRwLock::WriteGuard guard = co_await cache_lock_.write();
    session_cache_.erase(id);
    version = ++next_version_;
    versions_[id] = version;
  }
  {
    std::shared_ptr<FileSlot> slot = slot_for(id);
    base::AsyncRwLock::WriteGuard guard = co_await slot->lock.write();
    // A save asked for after this removal has already written the file: leave it.
    if (version > slot->applied_version) {
      auto job = [path = session_path(id)]() {
        Step<bool> step;
        step.error = files::remove_if_present(path);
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
    base::AsyncRwLock::WriteGuard guard = co_await cache_lock_.write();
    std::uint64_t& known = versions_[id];
    if (known == version) session_cache_.erase(id);
    known = ++next_version_;
  }
  {
    base::AsyncRwLock::WriteGuard guard = co_await last_created_lock_.write();
    if (last_created_ == id) last_created_.reset();
    base::log_info(kLogTarget, "Deleted session", {{"session_id", id.to_string()}});
  }
}

asio::awaitable<std::vector<SessionId>> FileSessionManager::list() {
  auto job = [dir = storage_dir_]() {
    Step<files::DirListing> step;
    step.value = files::list_names(dir);
    return step;
  };
  Step<files::DirListing> step = co_await run_step<files::DirListing>(std::move(job));
  if (step.error) throw SessionError::persistence("Failed to read storage dir: " + *step.error);
  if (step.value.open_error) throw SessionError::persistence("Failed to read storage dir: " + *step.value.open_error);
  if (step.value.entry_error) throw SessionError::persistence("Failed to read entry: " + *step.value.entry_error);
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
