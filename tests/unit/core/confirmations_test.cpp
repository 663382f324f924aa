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
#include <string>
#include <thread>
#include <vector>

using tolvo::core::PendingConfirmations;

namespace {

class Confirmations : public ::testing::Test {
 protected:
  tolvo::base::Runtime rt{2, 2};

  std::future<bool> request(std::shared_ptr<PendingConfirmations> table, std::string id) {
    return asio::co_spawn(
        rt.executor(), [table, id]() -> asio::awaitable<bool> { co_return co_await table->request(id); },
        asio::use_future);
  }
  // Waits until the table shows a parked slot (the request is then waiting).
  static void wait_parked(const PendingConfirmations& table) {
    while (!table.has_pending()) std::this_thread::yield();
  }

  std::mutex log_mutex;
  std::vector<std::string> warnings;
  void capture_log() {
    tolvo::base::set_log_sink([this](const tolvo::base::LogRecord& r) {
      std::lock_guard lock(log_mutex);
      if (r.level == tolvo::base::LogLevel::Warn) warnings.emplace_back(r.message);
    });
  }
  void TearDown() override { tolvo::base::set_log_sink({}); }
};

TEST_F(Confirmations, AnswersReachTheWaitingRequest) {
  for (bool answer : {true, false}) {
    auto table = std::make_shared<PendingConfirmations>();
    auto waiting = request(table, "call_1");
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
  wait_parked(*table);
  // The second request replaces the first slot; the first yields a rejection at once.
  std::future<bool> second = request(table, "same");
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
    table->prepare("early");
    EXPECT_TRUE(table->has_pending());
    EXPECT_TRUE(table->respond("early", answer));
    EXPECT_EQ(request(table, "early").get(), answer);
    EXPECT_FALSE(table->has_pending());
  }
  // Prepared and answered later.
  auto table = std::make_shared<PendingConfirmations>();
  table->prepare("later");
  auto waiting = request(table, "later");
  EXPECT_TRUE(table->respond("later", true));
  EXPECT_TRUE(waiting.get());
}

TEST_F(Confirmations, ATimedOutRequestIsARejectionAndLeavesNoSlot) {
  capture_log();
  auto table = std::make_shared<PendingConfirmations>(std::chrono::milliseconds(20));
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
    if (i % 2) table->prepare("id" + std::to_string(i));
    waits.push_back(request(table, "id" + std::to_string(i)));
  }
  std::vector<std::thread> answerers;
  for (int t = 0; t < 4; ++t) {
    answerers.emplace_back([&, t] {
      for (int i = t; i < kCount; i += 4) {
        while (!table->respond("id" + std::to_string(i), i % 3 == 0)) std::this_thread::yield();
      }
    });
  }
  for (auto& a : answerers) a.join();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(waits[i].get(), i % 3 == 0) << i;
  EXPECT_FALSE(table->has_pending());
}

}  // namespace
