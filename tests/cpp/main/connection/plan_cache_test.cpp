#include "core/main/connection/plan_cache.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

namespace tolv {
namespace plan_cache_test {

using Cache = PlanCache<std::string, int>;

Cache::Prepared prepared(int plan) {
  return {std::make_shared<const std::string>("stmt"), std::make_shared<const int>(plan)};
}

TEST(PlanCache, EvictsTheLeastRecentlyUsedNotTheOldest) {
  Cache cache;
  for (int i = 0; i < 100; ++i) cache.insert(fmt::format("q{}", i), prepared(i), 1);
  ASSERT_TRUE(cache.lookup("q0", 1));
  cache.insert("q100", prepared(100), 1);
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_TRUE(cache.contains("q0")) << "used just before";
  EXPECT_FALSE(cache.contains("q1"));
}

TEST(PlanCache, StaleVersionMissesButCountsAsUseAndReplacementNeverEvicts) {
  Cache cache;
  for (int i = 0; i < 100; ++i) cache.insert(fmt::format("q{}", i), prepared(i), 1);
  EXPECT_FALSE(cache.lookup("q0", 2));
  EXPECT_EQ(cache.recency().back(), "q0");
  cache.insert("q0", prepared(7), 2);
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_TRUE(cache.contains("q1")) << "a replaced key evicts nothing";
  auto hit = cache.lookup("q0", 2);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit->plan, 7);
}

TEST(PlanCache, HitSharesThePlanBeyondEviction) {
  Cache cache(1);
  cache.insert("a", prepared(1), 0);
  auto hit = cache.lookup("a", 0);
  cache.insert("b", prepared(2), 0);
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_EQ(*hit->plan, 1);
}

TEST(PlanCache, InsertHandsBackWhatLeftTheCacheForTheCallerToDrop) {
  Cache cache(1);
  auto first = prepared(1);
  EXPECT_FALSE(cache.insert("a", first, 0));
  auto replaced = cache.insert("a", prepared(2), 0);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->plan, first.plan) << "the replaced entry";
  auto evicted = cache.insert("b", prepared(3), 0);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(*evicted->plan, 2);
  EXPECT_EQ(evicted->plan.use_count(), 1) << "the cache keeps no share of an evicted plan";
}

// The key found last is asked for again without hashing: it must still
// count as a use, and an insert that evicted or replaced it must be seen.
TEST(PlanCache, RepeatedLookupKeepsRecencyAndSeesInserts) {
  Cache cache(2);
  cache.insert("a", prepared(1), 0);
  cache.insert("b", prepared(2), 0);
  ASSERT_TRUE(cache.lookup("a", 0));
  ASSERT_TRUE(cache.lookup("b", 0));
  ASSERT_TRUE(cache.lookup("a", 0));
  ASSERT_TRUE(cache.lookup("a", 0));
  EXPECT_EQ(cache.recency().back(), "a");
  cache.insert("c", prepared(3), 0);
  EXPECT_TRUE(cache.contains("a"));
  EXPECT_FALSE(cache.contains("b"));

  ASSERT_TRUE(cache.lookup("c", 0));
  cache.insert("c", prepared(4), 0);
  EXPECT_EQ(*cache.lookup("c", 0)->plan, 4) << "the replacement, not the entry found before it";
  EXPECT_FALSE(cache.lookup("c", 1)) << "the version is checked on a repeated key too";
  cache.insert("d", prepared(5), 0);
  cache.insert("e", prepared(6), 0);
  EXPECT_FALSE(cache.lookup("c", 0)) << "evicted after it was found last";
  EXPECT_EQ(*cache.lookup("e", 0)->plan, 6);
}

}  // namespace plan_cache_test
}  // namespace tolv
