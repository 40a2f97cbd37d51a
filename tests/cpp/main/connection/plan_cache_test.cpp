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

}  // namespace plan_cache_test
}  // namespace tolv
