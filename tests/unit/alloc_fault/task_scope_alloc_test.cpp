// Allocation failures injected into the start of a scope's child. This program replaces the
// global operator new, so it is a program of its own: the other suites keep the sanitizers'
// checks of new against delete.

#include "base/runtime.hpp"
#include "base/task_scope.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

// How many more allocations of this thread succeed before one fails; negative: none fails.
thread_local long g_allocations_left = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (g_allocations_left == 0) {
    g_allocations_left = -1;
    throw std::bad_alloc();
  }
  if (g_allocations_left > 0) --g_allocations_left;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tolvo::base;

// Each allocation a spawn makes fails in turn, until one spawn gets through: a spawn that failed
// counts no child, so the scope's wait never waits for one that does not exist.
TEST(TaskScope, CountsAChildOnlyOnceItExists) {
  Runtime rt(1, 1);
  TaskScope scope;
  bool started = false;
  long failures = 0;
  for (long n = 0; !started; ++n) {
    ASSERT_LT(n, 1000) << "no spawn got through";
    std::function<asio::awaitable<void>()> task = []() -> asio::awaitable<void> { co_return; };
    g_allocations_left = n;
    try {
      started = scope.spawn(rt.executor(), std::move(task));
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    g_allocations_left = -1;
    if (!started) {
      EXPECT_EQ(scope.size(), 0u) << "after failing allocation " << n;
      EXPECT_TRUE(scope.wait_for(std::chrono::seconds(0))) << "after failing allocation " << n;
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(scope.wait_for(std::chrono::seconds(60)));
}
