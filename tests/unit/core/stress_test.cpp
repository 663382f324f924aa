// The facade's calls racing each other while many runs stream from the fake model server: each
// racing call is started many times once the runs are under way. Whatever the interleaving, every
// run that starts ends with exactly one final event and nothing after it, no call hangs, and
// every session file left behind parses. Under ThreadSanitizer (see the README) the same cases
// also show data races. Ordering comes from hooks (requests seen by the server), never sleeps.

#include "base/runtime.hpp"
#include "core/error.hpp"
#include "core/event.hpp"
#include "core/sdk.hpp"
#include "session/file_session_manager.hpp"
#include "support/fake_model_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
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

// Waits on the test thread for a call; a call that never ends stops the suite within seconds.
template <class T>
T settle(std::future<T>& f, const std::string& what) {
  if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "a facade call hung: %s\n", what.c_str());
    std::abort();
  }
  return f.get();
}

// What one run's host saw.
struct RunTally {
  bool started = false;
  int finals = 0;
  bool after_final = false;
  std::string seen;  // the event names, for a failure's message
};

// A racing call; a TolvoError is an allowed outcome (no session just now, nothing to save).
struct Racer {
  const char* name;
  std::function<asio::awaitable<void>(std::shared_ptr<TolvoSDK>)> call;
};

class Stress : public ::testing::Test {
 protected:
  tolvo::base::Runtime rt{4, 4};
  TempDir tmp;
  FakeModelServer server;

  std::map<std::string, std::string> vars() const {
    return {{"TOLVO_LLM_API_KEY", "test-key"}, {"TOLVO_LLM_BASE_URL", server.base_url()}};
  }

  // A facade over the shared data folder, as a second init in the same process makes.
  std::shared_ptr<TolvoSDK> make() {
    TolvoConfig config = TolvoConfig::defaults();
    config.working_dir = tmp.path() / "work";
    fs::create_directories(config.working_dir);
    SdkSeed seed;
    seed.env = EnvSnapshot(vars());
    seed.data_dir = tmp.path() / "data";
    seed.tools = SdkSeed::builtin_tools(seed.env);
    return TolvoSDK::create(std::move(config), std::move(seed));
  }

  template <class F>
  auto start(F f) {
    return asio::co_spawn(rt.executor(), std::move(f), asio::use_future);
  }

  // Enough answers for every run: streamed text, and writes that ask for a confirmation, each
  // in small paced chunks so that the racing calls land while runs are mid-stream.
  void script_answers(int runs, int round) {
    for (int i = 0; i < runs * 3; ++i) {
      ReplyScript reply;
      if (i % 3 == 0) {
        std::string id = "toolu_" + std::to_string(round) + "_" + std::to_string(i);
        std::string input = R"({"file_path":")" + (tmp.path() / "work" / ("f" + std::to_string(i) + ".txt")).string() +
                            R"(","content":"x"})";
        reply.blocks.push_back(ScriptBlock::tool_use(id, "write", {input}));
      } else {
        reply.blocks.push_back(ScriptBlock::text({"one ", "two ", "three ", "four ", "five ", "six"}));
      }
      reply.input_tokens = 10;
      reply.output_tokens = 3;
      ScriptedResponse response = ScriptedResponse::anthropic(reply, 16);
      response.chunk_delay = std::chrono::milliseconds(1);
      server.enqueue(std::move(response));
    }
  }

  // Starts a run and drains it, answering every confirmation it asks for.
  static asio::awaitable<RunTally> drive(std::shared_ptr<TolvoSDK> sdk, std::string message,
                                         std::map<std::string, std::string> vars, bool approve) {
    RunTally tally;
    EnvSnapshot env(std::move(vars));
    std::unique_ptr<RunEvents> events;
    try {
      events = co_await sdk->process(std::move(message), std::move(env));
    } catch (const TolvoError&) {
      co_return tally;  // refused (no active session just now): it never started
    }
    tally.started = true;
    for (;;) {
      std::optional<tolvo::core::AgentEvent> e = co_await events->next();
      if (!e) break;
      if (tally.finals > 0) tally.after_final = true;
      tally.seen += std::string(e->type_name()) + " ";
      if (tolvo::core::is_final(*e)) ++tally.finals;
      if (auto* ask = e->get_if<tolvo::core::AgentEvent::ConfirmationRequired>()) {
        try {
          sdk->respond_to_confirmation(ask->id, approve);
        } catch (const TolvoError&) {
          // A racing cancel answered it first.
        }
      }
    }
    co_return tally;
  }
};

TEST_F(Stress, RunsRacingEveryOtherCallEachEndOnceAndLeaveReadableSessions) {
  std::shared_ptr<TolvoSDK> sdk = make();
  std::shared_ptr<TolvoSDK> second;  // made by the "init" racer
  std::mutex second_mutex;
  auto env_vars = vars();

  const std::vector<Racer> racers = {
      {"abort",
       [](std::shared_ptr<TolvoSDK> s) -> asio::awaitable<void> {
         s->abort();
         co_return;
       }},
      {"cancel confirmations",
       [](std::shared_ptr<TolvoSDK> s) -> asio::awaitable<void> {
         s->cancel_all_confirmations();
         co_return;
       }},
      {"status", [env_vars](std::shared_ptr<TolvoSDK> s) -> asio::awaitable<void> {
         EnvSnapshot env(env_vars);
         (void)co_await s->get_status(std::move(env));
       }},
      {"persona",
       [](std::shared_ptr<TolvoSDK> s) -> asio::awaitable<void> {
         s->set_persona("coder");
         co_return;
       }},
      {"switch model", [env_vars](std::shared_ptr<TolvoSDK> s) -> asio::awaitable<void> {
         EnvSnapshot env(env_vars);
         (void)s->switch_model("claude-sonnet-4-20250514", env);
         co_return;
       }},
      {"save", [](std::shared_ptr<TolvoSDK> s) -> asio::awaitable<void> { co_await s->save_session(); }},
      {"close and reopen", [env_vars](std::shared_ptr<TolvoSDK> s) -> asio::awaitable<void> {
         co_await s->close_session();
         EnvSnapshot env(env_vars);
         (void)co_await s->create_session(std::move(env));
       }},
      {"init", [this, &second, &second_mutex, env_vars](std::shared_ptr<TolvoSDK>) -> asio::awaitable<void> {
         std::shared_ptr<TolvoSDK> fresh = make();
         EnvSnapshot env(env_vars);
         (void)co_await fresh->create_session(std::move(env));
         co_await fresh->add_user_message("from the second facade");
         co_await fresh->save_session();
         std::lock_guard lock(second_mutex);
         second = fresh;
       }},
  };

  {
    EnvSnapshot env(env_vars);
    auto created = start([sdk, env]() -> asio::awaitable<std::string> { co_return co_await sdk->create_session(env); });
    settle(created, "create session");
  }

  constexpr int kRounds = 4;
  constexpr int kRuns = 12;
  constexpr int kRacesPerCall = 3;
  for (int round = 0; round < kRounds; ++round) {
    script_answers(kRuns, round);
    const std::size_t seen_before = server.request_count();

    std::vector<std::future<RunTally>> runs;
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(start(drive(sdk, "run " + std::to_string(i), env_vars, i % 2 == 0)));
    }
    // The racing calls start once a run has reached the model.
    std::vector<std::future<void>> races;
    for (const Racer& racer : racers) {
      for (int k = 0; k < kRacesPerCall; ++k) {
        auto call = racer.call;
        races.push_back(start([this, sdk, call, seen_before]() -> asio::awaitable<void> {
          auto reached = [this, seen_before] { return server.request_count() > seen_before; };
          std::string what = "a run reached the model";
          co_await tolvo::test::wait_until(reached, std::move(what));
          try {
            co_await call(sdk);
          } catch (const TolvoError&) {
          }
        }));
      }
    }

    for (std::size_t i = 0; i < races.size(); ++i) {
      settle(races[i], racers[i / kRacesPerCall].name);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      RunTally t = settle(runs[i], "run " + std::to_string(i));
      if (!t.started) continue;
      EXPECT_EQ(t.finals, 1) << "round " << round << " run " << i << ": " << t.seen;
      EXPECT_FALSE(t.after_final) << "round " << round << " run " << i;
    }
  }

  // Whatever is open is saved; then every session file, read by a fresh store, parses.
  for (const auto& s : {sdk, second}) {
    if (!s) continue;
    auto saved = start([s]() -> asio::awaitable<void> {
      try {
        co_await s->save_session();
      } catch (const TolvoError&) {
      }
    });
    settle(saved, "final save");
  }
  tolvo::session::FileSessionManager fresh(tmp.path() / "data" / "sessions");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(tmp.path() / "data" / "sessions")) {
    ++files;
    const std::string stem = entry.path().stem().string();
    auto read = start([&fresh, stem]() -> asio::awaitable<std::size_t> {
      tolvo::session::Session s = co_await fresh.get(tolvo::session::SessionId::parse(stem));
      co_return s.messages.size();
    });
    EXPECT_NO_THROW(settle(read, "read " + stem)) << entry.path();
  }
  EXPECT_GT(files, 0u);
}

// The dirty flag changes in the hold of the session that changes it: a run appends its message and
// marks the session dirty at once, a save writes and marks it clean at once, and a new or resumed
// session is installed clean at once. So whenever the flag is clear, the session's file holds
// every message the session holds, however runs, saves and session switches interleave.
TEST_F(Stress, ACleanFlagMeansTheFileHoldsWhatRunsAppended) {
  std::shared_ptr<TolvoSDK> sdk = make();
  EnvSnapshot env(vars());
  auto stored = [this](const std::string& id) {
    tolvo::session::FileSessionManager fresh(tmp.path() / "data" / "sessions");
    auto read = start([&fresh, id]() -> asio::awaitable<std::size_t> {
      tolvo::session::Session s = co_await fresh.get(tolvo::session::SessionId::parse(id));
      co_return s.messages.size();
    });
    return settle(read, "read " + id);
  };
  auto created = start([sdk, env]() -> asio::awaitable<std::string> { co_return co_await sdk->create_session(env); });
  std::string first = settle(created, "create");
  for (int round = 0; round < 12; ++round) {
    for (int i = 0; i < 8; ++i) {
      ReplyScript reply;
      reply.blocks.push_back(ScriptBlock::text({"ok"}));
      server.enqueue(ScriptedResponse::anthropic(reply));
    }
    std::vector<std::future<RunTally>> runs;
    std::vector<std::future<void>> others;
    for (int i = 0; i < 4; ++i) {
      runs.push_back(start(drive(sdk, "m" + std::to_string(i), vars(), true)));
      others.push_back(start([sdk]() -> asio::awaitable<void> { co_await sdk->save_session(); }));
    }
    // Every third round the session is switched (a new one, or back to the first) meanwhile.
    if (round % 3 == 1) {
      others.push_back(start([sdk, env]() -> asio::awaitable<void> { (void)co_await sdk->create_session(env); }));
    } else if (round % 3 == 2) {
      others.push_back(start([sdk, first]() -> asio::awaitable<void> { co_await sdk->resume_session(first); }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) settle(runs[i], "run " + std::to_string(i));
    for (std::size_t i = 0; i < others.size(); ++i) settle(others[i], "call " + std::to_string(i));
    if (sdk->is_dirty()) continue;
    auto status = start([sdk, env]() -> asio::awaitable<tolvo::core::SessionStatus> {
      co_return co_await sdk->get_status(env);
    });
    tolvo::core::SessionStatus st = settle(status, "status");
    EXPECT_EQ(stored(st.id), st.message_count) << "round " << round;
  }
}

}  // namespace
