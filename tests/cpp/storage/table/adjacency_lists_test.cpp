#include "core/storage/table/adjacency_lists.h"

#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/task_system.h"
#include "core/storage/table/rel_table.h"

namespace tolv {
namespace adjacency_lists_test {

using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
using Model = std::map<uint64_t, Pairs>;

// A table's lists next to a plain map of vectors changed the same way: a
// new or restored edge goes to the end of both its lists, a deleted one
// leaves them.
struct Checked {
  RelTable table{5, "Knows", 1, 2, {}};
  Model forward, backward;

  void enter(uint64_t src, uint64_t dst, uint64_t edge) {
    forward[src].emplace_back(dst, edge);
    backward[dst].emplace_back(src, edge);
  }
  void insert(uint64_t src, uint64_t dst) {
    const uint64_t edge = table.num_edges();
    ASSERT_TRUE(table.insert_edge(src, dst, {}).has_value());
    enter(src, dst, edge);
  }
  void remove(uint64_t edge) {
    const auto [src, dst] = table.edges()[edge];
    ASSERT_TRUE(table.delete_edge(edge).has_value());
    if (src == kDeletedEndpoint) return;
    std::erase_if(forward[src], [edge](const auto& p) { return p.second == edge; });
    std::erase_if(backward[dst], [edge](const auto& p) { return p.second == edge; });
  }
  void restore(uint64_t edge, uint64_t src, uint64_t dst) {
    const bool deleted = table.edges()[edge].first == kDeletedEndpoint;
    ASSERT_TRUE(table.restore_edge(edge, src, dst, {}).has_value());
    if (deleted) enter(src, dst, edge);
  }
  void copy(const std::vector<uint64_t>& src, const std::vector<uint64_t>& dst, WorkerPool* pool) {
    const uint64_t first = table.num_edges();
    const std::vector<ColumnBatch> batches = {{{}, static_cast<int64_t>(src.size())}};
    ASSERT_EQ(table.append_columns(src, dst, batches, 0, pool), src.size());
    for (size_t i = 0; i < src.size(); ++i) enter(src[i], dst[i], first + i);
  }

  // Every key's list, in order; keys with edges have a list, and the keys
  // listed are exactly those with a list, each once.
  static void check(const AdjacencyLists& lists, const Model& model) {
    for (const auto& [key, pairs] : model) {
      const AdjacencyLists::List list = lists.find(key);
      ASSERT_EQ(Pairs(list.begin(), list.end()), pairs) << "key " << key;
      if (!pairs.empty()) {
        ASSERT_TRUE(lists.contains(key)) << "key " << key;
      }
    }
    size_t listed = 0;
    uint64_t entries = 0;
    lists.for_each([&](uint64_t key, AdjacencyLists::List list) {
      ++listed;
      entries += list.size();
      ASSERT_TRUE(lists.contains(key)) << "key " << key;
      ASSERT_TRUE(model.contains(key)) << "key " << key;
      ASSERT_EQ(Pairs(list.begin(), list.end()), model.at(key)) << "key " << key;
      ASSERT_LE(key, lists.max_key());
    });
    EXPECT_EQ(listed, lists.size());
    EXPECT_EQ(entries, lists.entry_count());
  }
  void check() const {
    SCOPED_TRACE("forward");
    check(table.forward(), forward);
    SCOPED_TRACE("backward");
    check(table.backward(), backward);
  }
};

// Load, then single inserts, deletes and restores (a rollback's undo of a
// delete puts the edge at the end of its lists), then edge COPYs small and
// large, in rounds; the lists must match the plain model after every step.
// Dense keys keep a base and an overlay (folded once it grows; the large
// COPYs rebuild the base); keys 2^40 apart stay in the overlay.
TEST(AdjacencyLists, MatchAPlainMapThroughLoadInsertDeleteRestoreAndCopy) {
  struct Case {
    uint64_t scale;
    uint64_t keys;
    uint64_t singles;
  };
  for (const Case c : {Case{1, 20011, 60000}, Case{1, 50, 2000}, Case{uint64_t{1} << 40, 3001, 8000}}) {
    for (const bool with_pool : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " keys " << c.keys << (with_pool ? " pool" : ""));
      WorkerPool pool(2);
      WorkerPool* on = with_pool ? &pool : nullptr;
      std::mt19937_64 rng(c.keys + (with_pool ? 1 : 0));
      const auto key = [&] { return (rng() % c.keys) * c.scale; };
      Checked t;
      // A persisted edge list with deleted slots.
      std::vector<std::pair<uint64_t, uint64_t>> stored;
      for (uint64_t e = 0; e < 4 * c.keys; ++e) {
        if (e % 5 == 3) {
          stored.emplace_back(kDeletedEndpoint, kDeletedEndpoint);
        } else {
          stored.emplace_back(key(), key());
        }
      }
      t.table.load_persisted_edges(stored, {}, on);
      for (uint64_t e = 0; e < stored.size(); ++e) {
        if (stored[e].first != kDeletedEndpoint) t.enter(stored[e].first, stored[e].second, e);
      }
      ASSERT_NO_FATAL_FAILURE(t.check());
      std::vector<std::pair<uint64_t, std::pair<uint64_t, uint64_t>>> deleted;
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        for (uint64_t i = 0; i < c.singles; ++i) {
          const uint64_t pick = rng() % 8;
          if (pick < 4) {
            ASSERT_NO_FATAL_FAILURE(t.insert(key(), key()));
          } else if (pick < 7) {
            const uint64_t edge = rng() % t.table.num_edges();
            const auto ends = t.table.edges()[edge];
            ASSERT_NO_FATAL_FAILURE(t.remove(edge));
            if (ends.first != kDeletedEndpoint) deleted.emplace_back(edge, ends);
          } else if (!deleted.empty()) {
            const auto [edge, ends] = deleted.back();
            deleted.pop_back();
            ASSERT_NO_FATAL_FAILURE(t.restore(edge, ends.first, ends.second));
          }
        }
        ASSERT_NO_FATAL_FAILURE(t.check());
        // A small COPY (through the overlay), then one half as large as the
        // table (the base is rebuilt).
        for (const uint64_t count : {uint64_t{100}, t.table.num_edges() / 2}) {
          std::vector<uint64_t> src, dst;
          for (uint64_t i = 0; i < count; ++i) {
            src.push_back(key());
            dst.push_back(key());
          }
          ASSERT_NO_FATAL_FAILURE(t.copy(src, dst, on));
          ASSERT_NO_FATAL_FAILURE(t.check());
        }
      }
      // A restore of an edge deleted before the last rebuild.
      while (!deleted.empty()) {
        const auto [edge, ends] = deleted.back();
        deleted.pop_back();
        ASSERT_NO_FATAL_FAILURE(t.restore(edge, ends.first, ends.second));
      }
      ASSERT_NO_FATAL_FAILURE(t.check());
    }
  }
}

// A key whose edges are all deleted keeps an empty list until the lists are
// rebuilt; a key with no edge at load has none.
TEST(AdjacencyLists, EmptiedKeysKeepAnEmptyListUntilRebuilt) {
  RelTable t(5, "Knows", 1, 2, {});
  t.load_persisted_edges({{0, 1}, {kDeletedEndpoint, kDeletedEndpoint}, {2, 1}}, {});
  EXPECT_FALSE(t.forward().contains(1));
  EXPECT_EQ(t.forward().size(), 2u);
  ASSERT_TRUE(t.delete_edge(0).has_value());
  EXPECT_TRUE(t.forward().contains(0));
  EXPECT_TRUE(t.forward().find(0).empty());
  EXPECT_EQ(t.forward().size(), 2u);
  EXPECT_EQ(t.backward().find(1).size(), 1u);
  const std::vector<uint64_t> src(100, 2), dst(100, 3);
  const std::vector<ColumnBatch> batches = {{{}, 100}};
  ASSERT_EQ(t.append_columns(src, dst, batches, 0), 100u);
  EXPECT_FALSE(t.forward().contains(0));
  EXPECT_EQ(t.forward().find(2).size(), 101u);
  EXPECT_EQ(t.forward().find(2).front(), (std::pair<uint64_t, uint64_t>{1, 2}));
  EXPECT_FALSE(t.forward().has_overlay());
}

}  // namespace adjacency_lists_test
}  // namespace tolv
