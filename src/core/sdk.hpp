#pragma once
// TolvoSDK: the facade the JavaScript class drives. It owns the provider registry, the session
// store and the context manager, and keeps the configuration, the prompt manager, the current
// session, the tool registry, the dirty flag, the pending confirmations and the latest run's
// cancellation slot, each behind its own lock.
//
// Lock order inside the facade: current session, configuration, prompt manager, dirty flag;
// inner locks are released before outer ones, and no operation waits for an outer lock while
// holding an inner one. A run copies what it needs from the prompt manager and releases it
// before it touches the session, so status and persona calls cannot deadlock with a run.

#include "base/rw_lock.hpp"
#include "core/config.hpp"
#include "core/confirmations.hpp"
#include "core/env.hpp"
#include "core/event.hpp"
#include "core/records.hpp"
#include "llm/provider_registry.hpp"
#include "session/context_manager.hpp"
#include "session/session.hpp"
#include "session/session_manager.hpp"
#include "tools/registry.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvo::infra {
class PromptManager;
}

namespace tolvo::core {

// A value behind its own asynchronous reader-writer lock.
template <class T>
struct Guarded {
  base::AsyncRwLock lock;
  T value;
};

// The run's cancellation slot as the facade sees it: cancel() and is_cancelled() act on the
// token the run holds at that moment.
class RunCancelSlot {
 public:
  virtual ~RunCancelSlot() = default;
  virtual void cancel() = 0;
  virtual bool is_cancelled() const = 0;
};

// What construction takes from the host's thread: the environment, the data directory and the
// tool registry (the tools read their settings from the environment when they are built).
struct SdkSeed {
  EnvSnapshot env;
  std::filesystem::path data_dir;
  tools::ToolRegistry tools;

  // Everything from the process, on the calling thread.
  static SdkSeed capture();
  // From an environment taken already: HOME there, else the user database, decides the data
  // directory.
  static SdkSeed from_env(EnvSnapshot env);
  // The eight built-in tools, in registration order; web_search reads its back-end from env.
  static tools::ToolRegistry builtin_tools(const EnvSnapshot& env);
};

// A run's events as the facade reports them: an agent error arrives as an Error event.
class RunEvents {
 public:
  virtual ~RunEvents() = default;
  // The next event, or none when the run's stream has ended.
  virtual asio::awaitable<std::optional<AgentEvent>> next() = 0;
  // A thread-safe way to stop the run, usable after this object is gone (used when the host
  // goes away).
  virtual std::function<void()> stopper() const = 0;
};

class TolvoSDK : public std::enable_shared_from_this<TolvoSDK> {
 public:
  // Builds the whole facade. Reads the environment, creates the sessions folder and reads the
  // prompt files on the calling thread. Throws TolvoError.
  static std::shared_ptr<TolvoSDK> create(TolvoConfig config);
  static std::shared_ptr<TolvoSDK> create(TolvoConfig config, SdkSeed seed);

  ~TolvoSDK();

  // ---- runs ----
  // Throws TolvoError when the run cannot start. `env` is the environment at the host's call.
  asio::awaitable<std::unique_ptr<RunEvents>> process(std::string message, EnvSnapshot env);
  asio::awaitable<std::unique_ptr<RunEvents>> process_with_history(std::string message,
                                                                   std::vector<HistoryEntry> history,
                                                                   EnvSnapshot env);

  // ---- confirmations and abort ----
  void respond_to_confirmation(const std::string& id, bool approved);  // throws TolvoError
  bool has_pending_confirmations() const;
  void cancel_all_confirmations();
  asio::awaitable<void> abort();
  asio::awaitable<bool> is_abort_requested();
  const std::shared_ptr<PendingConfirmations>& pending_confirmations() const { return pending_; }

  // ---- session lifecycle ----
  asio::awaitable<std::string> create_session(EnvSnapshot env);
  asio::awaitable<void> resume_session(std::string id);
  asio::awaitable<std::optional<std::string>> latest_session();
  asio::awaitable<std::vector<SessionSummary>> list_sessions();
  asio::awaitable<void> save_session();
  asio::awaitable<void> close_session();
  asio::awaitable<void> delete_session(std::string id);
  asio::awaitable<std::optional<std::string>> active_session_id();

  // ---- session content, status and context ----
  asio::awaitable<void> add_user_message(std::string content);
  asio::awaitable<void> add_assistant_message(std::string content);
  asio::awaitable<std::vector<HistoryEntry>> session_to_history();
  asio::awaitable<SessionStatus> get_status(EnvSnapshot env);
  asio::awaitable<bool> is_dirty();
  asio::awaitable<CompressionFigures> compact_context();
  asio::awaitable<bool> needs_compression();
  asio::awaitable<std::uint64_t> context_token_count();

  // ---- model, persona, tools, project ----
  asio::awaitable<ModelSwitch> switch_model(std::string model, EnvSnapshot env);
  asio::awaitable<std::string> current_model(EnvSnapshot env);
  asio::awaitable<void> set_persona(std::string name);
  asio::awaitable<std::string> current_persona();
  asio::awaitable<std::vector<std::string>> list_personas();
  asio::awaitable<std::vector<std::string>> list_tools();
  asio::awaitable<bool> has_project_documentation();
  asio::awaitable<std::string> init_project(EnvSnapshot env);

  // For tests and the binding: the store the sessions live in.
  const std::shared_ptr<session::SessionManager>& session_manager() const { return session_manager_; }

 private:
  TolvoSDK() = default;

  asio::awaitable<void> add_message(session::MessageRole role, std::string content);
  asio::awaitable<void> save_current(bool clear);
  // Writes the session (its lock held by the caller) and marks it clean.
  asio::awaitable<void> store(const session::Session& s);
  asio::awaitable<void> set_dirty(bool value);
  asio::awaitable<std::unique_ptr<RunEvents>> start_run(std::string message,
                                                       std::optional<std::vector<HistoryEntry>> history,
                                                       EnvSnapshot env);

  llm::ProviderRegistry provider_registry_;
  std::shared_ptr<Guarded<TolvoConfig>> config_;
  std::shared_ptr<Guarded<infra::PromptManager>> prompt_manager_;
  std::shared_ptr<session::SessionManager> session_manager_;
  std::shared_ptr<Guarded<std::optional<session::Session>>> current_session_;
  std::shared_ptr<Guarded<tools::ToolRegistry>> tool_registry_;
  std::shared_ptr<const session::ContextManager> context_manager_;
  std::shared_ptr<Guarded<bool>> dirty_;
  std::shared_ptr<PendingConfirmations> pending_;
  std::shared_ptr<Guarded<std::shared_ptr<RunCancelSlot>>> cancellation_token_;
};

}  // namespace tolvo::core
