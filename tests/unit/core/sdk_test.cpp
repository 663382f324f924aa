// The facade's locks under concurrent calls: no deadlock, and the dirty flag never claims a
// session is saved when a change is missing from its file.

#include "base/runtime.hpp"
#include "core/error.hpp"
#include "base/log.hpp"
#include "base/timeout.hpp"
#include "core/sdk.hpp"
#include "session/file_session_manager.hpp"
#include "tools/builtin/bash.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include "support/fake_model_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tolvo::core::AgentEvent;
using tolvo::core::EnvSnapshot;
using tolvo::core::RunEvents;
using tolvo::core::SdkSeed;
using tolvo::core::TolvoConfig;
using tolvo::core::TolvoError;
using tolvo::core::TolvoSDK;

using tolvo::test::FakeModelServer;
using tolvo::test::ReplyScript;
using tolvo::test::ScriptBlock;
using tolvo::test::ScriptedResponse;
using tolvo::test::TempDir;

namespace {

class Facade : public ::testing::Test {
 protected:
  tolvo::base::Runtime rt{4, 4};
  TempDir tmp;

  std::shared_ptr<TolvoSDK> make(std::map<std::string, std::string> vars = {},
                                  std::vector<tolvo::tools::ToolPtr> extra_tools = {}) {
    TolvoConfig config = TolvoConfig::defaults();
    config.working_dir = tmp.path() / "work";
    fs::create_directories(config.working_dir);
    SdkSeed seed;
    seed.env = EnvSnapshot(std::move(vars));
    seed.data_dir = tmp.path() / "data";
    seed.tools = SdkSeed::builtin_tools(seed.env);
    for (auto& tool : extra_tools) seed.tools.register_tool(std::move(tool));
    return TolvoSDK::create(std::move(config), std::move(seed));
  }

  template <class F>
  auto run(F f) {
    return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
  }
  template <class F>
  auto start(F f) {
    return asio::co_spawn(rt.executor(), std::move(f), asio::use_future);
  }

  // The names of a run's events up to its final one.
  std::vector<std::string> names_to_end(std::shared_ptr<RunEvents> events) {
    return run([events]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> names;
      while (auto e = co_await events->next()) {
        names.emplace_back(e->type_name());
        if (tolvo::core::is_final(*e)) break;
      }
      co_return names;
    });
  }

  // A run whose reply calls `tool`, aborted once the tool has started, read to its end (an
  // Error). The sdk has `tool` registered and talks to `server`.
  template <class T>
  std::pair<std::shared_ptr<TolvoSDK>, std::shared_ptr<RunEvents>> aborted_during(FakeModelServer& server,
                                                                                 std::shared_ptr<T> tool) {
    const std::map<std::string, std::string> vars = {{"TOLVO_LLM_API_KEY", "test-key"},
                                                     {"TOLVO_LLM_BASE_URL", server.base_url()}};
    ReplyScript script;
    script.blocks = {ScriptBlock::tool_use("call-1", tool->name(), {"{}"})};
    server.enqueue(ScriptedResponse::anthropic(script));
    auto sdk = make(vars, {tool});
    const EnvSnapshot env(vars);
    run([sdk, env]() -> asio::awaitable<std::string> { co_return co_await sdk->create_session(env); });
    std::shared_ptr<RunEvents> events =
        run([sdk, env]() -> asio::awaitable<std::unique_ptr<RunEvents>> { co_return co_await sdk->process("go", env); });
    run([tool]() -> asio::awaitable<void> {
      auto started = [tool] { return tool->started(); };
      co_await tolvo::test::wait_until(started, "the tool's start");
    });
    sdk->abort();
    auto rest = names_to_end(events);
    EXPECT_FALSE(rest.empty() || rest.back() != "Error") << (rest.empty() ? "no events" : rest.back());
    return {sdk, events};
  }

  std::size_t stored_messages(std::string id) {
    // A fresh store reads the file, not a cache.
    tolvo::session::FileSessionManager fresh(tmp.path() / "data" / "sessions");
    auto s = run([&fresh, id]() -> asio::awaitable<tolvo::session::Session> {
      co_return co_await fresh.get(tolvo::session::SessionId::parse(id));
    });
    return s.messages.size();
  }
};

TEST_F(Facade, ConstructionRegistersProvidersOnlyWithAKey) {
  struct Case {
    std::map<std::string, std::string> vars;
    bool provider;
  };
  const Case cases[] = {
      {{}, false},
      {{{"TOLVO_LLM_API_KEY", ""}}, true},
      {{{"ANTHROPIC_API_KEY", "a"}, {"OPENAI_API_KEY", "o"}}, true},
      {{{"OPENAI_API_KEY", "o"}}, true},
      {{{"TOLVO_LLM_API_KEY", std::string("\xff\xfe")}}, false},  // not valid text: unset
  };
  for (const auto& c : cases) {
    auto sdk = make(c.vars);
    bool switched = true;
    try {
      sdk->switch_model("claude-x", {});
    } catch (const TolvoError& e) {
      switched = false;
      EXPECT_STREQ(e.what(), "LLM error: No provider found for model: claude-x");
    }
    EXPECT_EQ(switched, c.provider);
  }
}

TEST_F(Facade, ConstructionLogsWhatItRegistered) {
  struct Record {
    std::string message;
    std::map<std::string, std::string> fields;
  };
  std::vector<Record> records;
  std::mutex mutex;
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    if (r.target != "tolvo_core::sdk") return;
    std::lock_guard lock(mutex);
    Record rec{std::string(r.message), {}};
    for (const auto& f : r.fields) rec.fields[f.key] = f.value;
    records.push_back(std::move(rec));
  });
  make({{"TOLVO_LLM_API_KEY", "k"}, {"TOLVO_LLM_BASE_URL", "http://127.0.0.1:9"}, {"TOLVO_LLM_MODEL", "m-env"}});
  make();
  tolvo::base::set_log_sink({});
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "Registered LLM providers");
  EXPECT_EQ(records[0].fields["has_base_url"], "true");
  EXPECT_EQ(records[0].fields["model"], "m-env");
  EXPECT_EQ(records[0].fields["provider"], "anthropic");
  EXPECT_EQ(records[1].message.rfind("Registered built-in tools: [\"", 0), 0u) << records[1].message;
  for (const char* tool : {"read", "write", "edit", "glob", "grep", "bash", "web_fetch", "web_search"}) {
    EXPECT_NE(records[1].message.find(std::string("\"") + tool + "\""), std::string::npos) << tool;
  }
  EXPECT_EQ(records[2].message, "No API key found. Set TOLVO_LLM_API_KEY, ANTHROPIC_API_KEY, or OPENAI_API_KEY");
}

// The binding builds the seed on the host's thread and the facade on the blocking pool: only the
// build reads description files, from the user's folder of the environment it was given. (The
// first load in a process decides; CTest runs every case in a process of its own.)
TEST_F(Facade, ToolDescriptionsAreReadByTheBuildFromTheCallsEnvironment) {
  const fs::path config = tmp.path() / "config";
  fs::create_directories(config / "tolvo/prompts/tools");
  std::ofstream(config / "tolvo/prompts/tools/bash.md") << "From the call's folder.";
  const fs::path before = fs::current_path();
  fs::create_directories(tmp.path() / "cwd");
  fs::current_path(tmp.path() / "cwd");

  std::mutex mutex;
  std::vector<std::string> lines;
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    if (r.target != "tolvo_tools::description") return;
    std::lock_guard lock(mutex);
    lines.emplace_back(r.message);
  });
  TolvoConfig config_record = TolvoConfig::defaults();
  config_record.working_dir = tmp.path();
  SdkSeed seed = SdkSeed::from_env(EnvSnapshot({{"HOME", (tmp.path() / "home").string()},
                                                {"XDG_CONFIG_HOME", config.string()}}));
  std::vector<std::string> from_seed;
  {
    std::lock_guard lock(mutex);
    from_seed = lines;
  }
  seed.data_dir = tmp.path() / "data";
  auto sdk = TolvoSDK::create(std::move(config_record), std::move(seed));
  tolvo::base::set_log_sink({});
  fs::current_path(before);

  EXPECT_TRUE(from_seed.empty()) << "the seed reads no file";
  EXPECT_EQ(lines, (std::vector<std::string>{"Loaded description for tool: bash", "Loaded 1 tool descriptions"}));
  EXPECT_EQ(tolvo::tools::BashTool().description(), "From the call's folder.");
}

TEST_F(Facade, AStorageFolderThatIsAFileFailsConstruction) {
  fs::create_directories(tmp.path() / "data");
  { std::ofstream(tmp.path() / "data" / "sessions") << "x"; }
  try {
    make();
    FAIL() << "construction succeeded";
  } catch (const TolvoError& e) {
    EXPECT_EQ(e.kind(), TolvoError::Kind::Storage);
    EXPECT_EQ(std::string(e.what()).rfind("Storage error: ", 0), 0u) << e.what();
  }
}

// Saving while messages are being added: whenever the flag says clean, the file holds every
// message the session holds in memory.
TEST_F(Facade, ACleanFlagAlwaysMeansTheFileIsComplete) {
  auto sdk = make();
  std::string id = run([sdk]() -> asio::awaitable<std::string> { co_return co_await sdk->create_session({}); });
  for (int round = 0; round < 40; ++round) {
    std::vector<std::future<void>> calls;
    for (int i = 0; i < 4; ++i) {
      calls.push_back(start([sdk, i]() -> asio::awaitable<void> { co_await sdk->add_user_message(std::to_string(i)); }));
      calls.push_back(start([sdk]() -> asio::awaitable<void> { co_await sdk->save_session(); }));
    }
    for (auto& c : calls) c.get();
    bool dirty = sdk->is_dirty();
    auto status = run([sdk]() -> asio::awaitable<tolvo::core::SessionStatus> { co_return co_await sdk->get_status({}); });
    if (!dirty) {
      EXPECT_EQ(stored_messages(id), status.message_count) << "round " << round;
    }
  }
  // Close saves and clears under one hold: nothing added meanwhile is lost.
  std::vector<std::future<void>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(start([sdk, i]() -> asio::awaitable<void> {
      try {
        co_await sdk->add_user_message("last " + std::to_string(i));
      } catch (const TolvoError&) {
        // The session was closed first: nothing was added.
      }
    }));
  }
  auto closing = start([sdk]() -> asio::awaitable<void> { co_await sdk->close_session(); });
  for (auto& c : calls) c.get();
  closing.get();
  auto active = run([sdk]() -> asio::awaitable<std::optional<std::string>> { co_return co_await sdk->active_session_id(); });
  EXPECT_FALSE(active);
  std::size_t on_disk = stored_messages(id);
  // Every add either reached the file or found no session; none was dropped silently.
  bool dirty = sdk->is_dirty();
  EXPECT_FALSE(dirty);
  EXPECT_GE(on_disk, 160u);
}

TEST_F(Facade, StatusPersonaAndSessionCallsTogetherDoNotDeadlock) {
  auto sdk = make({{"TOLVO_LLM_API_KEY", "k"}});
  run([sdk]() -> asio::awaitable<std::string> { co_return co_await sdk->create_session({}); });
  std::vector<std::future<void>> calls;
  for (int i = 0; i < 300; ++i) {
    switch (i % 6) {
      case 0: calls.push_back(start([sdk]() -> asio::awaitable<void> { (void)co_await sdk->get_status({}); })); break;
      case 1:
        calls.push_back(start([sdk]() -> asio::awaitable<void> {
          sdk->set_persona("coder");
          co_return;
        }));
        break;
      case 2: calls.push_back(start([sdk]() -> asio::awaitable<void> { co_await sdk->add_user_message("m"); })); break;
      case 3: calls.push_back(start([sdk]() -> asio::awaitable<void> { (void)co_await sdk->compact_context(); })); break;
      case 4:
        calls.push_back(start([sdk]() -> asio::awaitable<void> {
          (void)sdk->switch_model("claude-y", {});
          co_return;
        }));
        break;
      default: calls.push_back(start([sdk]() -> asio::awaitable<void> { co_await sdk->save_session(); })); break;
    }
  }
  for (auto& c : calls) c.get();
  auto model = sdk->current_model({});
  EXPECT_EQ(model, "claude-y");
}

TEST_F(Facade, AFailedModelSwitchNeverUndoesAnotherSwitch) {
  auto sdk = make();  // no key: every switch fails
  std::vector<std::future<void>> calls;
  for (int i = 0; i < 100; ++i) {
    calls.push_back(start([sdk]() -> asio::awaitable<void> {
      try {
        (void)sdk->switch_model("never", {});
      } catch (const TolvoError&) {
      }
      co_return;
    }));
  }
  for (auto& c : calls) c.get();
  EXPECT_EQ(sdk->current_model({}), "claude-sonnet-4-6");
}

// Shutting the facade down while a reply stalls mid-stream: the transfer is closed, the run ends
// with a final event, and shutdown reports every run's work gone (the reply's reader included).
TEST_F(Facade, ShutdownDuringAStalledReplyClosesTheTransferAndWaitsForTheRun) {
  FakeModelServer server;
  const std::map<std::string, std::string> vars = {{"TOLVO_LLM_API_KEY", "test-key"},
                                                   {"TOLVO_LLM_BASE_URL", server.base_url()}};
  ReplyScript script;
  script.blocks = {ScriptBlock::text({"partial", " never sent"})};
  ScriptedResponse response = ScriptedResponse::anthropic(script);
  response.stall_after(response.body.find(" never sent"), true);
  server.enqueue(response);
  auto sdk = make(vars);
  const EnvSnapshot env(vars);
  run([sdk, env]() -> asio::awaitable<std::string> { co_return co_await sdk->create_session(env); });
  std::shared_ptr<RunEvents> events =
      run([sdk, env]() -> asio::awaitable<std::unique_ptr<RunEvents>> { co_return co_await sdk->process("go", env); });
  auto until_text = [events]() -> asio::awaitable<bool> {
    while (auto e = co_await events->next()) {
      if (e->is<AgentEvent::TextDelta>()) co_return true;
    }
    co_return false;
  };
  ASSERT_TRUE(run(until_text));  // the reply now stalls

  EXPECT_TRUE(sdk->shutdown(std::chrono::seconds(60)));
  EXPECT_TRUE(server.wait_for_client_gone(std::chrono::seconds(10)));
  auto rest = names_to_end(events);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "Cancelled");
}

// A tool that goes on for a while after it is told to stop, then leaves a mark in the working
// folder: the work of a run that a host meets if it goes on before the run is over.
class StubbornTool : public tolvo::tools::Tool {
 public:
  explicit StubbornTool(fs::path mark) : mark_(std::move(mark)) {}
  std::string name() const override { return "stubborn"; }
  std::string description() const override { return "Ignores its cancellation for a while"; }
  tolvo::base::Json parameters_schema() const override { return tolvo::base::Json{{"type", "object"}}; }
  asio::awaitable<tolvo::tools::ToolOutput> execute(tolvo::base::Json, tolvo::tools::ToolContext ctx) const override {
    started_->store(true);
    co_await ctx.cancel_token.wait();
    co_await tolvo::base::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(mark_) << "written after the cancellation";
    co_return tolvo::tools::ToolOutput::success("done");
  }
  bool started() const { return started_->load(); }

 private:
  fs::path mark_;
  std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
};

// An abort while a tool that ignores its cancellation runs: the host hears the run's end at once,
// and finishing the run returns only once that tool is gone, so nothing of the run still writes.
TEST_F(Facade, FinishingARunWaitsForAToolThatIgnoresItsCancellation) {
  FakeModelServer server;
  const fs::path mark = tmp.path() / "work" / "mark.txt";
  auto [sdk, events] = aborted_during(server, std::make_shared<StubbornTool>(mark));
  EXPECT_TRUE(run([events]() -> asio::awaitable<bool> { co_return co_await events->finish(std::chrono::seconds(60)); }));
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_TRUE(sdk->is_abort_requested());  // finishing is not a second abort, nor undoes the first
  EXPECT_FALSE(run([events]() -> asio::awaitable<bool> { co_return (co_await events->next()).has_value(); }));
}

// A tool that never returns while the test holds it and ignores its cancellation: a read stuck
// in a system call on a hung network mount.
class StuckTool : public tolvo::tools::Tool {
 public:
  std::string name() const override { return "stuck"; }
  std::string description() const override { return "Never returns"; }
  tolvo::base::Json parameters_schema() const override { return tolvo::base::Json{{"type", "object"}}; }
  asio::awaitable<tolvo::tools::ToolOutput> execute(tolvo::base::Json, tolvo::tools::ToolContext) const override {
    started_->store(true);
    co_await release_.wait();
    co_return tolvo::tools::ToolOutput::success("done");
  }
  bool started() const { return started_->load(); }
  void release() const { release_.cancel(); }

 private:
  std::shared_ptr<std::atomic<bool>> started_ = std::make_shared<std::atomic<bool>>(false);
  tolvo::base::CancellationToken release_;
};

// The end of a run waits for a stuck tool only up to its limit, then says so: the host goes on (a
// new facade, a session listing) while the tool is still stuck, and the facade's shutdown still
// counts it until it is gone.
TEST_F(Facade, ARunsEndLeavesAStuckToolBehindAfterItsLimitAndShutdownStillCountsIt) {
  FakeModelServer server;
  auto tool = std::make_shared<StuckTool>();
  struct Release {
    std::shared_ptr<StuckTool> tool;
    ~Release() { tool->release(); }  // however the test ends, before the runtime goes
  } release{tool};
  auto [sdk, events] = aborted_during(server, tool);

  std::vector<std::string> warnings;
  std::mutex mutex;
  tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    if (r.level != tolvo::base::LogLevel::Warn || r.target != "tolvo_core::sdk") return;
    std::lock_guard lock(mutex);
    warnings.emplace_back(r.message);
  });
  const bool finished =
      run([events]() -> asio::awaitable<bool> { co_return co_await events->finish(std::chrono::milliseconds(50)); });
  tolvo::base::set_log_sink({});
  EXPECT_FALSE(finished);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("left running"), std::string::npos) << warnings[0];

  // The host goes on: another facade is built, and sessions are listed on both.
  auto next = make();
  EXPECT_EQ(run([sdk]() -> asio::awaitable<std::size_t> { co_return (co_await sdk->list_sessions()).size(); }), 1u);
  EXPECT_EQ(run([next]() -> asio::awaitable<std::size_t> { co_return (co_await next->list_sessions()).size(); }), 1u);
  EXPECT_TRUE(sdk->has_running_work());
  EXPECT_FALSE(next->has_running_work());
  EXPECT_FALSE(sdk->shutdown(std::chrono::milliseconds(50)));

  tool->release();
  EXPECT_TRUE(sdk->shutdown(std::chrono::seconds(60)));
  EXPECT_FALSE(sdk->has_running_work());
}

// The date a run's prompt shows is the one taken with the host's call (on its thread), for every
// kind of run: none is made below the binding, where the C library may read TZ from the
// environment.
TEST_F(Facade, ARunShowsTheLocalDateTakenWithTheHostsCall) {
  FakeModelServer server;
  const std::map<std::string, std::string> vars = {{"TOLVO_LLM_API_KEY", "test-key"},
                                                   {"TOLVO_LLM_BASE_URL", server.base_url()}};
  ReplyScript script;
  script.blocks = {ScriptBlock::text({"## Overview\nA project."})};
  for (int i = 0; i < 3; ++i) server.enqueue(ScriptedResponse::anthropic(script));
  auto sdk = make(vars);
  EnvSnapshot env(vars);
  run([sdk, env]() -> asio::awaitable<std::string> { co_return co_await sdk->create_session(env); });
  const std::vector<std::string> dates = {"1999-12-31", "2000-01-01", "2038-01-19"};
  const auto drain = [this](std::shared_ptr<RunEvents> events) {
    names_to_end(events);
    run([events]() -> asio::awaitable<bool> { co_return co_await events->finish(tolvo::core::kStopLimit); });
  };
  env.set_local_date(dates[0]);
  drain(run([sdk, env]() -> asio::awaitable<std::unique_ptr<RunEvents>> {
    co_return co_await sdk->process("a", env);
  }));
  env.set_local_date(dates[1]);
  drain(run([sdk, env]() -> asio::awaitable<std::unique_ptr<RunEvents>> {
    co_return co_await sdk->process_with_history("b", {}, env);
  }));
  env.set_local_date(dates[2]);
  run([sdk, env]() -> asio::awaitable<std::string> { co_return co_await sdk->init_project(env); });

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    EXPECT_NE(requests[i].body.find("- Date: " + dates[i] + "\\n"), std::string::npos) << "request " << i;
  }
}

}  // namespace
