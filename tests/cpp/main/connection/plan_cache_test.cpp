#include "core/main/connection/plan_cache.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tolv {
namespace plan_cache_test {

using Cache = PlanCache<std::string, int>;

Cache::Prepared prepared(int plan) {
  return {std::make_shared<const std::string>("stmt"), std::make_shared<const int>(plan)};
}

TEST(PlanCache, EvictsTheLeastRecentlyUsedNotTheOldest) {
  Cache cache(100);
  for (int i = 0; i < 100; ++i) cache.insert(fmt::format("q{}", i), prepared(i), 1);
  ASSERT_TRUE(cache.lookup("q0", 1));
  cache.insert("q100", prepared(100), 1);
  EXPECT_EQ(cache.size(), 100u);
  EXPECT_TRUE(cache.contains("q0")) << "used just before";
  EXPECT_FALSE(cache.contains("q1"));
}

TEST(PlanCache, StaleVersionMissesButCountsAsUseAndReplacementNeverEvicts) {
  Cache cache(100);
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

// The map's keys view the strings held by the recency list: short keys
// (held inside the string) and long ones must stay found while the map
// grows, entries are replaced and the oldest are evicted.
TEST(PlanCache, KeysStayFoundThroughGrowthReplacementAndEviction) {
  for (const std::string& filler : std::vector<std::string>{"", std::string(40, 'x')}) {
    Cache cache(300);
    const auto key = [&](int i) { return fmt::format("q{}{}", i, filler); };
    for (int i = 0; i < 1000; ++i) {
      cache.insert(key(i), prepared(i), 1);
      if (i % 3 == 0) cache.insert(key(i), prepared(-i), 1);
    }
    EXPECT_EQ(cache.size(), 300u);
    EXPECT_EQ(cache.recency().front(), key(700));
    for (int i = 0; i < 1000; ++i) {
      const auto hit = cache.lookup(key(i), 1);
      ASSERT_EQ(hit != nullptr, i >= 700) << key(i);
      if (hit) EXPECT_EQ(*hit->plan, i % 3 == 0 ? -i : i) << key(i);
    }
  }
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
  EXPECT_TRUE(cache.insert("a", first, 0).empty());
  auto replaced = cache.insert("a", prepared(2), 0);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0]->plan, first.plan) << "the replaced entry";
  auto evicted = cache.insert("b", prepared(3), 0);
  ASSERT_EQ(evicted.size(), 1u);
  EXPECT_EQ(*evicted[0]->plan, 2);
  EXPECT_EQ(evicted[0]->plan.use_count(), 1) << "the cache keeps no share of an evicted plan";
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

// Plans of the given ids, in the order given.
std::vector<int> plans(const Cache::Dropped& dropped) {
  std::vector<int> out;
  for (const auto& entry : dropped) out.push_back(*entry->plan);
  return out;
}

TEST(PlanCache, EvictsLeastRecentlyUsedUntilTheBytesFit) {
  Cache cache(100, 1000);
  cache.insert("a", prepared(1), 0, 300);
  cache.insert("b", prepared(2), 0, 300);
  cache.insert("c", prepared(3), 0, 300);
  ASSERT_TRUE(cache.lookup("a", 0));
  EXPECT_EQ(plans(cache.insert("d", prepared(4), 0, 350)), (std::vector<int>{2}));
  EXPECT_EQ(cache.bytes(), 950u);
  // One heavy entry can push out several, least recently used first.
  EXPECT_EQ(plans(cache.insert("e", prepared(5), 0, 900)), (std::vector<int>{3, 1, 4}));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 900u);
  EXPECT_EQ(*cache.lookup("e", 0)->plan, 5);
}

TEST(PlanCache, EvictsByCountWhenTheBytesFit) {
  Cache cache(3, 1000);
  for (int i = 0; i < 3; ++i) cache.insert(fmt::format("q{}", i), prepared(i), 0, 10);
  EXPECT_EQ(plans(cache.insert("q3", prepared(3), 0, 10)), (std::vector<int>{0}));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.bytes(), 30u);
}

TEST(PlanCache, ReplacementReweighsAndKeepsTheNewEntry) {
  Cache cache(100, 1000);
  cache.insert("a", prepared(1), 0, 400);
  cache.insert("b", prepared(2), 0, 400);
  // Heavier now: the other entry leaves, the replaced key stays.
  EXPECT_EQ(plans(cache.insert("a", prepared(3), 1, 700)), (std::vector<int>{1, 2}));
  EXPECT_EQ(cache.bytes(), 700u);
  EXPECT_EQ(*cache.lookup("a", 1)->plan, 3);
  // Lighter: nothing else leaves and the total follows.
  cache.insert("b", prepared(4), 0, 200);
  EXPECT_EQ(plans(cache.insert("a", prepared(5), 2, 100)), (std::vector<int>{3}));
  EXPECT_EQ(cache.bytes(), 300u);
}

TEST(PlanCache, EntryHeavierThanTheBudgetIsNotKept) {
  Cache cache(100, 1000);
  cache.insert("a", prepared(1), 0, 400);
  cache.insert("b", prepared(2), 0, 100);
  EXPECT_TRUE(cache.insert("c", prepared(3), 0, 1001).empty()) << "nothing is evicted for it";
  EXPECT_FALSE(cache.contains("c"));
  // An older entry of its key leaves: it would be stale beside the new one.
  EXPECT_EQ(plans(cache.insert("a", prepared(4), 1, 1001)), (std::vector<int>{1}));
  EXPECT_FALSE(cache.contains("a"));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), 100u);
  EXPECT_EQ(cache.recency(), (std::list<std::string>{"b"}));
  EXPECT_EQ(plans(cache.insert("c", prepared(5), 0, 1000)), (std::vector<int>{2})) << "a whole budget fits";
  EXPECT_EQ(cache.recency(), (std::list<std::string>{"c"}));
}

}  // namespace plan_cache_test
}  // namespace tolv
