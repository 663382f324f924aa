// Construction of the facade, and its session, content, status, model, persona and tool
// operations. Runs, confirmations and abort are in sdk_run.cpp.

#include "core/sdk.hpp"

#include "base/data_dir.hpp"
#include "base/env_vars.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "core/error.hpp"
#include "infra/prompt_error.hpp"
#include "infra/prompt_manager.hpp"
#include "llm/anthropic_provider.hpp"
#include "llm/openai_provider.hpp"
#include "session/file_session_manager.hpp"
#include "session/session_error.hpp"
#include "tools/builtin/bash.hpp"
#include "tools/builtin/edit.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/builtin/grep.hpp"
#include "tools/builtin/read.hpp"
#include "tools/builtin/web_fetch.hpp"
#include "tools/builtin/web_search.hpp"
#include "tools/builtin/write.hpp"
#include "tools/description.hpp"

#include <sys/stat.h>

#include <system_error>
#include <type_traits>

namespace tolvo::core {
namespace {

// Passed as the log target by the messages that construction writes below.
constexpr std::string_view kTarget = "tolvo_core::sdk";

// Whatever standard exception the parser throws becomes session_not_found with the parser's text
// appended, so a malformed id and an unknown session look alike to the host. Callers parse before
// their first store call, so a bad id costs no store access.
session::SessionId parse_id(const std::string& text) {
  try {
    return session::SessionId::parse(text);
  } catch (const std::exception& e) {
    throw TolvoError::session_not_found(std::string("Invalid session ID: ") + e.what());
  }
}

// A session store operation; its SessionError reaches the host as a storage error.
template <class T>
asio::awaitable<T> from_store(asio::awaitable<T> op) {
  // An asio awaitable is lazy: the operation's body runs only at the co_await, which is why that
  // await has to sit inside the try. Only SessionError is translated; other exceptions pass
  // through with their own type.
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
    } else {
      co_return co_await std::move(op);
    }
  } catch (const session::SessionError& e) {
    throw TolvoError::storage(e.what());
  }
}

// Takes no lock itself: both callers hold the session's lock while it copies. System messages are
// left out and roles other than Assistant come out as user, so a session of System, User,
// Assistant gives two entries, with assistant false and then true.
std::vector<HistoryEntry> history_of(const session::Session& s) {
  std::vector<HistoryEntry> out;
  out.reserve(s.messages.size());
  for (const auto& m : s.messages) {
    if (m.role == session::MessageRole::System) continue;
    out.push_back(HistoryEntry{m.role == session::MessageRole::Assistant, m.content.text()});
  }
  return out;
}

}  // namespace

tools::ToolRegistry SdkSeed::builtin_tools(const EnvSnapshot& env) {
  tools::ToolRegistry registry;
  registry.register_tool(std::make_shared<tools::ReadTool>());
  registry.register_tool(std::make_shared<tools::WriteTool>());
  registry.register_tool(std::make_shared<tools::EditTool>());
  registry.register_tool(std::make_shared<tools::GlobTool>());
  registry.register_tool(std::make_shared<tools::GrepTool>());
  registry.register_tool(std::make_shared<tools::BashTool>());
  registry.register_tool(std::make_shared<tools::WebFetchTool>());
  registry.register_tool(tools::WebSearchTool::from_env(env.vars()));
  return registry;
}

SdkSeed SdkSeed::from_env(EnvSnapshot env) {
  SdkSeed seed;
  // The parameter is moved from here, so the steps below have to read seed.env, not env.
  seed.env = std::move(env);
  // A home folder is a path: its bytes as they are.
  seed.data_dir = base::data_dir(base::env_bytes(seed.env.vars(), "HOME"));
  seed.tools = builtin_tools(seed.env);
  return seed;
}

std::shared_ptr<TolvoSDK> TolvoSDK::create(TolvoConfig config, SdkSeed seed) {
  // The constructor is private, so make_shared cannot reach it. The members are filled in below
  // without taking mutex_, because no other thread can see the object until it is returned.
  std::shared_ptr<TolvoSDK> sdk(new TolvoSDK());
  tools::ToolDescriptions::load(base::UserDirs::from_env(seed.env.vars()));

  // Providers: the configured key, else the first variable set; one key serves both.
  std::optional<std::string> api_key = config.llm.api_key;
  // A key present in the configuration ends the search, even an empty one, since only presence is
  // tested. Otherwise the assignment inside the condition stores each lookup and stops at the
  // first hit: with only the last two variables set, ANTHROPIC_API_KEY wins.
  if (!api_key) {
    for (const char* name : {"TOLVO_LLM_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY"}) {
      if ((api_key = seed.env.get(name))) break;
    }
  }
  std::optional<std::string> base_url = config.llm.base_url;
  if (!base_url) base_url = seed.env.get("TOLVO_LLM_BASE_URL");
  // Needed only for the debug line below; later calls work the model out again from the
  // configuration and their own environment.
  std::string model = config.llm.effective_model(seed.env);
  // A missing key is not an error here: construction goes on with no provider registered, so
  // session and persona operations can still be used.
  if (!api_key) {
    base::log_warn(kTarget, "No API key found. Set TOLVO_LLM_API_KEY, ANTHROPIC_API_KEY, or OPENAI_API_KEY");
  } else {
    llm::AnthropicProvider anthropic(*api_key);
    if (base_url) anthropic = std::move(anthropic).with_base_url(*base_url);
    sdk->provider_registry_.register_provider(std::make_shared<llm::AnthropicProvider>(std::move(anthropic)));
    auto openai = std::make_shared<llm::OpenAIProvider>(*api_key);
    if (base_url) openai->set_base_url(*base_url);
    sdk->provider_registry_.register_provider(std::move(openai));
    // Both providers are registered whatever the setting says; it picks just the default. A value
    // other than exactly "openai" falls back to anthropic.
    sdk->provider_registry_.set_default(config.llm.provider == "openai" ? "openai" : "anthropic");
    base::log_debug(kTarget, "Registered LLM providers",
                    {{"provider", config.llm.provider}, {"model", model}, {"has_base_url", base_url.has_value()}});
  }
  // The key lives on only in the providers.
  api_key.reset();

  try {
    sdk->session_manager_ = std::make_shared<session::FileSessionManager>(seed.data_dir / "sessions");
  } catch (const std::exception& e) {
    throw TolvoError::storage(e.what());
  }

  // The standard locations, with the data directory taken on the host's thread.
  std::optional<infra::PromptManager> prompts;
  try {
    // A configured folder replaces the candidate list altogether: the standard locations are not
    // tried after it. Only PromptError is turned into a configuration error.
    prompts = config.prompts_dir ? infra::PromptManager::from_dir(*config.prompts_dir)
                                 : infra::PromptManager::from_candidates(
                                       {"prompts", seed.data_dir / "prompts", "/etc/tolvo/prompts"});
  } catch (const infra::PromptError& e) {
    throw TolvoError::config(e.what());
  }
  // A configured persona that is not in the list is passed over silently and the manager keeps the
  // persona it already had. The set_persona method below differs: there a PromptError reaches the
  // host.
  for (const auto& name : prompts->list_personas()) {
    if (name == config.persona) {
      try {
        prompts->set_persona(config.persona);
      } catch (const std::exception&) {
        // Selecting the configured persona is best effort.
      }
      break;
    }
  }

  std::string names;
  // Quotes each name and puts a comma before all but the first, so a and b become "a", "b". This
  // has to run before seed.tools is moved into the facade below.
  for (const auto& n : seed.tools.list_names()) names += (names.empty() ? "\"" : ", \"") + n + "\"";
  base::log_debug(kTarget, "Registered built-in tools: [" + names + "]");

  // Reads config.llm.max_tokens, so it must come before config is moved on the next line. The
  // limit is fixed here for the life of the context manager.
  sdk->context_manager_ =
      std::make_shared<session::ContextManager>(config.llm.max_tokens, session::CompressionStrategy::Summarize);
  sdk->config_ = std::move(config);
  sdk->prompt_manager_ = std::make_shared<const infra::PromptManager>(std::move(*prompts));
  sdk->tool_registry_ = std::make_shared<const tools::ToolRegistry>(std::move(seed.tools));
  sdk->pending_ = std::make_shared<PendingConfirmations>();
  return sdk;
}

TolvoSDK::~TolvoSDK() = default;

// The copy is complete before the guard releases the mutex, so callers can go on to slow work with
// a consistent configuration and no lock.
TolvoConfig TolvoSDK::config_copy() const {
  std::lock_guard lock(mutex_);
  return config_;
}

// Copies the pointer only. The caller's manager stays alive and unchanged even if set_persona
// swaps in another one meanwhile.
std::shared_ptr<const infra::PromptManager> TolvoSDK::prompts() const {
  std::lock_guard lock(mutex_);
  return prompt_manager_;
}

// Takes mutex_ itself, and std::mutex is not recursive, so it must not be called with that mutex
// held. Callers hold the session's lock instead.
void TolvoSDK::set_dirty(bool value) {
  std::lock_guard lock(mutex_);
  dirty_ = value;
}

// ---- session lifecycle ----

asio::awaitable<std::string> TolvoSDK::create_session(EnvSnapshot env) {
  session::SessionConfig sc;
  {
    // The inner block ends this hold before the co_await below; a mutex kept across a suspension
    // could block other threads for the whole store operation and be released on a different
    // thread.
    std::lock_guard lock(mutex_);
    sc.model = config_.llm.effective_model(env);
    sc.working_dir = config_.working_dir;
    sc.max_context_tokens = config_.llm.max_tokens;
  }
  // The store call comes before the session lock is taken: if it throws, the current session and
  // its dirty flag are untouched, and other users of the session are not held up during the write.
  session::Session created = co_await from_store(session_manager_->create(std::move(sc)));
  std::string id = created.id.to_string();
  // Replaced and marked clean in one hold: a run cannot append to the new session in between
  // and then see its flag cleared.
  auto lock = co_await current_session_->lock.write();
  current_session_->value = std::move(created);
  set_dirty(false);
  co_return id;
}

asio::awaitable<void> TolvoSDK::resume_session(std::string id) {
  session::SessionId sid = parse_id(id);
  // Loaded before the lock is taken, so an unknown id or a failed read leaves the current session
  // open as it was.
  session::Session loaded = co_await from_store(session_manager_->get(sid));
  auto lock = co_await current_session_->lock.write();
  current_session_->value = std::move(loaded);
  set_dirty(false);
}

asio::awaitable<std::optional<std::string>> TolvoSDK::latest_session() {
  std::optional<session::Session> latest = co_await from_store(session_manager_->latest());
  // With nothing stored, the current session stays in place and the caller gets none.
  if (!latest) co_return std::nullopt;
  std::string id = latest->id.to_string();
  auto lock = co_await current_session_->lock.write();
  current_session_->value = std::move(latest);
  co_return id;
}

asio::awaitable<std::vector<SessionSummary>> TolvoSDK::list_sessions() {
  std::vector<session::SessionSummary> stored = co_await from_store(session_manager_->list_summaries());
  std::vector<SessionSummary> out;
  out.reserve(stored.size());
  for (auto& s : stored) {
    // Positional initialisation: the order must follow the fields of SessionSummary, and the
    // literal 0 is total_tokens. The title, tags and folder are moved out of the stored entry,
    // which is not used again.
    out.push_back(SessionSummary{s.id.to_string(), std::move(s.title), s.created_at, s.updated_at, s.message_count,
                                 0, std::move(s.tags), std::move(s.working_dir)});
  }
  co_return out;
}

// Writes the current session. The dirty flag is cleared while the session lock is still held,
// so a change made right after the write can never be marked clean. With `clear`, the session
// is also closed under the same (write) lock, so nothing added in between is dropped unsaved.
asio::awaitable<void> TolvoSDK::save_current(bool clear) {
  if (clear) {
    // The write lock is kept across the store's suspension. If the write throws, the reset is not
    // reached, so the session stays open with its changes and closing can be tried again.
    auto lock = co_await current_session_->lock.write();
    if (current_session_->value) {
      co_await store(*current_session_->value);
      current_session_->value.reset();
    }
    co_return;
  }
  // A read lock is enough, since the session itself is not altered: other readers may go on during
  // the write, while anything that would change the messages waits. Without a session this does
  // nothing and reports no error.
  auto lock = co_await current_session_->lock.read();
  if (current_session_->value) co_await store(*current_session_->value);
}

// Takes the session by value, so the store can consume it while the current one stays intact. The
// flag is cleared only after the update succeeds; a failed write leaves it as it was.
asio::awaitable<void> TolvoSDK::store(session::Session s) {
  co_await from_store(session_manager_->update(std::move(s)));
  set_dirty(false);
}

asio::awaitable<void> TolvoSDK::save_session() { co_await save_current(false); }
asio::awaitable<void> TolvoSDK::close_session() { co_await save_current(true); }

asio::awaitable<void> TolvoSDK::delete_session(std::string id) {
  session::SessionId sid = parse_id(id);
  co_await from_store(session_manager_->delete_session(sid));
}

// Having no session is an ordinary answer here, not the error that the content and status methods
// throw.
asio::awaitable<std::optional<std::string>> TolvoSDK::active_session_id() {
  auto lock = co_await current_session_->lock.read();
  if (!current_session_->value) co_return std::nullopt;
  co_return current_session_->value->id.to_string();
}

// ---- session content, status and context ----

asio::awaitable<std::vector<HistoryEntry>> TolvoSDK::begin_turn(std::optional<std::string> message,
                                                                 std::function<void()> check) {
  auto lock = co_await current_session_->lock.write();
  if (!current_session_->value) throw TolvoError::no_active_session();
  // Runs under the session lock and before any change: if it throws, no message has been added and
  // the session has not been marked dirty.
  check();
  std::vector<HistoryEntry> history;
  // The history is taken before the append, so it excludes the new message: a session of one user
  // and one assistant message yields two entries and then holds three messages. Without a message
  // the returned history is empty, though the session is still marked dirty.
  if (message) {
    history = history_of(*current_session_->value);
    current_session_->value->add_message(session::Message::user(std::move(*message)));
  }
  set_dirty(true);
  co_return history;
}

// Shared by the user and assistant variants below. The message and the dirty flag change under one
// write lock, so a save sees either neither or both.
asio::awaitable<void> TolvoSDK::add_message(session::MessageRole role, std::string content) {
  auto lock = co_await current_session_->lock.write();
  if (!current_session_->value) throw TolvoError::no_active_session();
  session::Message m;
  m.role = role;
  m.content = session::MessageContent(std::move(content));
  m.timestamp = base::utc_now();
  current_session_->value->add_message(std::move(m));
  set_dirty(true);
}

asio::awaitable<void> TolvoSDK::add_user_message(std::string content) {
  co_await add_message(session::MessageRole::User, std::move(content));
}
asio::awaitable<void> TolvoSDK::add_assistant_message(std::string content) {
  co_await add_message(session::MessageRole::Assistant, std::move(content));
}

asio::awaitable<std::vector<HistoryEntry>> TolvoSDK::session_to_history() {
  auto lock = co_await current_session_->lock.read();
  if (!current_session_->value) throw TolvoError::no_active_session();
  co_return history_of(*current_session_->value);
}

asio::awaitable<SessionStatus> TolvoSDK::get_status(EnvSnapshot env) {
  // The session lock is taken first and mutex_ inside it, the same order as wherever set_dirty is
  // called under the session lock. Keeping it to the end makes the dirty flag and the message
  // count describe the same moment.
  auto session_lock = co_await current_session_->lock.read();
  if (!current_session_->value) throw TolvoError::no_active_session();
  SessionStatus st;
  {
    std::lock_guard lock(mutex_);
    st.persona = prompt_manager_->current_persona();
    // Read directly, because is_dirty() would lock mutex_ a second time on this thread.
    st.is_dirty = dirty_;
    st.model = config_.llm.effective_model(env);
    st.working_dir = config_.working_dir;
  }
  const session::Session& s = *current_session_->value;
  // An estimate over the messages now in the session, not usage reported by a provider. The output
  // count keeps its default 0 and the two cache counts stay absent.
  st.input_tokens = session::ContextManager::estimate_total_tokens(s.messages);
  st.id = s.id.to_string();
  st.message_count = s.messages.size();
  st.title = s.metadata.title;
  co_return st;
}

// Does not wait for the session lock, so it answers at once during a save, and reports true until
// that write has succeeded.
bool TolvoSDK::is_dirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

asio::awaitable<CompressionFigures> TolvoSDK::compact_context() {
  auto lock = co_await current_session_->lock.write();
  if (!current_session_->value) throw TolvoError::no_active_session();
  session::Session& s = *current_session_->value;
  session::CompressionResult r = context_manager_->compress(s.messages);
  // The compacted messages replace the old ones before the write, so a failed write leaves the
  // session compacted in memory and still dirty. Only r.messages is moved from; the summary and
  // figures returned below remain valid.
  s.messages = std::move(r.messages);
  set_dirty(true);  // stays set when the write fails
  co_await store(s);
  co_return CompressionFigures{std::move(r.summary), r.messages_before, r.messages_after, r.tokens_before,
                               r.tokens_after};
}

asio::awaitable<bool> TolvoSDK::needs_compression() {
  auto lock = co_await current_session_->lock.read();
  if (!current_session_->value) throw TolvoError::no_active_session();
  co_return context_manager_->needs_compression(current_session_->value->messages);
}

asio::awaitable<std::uint64_t> TolvoSDK::context_token_count() {
  auto lock = co_await current_session_->lock.read();
  if (!current_session_->value) throw TolvoError::no_active_session();
  // The same estimate that get_status reports as input_tokens.
  co_return session::ContextManager::estimate_total_tokens(current_session_->value->messages);
}

// ---- model, persona, tools, project notes ----

ModelSwitch TolvoSDK::switch_model(const std::string& model, const EnvSnapshot& env) {
  // One hold for the whole switch: the provider check is a quick lookup, and a failed switch
  // then never shows its model to others nor undoes someone else's switch.
  std::lock_guard lock(mutex_);
  // The new name is tried on a copy of the settings, so when no provider is found the throw leaves
  // config_ unchanged.
  LlmSettings candidate = config_.llm;
  candidate.model = model;
  std::string new_model = candidate.effective_model(env);
  if (!provider_registry_.get_for_model(new_model)) throw TolvoError::no_provider(new_model);
  // The old name can be moved out because the next line overwrites it. It is the configured text,
  // while new_model is the name worked out by effective_model.
  ModelSwitch result{std::move(config_.llm.model), std::move(new_model)};
  config_.llm.model = model;
  return result;
}

std::string TolvoSDK::current_model(const EnvSnapshot& env) const {
  std::lock_guard lock(mutex_);
  return config_.llm.effective_model(env);
}

void TolvoSDK::set_persona(const std::string& name) {
  // Copy, change, swap: readers (a run among them) keep the manager they copied out. The copy is
  // made, and the old one let go, outside the lock: a loaded prompts folder may be large. Of two
  // switches at once, one ends up current.
  auto next = std::make_shared<infra::PromptManager>(prompts()->clone());
  try {
    next->set_persona(name);
  } catch (const infra::PromptError& e) {
    throw TolvoError::config(e.what());
  }
  // Declared before the guard on purpose: locals are destroyed in reverse order, so after the swap
  // the mutex is released first and the old manager is let go afterwards.
  std::shared_ptr<const infra::PromptManager> replaced = std::move(next);
  std::lock_guard lock(mutex_);
  prompt_manager_.swap(replaced);
}

std::string TolvoSDK::current_persona() const { return prompts()->current_persona(); }

std::vector<std::string> TolvoSDK::list_personas() const {
  std::vector<std::string> out;
  for (const auto& n : prompts()->list_personas()) out.emplace_back(n);
  return out;
}

// Needs no lock: the registry is const and its pointer is set only during construction.
std::vector<std::string> TolvoSDK::list_tools() const { return tool_registry_->list_names(); }

asio::awaitable<bool> TolvoSDK::has_project_documentation() {
  std::filesystem::path file = config_copy().working_dir / "TOLVO.md";
  // Any file system entry of that name counts, a directory included; any error means no.
  struct stat st {};
  // stat follows symbolic links, so a link whose target is missing gives false.
  co_return ::stat(file.c_str(), &st) == 0;
}

}  // namespace tolvo::core
