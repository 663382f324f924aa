#include "tools/builtin/page_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace tolvo::tools {
namespace {

using namespace std::chrono_literals;

class FetchCacheTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point t0{std::chrono::hours(1)};
  std::shared_ptr<std::chrono::milliseconds> elapsed = std::make_shared<std::chrono::milliseconds>(0);
  FetchCache cache{[this, e = elapsed] { return t0 + *e; }};
};

TEST_F(FetchCacheTest, FreshForNineHundredWholeSeconds) {
  cache.set("https://a/", "A");
  *elapsed = 900s + 999ms;
  EXPECT_EQ(cache.get("https://a/"), "A");
  *elapsed = 901s;
  EXPECT_EQ(cache.get("https://a/"), std::nullopt);
  EXPECT_EQ(cache.size(), 1u) << "a lookup leaves a stale entry in place";
  EXPECT_EQ(cache.get("https://a"), std::nullopt) << "keys compare byte for byte";
}

TEST_F(FetchCacheTest, PruningRemovesOnlyStaleEntries) {
  cache.set("old", "1");
  *elapsed = 500s;
  cache.set("newer", "2");
  *elapsed = 901s;
  cache.prune_stale();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get("newer"), "2");
  cache.set("newer", "3");  // replaces, with a new time
  *elapsed = 1700s;
  EXPECT_EQ(cache.get("newer"), "3");
}

}  // namespace
}  // namespace tolvo::tools
