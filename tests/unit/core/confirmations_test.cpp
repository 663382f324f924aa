/*
 * Exercises the table that holds confirmation requests until an answer comes, and the per-run
 * layer that gives repeated call ids distinct names. Requests run as coroutines on the runtime and
 * return futures, while the test's own threads play the host through respond and cancel_all. An
 * answer is accepted only while its id has a slot, so a test either waits for the request to park
 * or creates the slot beforehand. Time-out, cancellation and replacement all come out of the
 * future as a plain false.
 */
#include "core/confirmations.hpp"

#include "base/log.hpp"
#include "base/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using tolvo::core::PendingConfirmations;
using tolvo::core::RunQuestions;
using namespace std::chrono_literals;

namespace {

class Confirmations : public ::testing::Test {
 protected:
  tolvo::base::Runtime rt{2, 2};

  // The returned future says nothing about whether the request has parked yet. The lambda captures
  // by value because the coroutine outlives this call; the shared_ptr also keeps the table alive
  // while the request is suspended.
  std::future<bool> request(std::shared_ptr<PendingConfirmations> table, std::string id) {
    return asio::co_spawn(
        rt.executor(), [table, id]() -> asio::awaitable<bool> { co_return co_await table->request(id); },
        asio::use_future);
  }
  // A question of a run: announced to the host (the id it answers with), then asked.
  struct Asked {
    std::string id;
    std::future<bool> answer;
  };
  // The announcement runs on the calling thread before the coroutine is spawned, so the returned
  // id can be answered or cancelled at once, even if ask has not started.
  Asked ask(std::shared_ptr<RunQuestions> run, std::string call_id) {
    std::string id = run->announce(call_id);
    auto answer = asio::co_spawn(
        rt.executor(), [run, call_id]() -> asio::awaitable<bool> { co_return co_await run->ask(call_id); },
        asio::use_future);
    return Asked{std::move(id), std::move(answer)};
  }
  // Waits until the table shows a parked slot (the request is then waiting).
  static void wait_parked(const PendingConfirmations& table) {
    while (!table.has_pending()) std::this_thread::yield();
  }

  // Guards warnings, because records may be logged from the runtime's threads while the test
  // thread reads the list.
  std::mutex log_mutex;
  std::vector<std::string> warnings;
  void capture_log() {
    tolvo::base::set_log_sink([this](const tolvo::base::LogRecord& r) {
      std::lock_guard lock(log_mutex);
      if (r.level == tolvo::base::LogLevel::Warn) warnings.emplace_back(r.message);
    });
  }
  // The sink holds a pointer to the fixture, so it must be removed before the mutex and the list
  // are destroyed. The runtime is declared first and therefore goes last, when its threads could
  // still log.
  void TearDown() override { tolvo::base::set_log_sink({}); }
};

TEST_F(Confirmations, AnswersReachTheWaitingRequest) {
  for (bool answer : {true, false}) {
    auto table = std::make_shared<PendingConfirmations>();
    auto waiting = request(table, "call_1");
    // Without this wait the answer could come before the slot exists; respond would return false
    // and the request would be left without its answer.
    wait_parked(*table);
    EXPECT_TRUE(table->respond("call_1", answer));
    EXPECT_EQ(waiting.get(), answer);
    EXPECT_FALSE(table->has_pending());
    EXPECT_FALSE(table->respond("call_1", true)) << "a second answer finds nothing";
  }
}

TEST_F(Confirmations, UnknownIdsAreRefused) {
  PendingConfirmations table;
  EXPECT_FALSE(table.respond("x", true));
  table.cancel_all();  // an empty table: nothing happens
  EXPECT_FALSE(table.has_pending());
}

TEST_F(Confirmations, CancelAllRejectsEveryRequest) {
  auto table = std::make_shared<PendingConfirmations>();
  std::vector<std::future<bool>> waits;
  for (const char* id : {"a", "b", "c"}) waits.push_back(request(table, id));
  // Cancel until all three were parked and answered.
  std::size_t answered = 0;
  // A single cancel_all reaches only the requests parked at that moment, and later ones need
  // another round. The count restarts on each pass because a finished future keeps reporting ready
  // until get is called.
  while (answered < 3) {
    table->cancel_all();
    answered = 0;
    for (auto& w : waits) {
      if (w.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) ++answered;
    }
  }
  for (auto& w : waits) EXPECT_FALSE(w.get());
  EXPECT_FALSE(table->has_pending());
}

TEST_F(Confirmations, ASecondRequestUnderOneIdEndsTheFirst) {
  capture_log();
  auto table = std::make_shared<PendingConfirmations>();
  auto first = request(table, "same");
  // has_pending cannot tell two requests under one id apart. If the second were started before the
  // first had parked, either could end up as the one replaced.
  wait_parked(*table);
  // The second request replaces the first slot; the first yields a rejection at once.
  std::future<bool> second = request(table, "same");
  // The first ends only when the second takes over the slot, so the answer below can go out
  // without another wait.
  EXPECT_FALSE(first.get());
  EXPECT_TRUE(table->has_pending());
  EXPECT_TRUE(table->respond("same", true));
  EXPECT_TRUE(second.get());
  std::lock_guard lock(log_mutex);
  EXPECT_EQ(warnings, std::vector<std::string>{"Confirmation channel dropped, treating as rejection"});
}

TEST_F(Confirmations, AnAnswerGivenBeforeTheRequestParksIsKept) {
  // The event reaches the host first: the slot is prepared, answered at once, then taken over.
  for (bool answer : {true, false}) {
    auto table = std::make_shared<PendingConfirmations>();
    ASSERT_EQ(table->prepare_unique("early"), "early");
    EXPECT_TRUE(table->has_pending());
    EXPECT_TRUE(table->respond("early", answer));
    // The answer is already stored in the slot, so the request picks it up and removes the slot
    // instead of waiting.
    EXPECT_EQ(request(table, "early").get(), answer);
    EXPECT_FALSE(table->has_pending());
  }
  // Prepared and answered later.
  auto table = std::make_shared<PendingConfirmations>();
  ASSERT_EQ(table->prepare_unique("later"), "later");
  auto waiting = request(table, "later");
  // Here the answer races with the request on purpose. No wait is needed, as the slot has existed
  // since prepare_unique, and both orders must give true.
  EXPECT_TRUE(table->respond("later", true));
  EXPECT_TRUE(waiting.get());
}

TEST_F(Confirmations, ATimedOutRequestIsARejectionAndLeavesNoSlot) {
  capture_log();
  auto table = std::make_shared<PendingConfirmations>(std::chrono::milliseconds(20));
  // The get returns only after the 20 ms limit has passed. The slot is gone by then, so the late
  // answer below is refused.
  EXPECT_FALSE(request(table, "slow").get());
  EXPECT_FALSE(table->has_pending());
  EXPECT_FALSE(table->respond("slow", true));
  std::lock_guard lock(log_mutex);
  EXPECT_EQ(warnings, std::vector<std::string>{"Confirmation timed out after 5 minutes, treating as rejection"});
}

TEST_F(Confirmations, ManyRequestsAndAnswersAtOnce) {
  auto table = std::make_shared<PendingConfirmations>();
  constexpr int kCount = 200;
  std::vector<std::future<bool>> waits;
  for (int i = 0; i < kCount; ++i) {
    // Odd ids get their slot beforehand and even ones only when the request parks, so both ways of
    // creating a slot run side by side.
    if (i % 2) {
      ASSERT_EQ(table->prepare_unique("id" + std::to_string(i)), "id" + std::to_string(i));
    }
    waits.push_back(request(table, "id" + std::to_string(i)));
  }
  std::vector<std::thread> answerers;
  for (int t = 0; t < 4; ++t) {
    answerers.emplace_back([&, t] {
      // Each thread takes every fourth id, for example 1, 5, 9 up to 197 for t = 1, so no id has
      // two answerers. The loop inside retries while an even id has no slot yet. Answers depend on
      // the index, so a mix-up shows: id3 gets true and id4 false.
      for (int i = t; i < kCount; i += 4) {
        while (!table->respond("id" + std::to_string(i), i % 3 == 0)) std::this_thread::yield();
      }
    });
  }
  for (auto& a : answerers) a.join();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(waits[i].get(), i % 3 == 0) << i;
  EXPECT_FALSE(table->has_pending());
}

// However the first question under the model's id ended, the host's answer to it that comes
// again later (a double click, a retried message, an answer from two places, a reply after the
// time-out or the cancellation) must not reach the next question the model numbers the same.
TEST_F(Confirmations, AnAnswerReachesOnlyTheQuestionItWasGivenFor) {
  enum class End { Answered, AnsweredTwice, TimedOut, Cancelled };
  struct Row {
    const char* shape;
    End end;
    bool same_run;  // the next question in the same run (the model's next reply), or the next run
  } rows[] = {
      {"answered, the answer sent again", End::Answered, true},
      {"answered twice at once, the answer sent again", End::AnsweredTwice, true},
      {"answered, the answer sent again in the next run", End::Answered, false},
      {"late answer after the time-out", End::TimedOut, true},
      {"late answer after the time-out, next run", End::TimedOut, false},
      {"late answer after cancel_all", End::Cancelled, true},
      {"late answer after cancel_all, next run", End::Cancelled, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape);
    const bool times_out = row.end == End::TimedOut;
    // Only the time-out rows get the short limit; elsewhere 20 ms could run out before the test
    // has answered.
    auto table = std::make_shared<PendingConfirmations>(times_out ? std::chrono::steady_clock::duration(20ms)
                                                                  : PendingConfirmations::kDefaultTimeout);
    auto run = std::make_shared<RunQuestions>(table);
    Asked first = ask(run, "call_0");
    EXPECT_EQ(first.id, "call_0") << "the model's own id the first time";
    switch (row.end) {
      case End::Answered: EXPECT_TRUE(table->respond(first.id, true)); break;
      case End::AnsweredTwice:
        EXPECT_TRUE(table->respond(first.id, true));
        EXPECT_FALSE(table->respond(first.id, true));
        break;
      case End::TimedOut: break;
      case End::Cancelled: table->cancel_all(); break;
    }
    // Waiting for the first question to end here keeps it from overlapping with the second under
    // the same call id.
    EXPECT_EQ(first.answer.get(), row.end == End::Answered || row.end == End::AnsweredTwice);

    // A new run still shares the table, and the ids must stay distinct across both.
    auto next_run = row.same_run ? run : std::make_shared<RunQuestions>(table);
    Asked second = ask(next_run, "call_0");
    EXPECT_NE(second.id, first.id);
    EXPECT_FALSE(table->respond(first.id, true)) << "the stale answer finds nothing";
    // Under the 20 ms limit the second question may already have expired, so checking for its slot
    // would be a race. Cancelling gives false whether or not it is still pending.
    if (times_out) {
      table->cancel_all();
    } else {
      EXPECT_TRUE(table->has_pending());
      // The stale answer was true and this one is false, so a stale answer that got through would
      // show in the check below.
      EXPECT_TRUE(table->respond(second.id, false));
    }
    EXPECT_FALSE(second.answer.get()) << "only the host's answer to it decides the second question";

    Asked third = ask(next_run, "call_0");
    EXPECT_NE(third.id, first.id);
    EXPECT_NE(third.id, second.id);
    table->cancel_all();
    EXPECT_FALSE(third.answer.get());
  }
}

TEST_F(Confirmations, NoIdIsHandedOutTwice) {
  // The model's ids are its own: one may look like a suffixed id the table makes.
  auto table = std::make_shared<PendingConfirmations>();
  // The model claims "call_0#2" first, so the repeated "call_0" must not be given that name by the
  // table.
  std::vector<std::string> wanted = {"call_0#2", "call_0", "call_0", "call_0#3", "call_0", "x", "call_0#2"};
  for (int i = 0; i < 300; ++i) wanted.push_back(i % 3 ? "call_0" : "call_" + std::to_string(i % 7));
  std::set<std::string> seen;
  std::set<std::string> first_seen;
  for (const auto& w : wanted) {
    std::string id = table->prepare_unique(w);
    // An id the model asks for the first time may already have been made up by the table for an
    // earlier repeat, and then it cannot be kept. The insert stands first so that it runs for
    // every id.
    if (first_seen.insert(w).second && !seen.contains(w)) {
      EXPECT_EQ(id, w) << "first use keeps the model's id";
    }
    EXPECT_TRUE(seen.insert(id).second) << id << " handed out twice";
    // Answering at once frees the slot, so a check against pending slots alone would hand the same
    // id out again; the table has to remember ids that are finished.
    EXPECT_TRUE(table->respond(id, true));
  }
  EXPECT_EQ(seen.size(), wanted.size());
}

}  // namespace
