// The permission manager shared by the tasks of one run: checks and recorded approvals from many
// threads at once. Run under ThreadSanitizer (see the README) it also shows data races.

#include "tools/permission.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace tolvo::tools;

namespace {

TEST(Stress, PermissionManagerSharedByManyTasks) {
  PermissionManager manager;
  constexpr int kThreads = 8, kCalls = 400;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const Json args = {{"command", "frobnicate target_" + std::to_string(t) + "_" + std::to_string(i)}};
        // Not yet approved: it needs the user; approved: it runs; a blocked command never does.
        const auto first = manager.check("bash", args, ConfirmationLevel::Once, {});
        if (first.kind != PermissionResult::Kind::NeedsConfirmation) ++wrong;
        manager.record_confirmation("bash", args);
        if (manager.check("bash", args, ConfirmationLevel::Once, {}).kind != PermissionResult::Kind::Allowed) ++wrong;
        if (manager.check("bash", Json{{"command", "rm -rf /"}}, ConfirmationLevel::Once, {}).kind !=
            PermissionResult::Kind::Denied) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
