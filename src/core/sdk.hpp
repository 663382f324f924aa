#pragma once
// TolvoSDK: the facade the JavaScript class drives. It owns the provider registry, the session
// store and the context manager, the current session, the pending confirmations and its runs.
//
// Only the session is held across a suspension (a save writes it while it is held), so only it
// has an asynchronous lock. The tool registry is an immutable shared value; the configuration,
// the prompt manager, the dirty flag and the latest run's token are plain state under one mutex,
// copied out and never held across an await. The dirty flag changes only while the session is
// held, so a clean flag always means the file holds what the session holds.

#include "base/cancellation.hpp"
#include "base/rw_lock.hpp"
#include "base/task_scope.hpp"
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

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvo::infra {
class PromptManager;
}

namespace tolvo::core {

// A run's token, made when the host asks for the run: an abort that follows the request in the
// host's code reaches that run, however late its task starts.
struct RunTicket {
  base::CancellationToken token;
  // Everything the run starts; cancelled with the token, and by the facade's shutdown.
  std::shared_ptr<base::TaskScope> scope;
};

// What construction takes from the host's call: the environment, the data directory and the
// tool registry (the tools take their settings from that environment when they are built). Reads
// no file: the binding builds it on the host's thread.
struct SdkSeed {
  EnvSnapshot env;
  std::filesystem::path data_dir;
  tools::ToolRegistry tools;

  // From the environment taken at the host's call: HOME there, else the user database, decides
  // the data directory.
  static SdkSeed from_env(EnvSnapshot env);
  // The eight built-in tools, in registration order; web_search reads its back-end from env.
  static tools::ToolRegistry builtin_tools(const EnvSnapshot& env);
};

// How long the end of a run, and the host's teardown, wait for what the run started to stop once
// told to. Past it, what is left (a tool stuck in a system call, on a hung network mount) runs on
// unwaited for, still counted by shutdown(): no call of the host's ever waits for it.
inline constexpr std::chrono::seconds kStopLimit{2};

// A run's events as the facade reports them: the agent's own events, an agent error arriving as an
// Error event, the engine's to-do events left out.
class RunEvents {
 public:
  virtual ~RunEvents() = default;
  // The next event, or none when the run's stream has ended.
  virtual asio::awaitable<std::optional<AgentEvent>> next() = 0;
  // An event ready now, without waiting; none when there is none (next() tells whether the
  // stream has ended). A consumer that hands events on in bulk flushes before it waits.
  virtual std::optional<AgentEvent> try_next() = 0;
  // A thread-safe way to stop the run, usable after this object is gone (used when the host
  // goes away).
  virtual std::function<void()> stopper() const = 0;
  // For when the host has heard the run's end: discards what the run still sends, tells whatever
  // it left behind (a tool attempt that ignores its cancellation, a request abandoned at its
  // time-out) to stop, and completes once nothing the run started is left (true), or once `limit`
  // has passed (false: a warning says what was left behind). Not an abort: the abort flag stays
  // as it was. next() yields nothing afterwards.
  virtual asio::awaitable<bool> finish(std::chrono::steady_clock::duration limit) = 0;
};

class TolvoSDK : public std::enable_shared_from_this<TolvoSDK> {
 public:
  // Builds the whole facade. Creates the sessions folder and reads the prompt and tool
  // description files on the calling thread (the blocking pool). Throws TolvoError.
  static std::shared_ptr<TolvoSDK> create(TolvoConfig config, SdkSeed seed);

  ~TolvoSDK();

  // ---- runs ----
  // Makes the next run's token and makes it the one abort() cancels. Never waits.
  RunTicket reserve_run();
  // Throws TolvoError when the run cannot start. `env` is the environment at the host's call;
  // `ticket` the one reserved when the host called (none: reserved now).
  asio::awaitable<std::unique_ptr<RunEvents>> process(std::string message, EnvSnapshot env,
                                                      std::optional<RunTicket> ticket = std::nullopt);
  asio::awaitable<std::unique_ptr<RunEvents>> process_with_history(std::string message,
                                                                   std::vector<HistoryEntry> history,
                                                                   EnvSnapshot env,
                                                                   std::optional<RunTicket> ticket = std::nullopt);

  // Cancels every run of this facade and waits, at most `limit`, until everything they started
  // has ended; runs asked for afterwards do not start. True when nothing is left. Blocks the
  // calling thread: for the host's teardown, never on the runtime.
  bool shutdown(std::chrono::steady_clock::duration limit);
  // Whether anything a run of this facade started is still running (left behind past the limit
  // of its run's end, or a run not yet over).
  bool has_running_work() const;

  // ---- confirmations and abort (none of them waits) ----
  void respond_to_confirmation(const std::string& id, bool approved);  // throws TolvoError
  bool has_pending_confirmations() const;
  void cancel_all_confirmations();
  void abort();
  bool is_abort_requested() const;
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
  bool is_dirty() const;
  asio::awaitable<CompressionFigures> compact_context();
  asio::awaitable<bool> needs_compression();
  asio::awaitable<std::uint64_t> context_token_count();

  // ---- model, persona, tools, project ----
  ModelSwitch switch_model(const std::string& model, const EnvSnapshot& env);
  std::string current_model(const EnvSnapshot& env) const;
  void set_persona(const std::string& name);
  std::string current_persona() const;
  std::vector<std::string> list_personas() const;
  std::vector<std::string> list_tools() const;
  asio::awaitable<bool> has_project_documentation();
  asio::awaitable<std::string> init_project(EnvSnapshot env);

 private:
  TolvoSDK() = default;

  struct RunPlan;
  // What a run needs from the facade's plain state, copied out in one hold of the mutex.
  RunPlan plan_run(const EnvSnapshot& env, bool with_persona, RunTicket ticket) const;
  asio::awaitable<std::unique_ptr<RunEvents>> start_run(std::string message,
                                                       std::optional<std::vector<HistoryEntry>> history,
                                                       EnvSnapshot env, std::optional<RunTicket> ticket);

  // One hold of the session for a run's start: fails without a session, runs `check`, marks the
  // session dirty and yields its history; with `message`, appends it after taking the history.
  asio::awaitable<std::vector<HistoryEntry>> begin_turn(std::optional<std::string> message,
                                                        std::function<void()> check);
  asio::awaitable<void> add_message(session::MessageRole role, std::string content);
  asio::awaitable<void> save_current(bool clear);
  // Writes a copy of the session (its lock held by the caller) and marks it clean.
  asio::awaitable<void> store(session::Session s);
  void set_dirty(bool value);
  TolvoConfig config_copy() const;
  std::shared_ptr<const infra::PromptManager> prompts() const;

  // The session and its lock; the dirty flag below changes only while this is held.
  struct SessionSlot {
    base::AsyncRwLock lock;
    std::optional<session::Session> value;
  };

  llm::ProviderRegistry provider_registry_;
  std::shared_ptr<session::SessionManager> session_manager_;
  std::shared_ptr<const session::ContextManager> context_manager_;
  std::shared_ptr<const tools::ToolRegistry> tool_registry_;
  std::shared_ptr<PendingConfirmations> pending_;
  std::shared_ptr<SessionSlot> current_session_ = std::make_shared<SessionSlot>();

  mutable std::mutex mutex_;  // guards the four below; never held across an await
  TolvoConfig config_;
  std::shared_ptr<const infra::PromptManager> prompt_manager_;  // replaced, never changed in place
  bool dirty_ = false;
  std::optional<base::CancellationToken> run_token_;
  std::vector<std::shared_ptr<base::TaskScope>> runs_;  // every run's scope until it is empty
  bool shut_down_ = false;
};

}  // namespace tolvo::core
