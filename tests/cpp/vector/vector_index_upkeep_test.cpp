#include "core/vector/vector_index_upkeep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/common/task_system.h"
#include "core/vector/hnsw.h"
#include "core/vector/vector_index_build.h"

namespace tolv::vector {
namespace vector_index_upkeep_test {

Value vec(double x, double y) { return Value::list(ValueList{Value::float64(x), Value::float64(y)}); }

// Node table "Doc" (id 3): id, emb, other; index 10 over emb.
class VectorIndexUpkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.create_node_table(3, "Doc", {{"id", true}, {"emb"}, {"other"}});
    registry_.create_vector_index(10, "idx", "Doc", "emb", VectorMetric::Euclidean, 2);
  }
  uint64_t insert(Value emb) {
    auto table = registry_.node_table_mut(3);
    const uint64_t row = (*table)->num_rows();
    EXPECT_TRUE((*table)->insert_row({Value::int64(static_cast<int64_t>(row)), std::move(emb), Value::null()}, false, 0));
    return row;
  }
  // Answers the rows the upkeep read.
  std::size_t upkeep(std::vector<RowChange> changes = {}) {
    const std::vector<uint64_t> tables{3};
    return update_vector_indexes(registry_, tables, changes);
  }
  const VectorIndexRecord& record() { return **(record_ = registry_.vector_index(10)); }

  TableRegistry registry_;
  std::optional<ReadGuard<VectorIndexRecord>> record_;
};

TEST_F(VectorIndexUpkeepTest, RowByRowUpkeepEqualsOneInsertPerRow) {
  // One statement per row: each upkeep inserts only its new row, so the
  // graph (and the level generator) is exactly that of inserting the rows
  // in order once; a refill per statement would have drawn far more levels.
  HnswIndex expected;
  expected.metric = VectorMetric::Euclidean;
  for (int i = 0; i < 40; ++i) {
    const double x = static_cast<double>(i % 7), y = static_cast<double>(i / 7);
    const uint64_t row = insert(i == 5 ? Value::null() : vec(x, y));
    if (i != 5) hnsw_insert(expected, {x, y}, row);
    upkeep();
  }
  EXPECT_EQ(record().index, expected);
  EXPECT_EQ(record().synced_rows, 40u);
  EXPECT_TRUE(record().removed.empty());
}

TEST_F(VectorIndexUpkeepTest, WorkPerStatementDoesNotGrowWithTheTable) {
  // A table loaded one row per statement: each upkeep reads its new row
  // (and the rows a statement changed), whatever the table already holds.
  std::vector<std::size_t> examined;
  for (int i = 0; i < 3000; ++i) {
    const uint64_t row = insert(vec(i % 13, i / 13));
    examined.push_back(upkeep({{3, row, 0, UndoKind::Insert}}));
  }
  EXPECT_EQ(examined.front(), 1u);
  EXPECT_EQ(examined.back(), 1u);
  EXPECT_EQ(*std::max_element(examined.begin(), examined.end()), 1u);
  // An update of one row and a statement that changed nothing indexed.
  {
    auto table = registry_.node_table_mut(3);
    ASSERT_TRUE((*table)->set_value(17, 1, vec(0.5, 0.5)));
  }
  EXPECT_EQ(upkeep({{3, 17, 1, UndoKind::Update}, {3, 18, 2, UndoKind::Update}}), 1u);
  EXPECT_EQ(upkeep(), 0u);
  EXPECT_EQ(record().index.nodes.size(), 3000u);
}

TEST_F(VectorIndexUpkeepTest, ChangedRowsAreReinsertedOrMarkedRemoved) {
  for (int i = 0; i < 4; ++i) insert(vec(i, 0));
  upkeep();
  const uint64_t draws_before = record().index.rng_state;
  record_.reset();
  {
    auto table = registry_.node_table_mut(3);
    ASSERT_TRUE((*table)->set_value(1, 1, vec(9, 9)));
    ASSERT_TRUE((*table)->set_value(2, 2, Value::int64(7)));  // another column
    ASSERT_TRUE((*table)->delete_row(3, false, 0));
  }
  upkeep({{3, 1, 1, UndoKind::Update}, {3, 2, 2, UndoKind::Update}, {3, 3, 0, UndoKind::Delete},
          {99, 0, 0, UndoKind::Insert}});
  const VectorIndexRecord& r = record();
  const auto slot = r.index.nodes.find(1);
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(std::vector<double>(r.index.nodes.vector(*slot).begin(), r.index.nodes.vector(*slot).end()),
            (std::vector<double>{9, 9}));
  EXPECT_EQ(r.removed, (absl::flat_hash_set<uint64_t>{3}));
  // Only row 1 was inserted again: one level draw.
  HnswIndex probe;
  probe.rng_state = draws_before;
  hnsw_insert(probe, {0}, 0);
  hnsw_insert(probe, {0}, 1);
  EXPECT_EQ(r.index.rng_state, probe.rng_state);
}

TEST_F(VectorIndexUpkeepTest, ARestoredValueComesBackAndManyRemovalsRefill) {
  for (int i = 0; i < 200; ++i) insert(vec(i, 1));
  upkeep();
  record_.reset();
  // A rolled-back delete restores the value: the node is live again.
  {
    auto table = registry_.node_table_mut(3);
    ASSERT_TRUE((*table)->set_value(0, 1, Value::null()));
  }
  upkeep({{3, 0, 1, UndoKind::Update}});
  EXPECT_TRUE(record().removed.contains(0));
  record_.reset();
  {
    auto table = registry_.node_table_mut(3);
    ASSERT_TRUE((*table)->set_value(0, 1, vec(0, 1)));
  }
  upkeep({{3, 0, 1, UndoKind::Update}});
  EXPECT_TRUE(record().removed.empty());
  record_.reset();

  // Deleting more than half the rows refills the graph from the live rows.
  std::vector<RowChange> deletes;
  {
    auto table = registry_.node_table_mut(3);
    for (uint64_t r = 0; r < 120; ++r) {
      ASSERT_TRUE((*table)->delete_row(r, false, 0));
      deletes.push_back({3, r, 0, UndoKind::Delete});
    }
  }
  upkeep(deletes);
  EXPECT_TRUE(record().removed.empty());
  EXPECT_EQ(record().index.nodes.size(), 80u);
  EXPECT_EQ(record().index.entry_point, std::optional<uint64_t>(120));
}

// Vectors moved in place can leave the nodes that stayed out of the
// searches' reach. The graph is built afresh from the rows, as open builds
// it, once the entry node (where every search starts) takes a new vector,
// or once more than a quarter of the nodes have since the last build; a
// value equal to the node's vector counts for nothing.
TEST_F(VectorIndexUpkeepTest, AMovedEntryOrAQuarterOfTheNodesReplacedRebuildsTheGraph) {
  for (int i = 0; i < 40; ++i) insert(vec(i % 7, i / 7));
  upkeep();
  record_.reset();
  struct Step {
    uint64_t row;
    double x;
    bool rebuilt;
    uint64_t replaced;  // counted since the last build, after the step
  };
  std::vector<Step> steps;
  for (uint64_t row = 1; row <= 10; ++row) steps.push_back({row, 50.0 + static_cast<double>(row), false, row});
  steps.push_back({5, 55.0, false, 10});  // the vector it holds
  steps.push_back({11, 61.0, true, 0});   // 11 of 40
  steps.push_back({12, 62.0, false, 1});
  steps.push_back({0, 50.0, true, 0});    // the entry node
  steps.push_back({0, 50.0, false, 0});
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "row " << step.row << " x " << step.x);
    {
      auto table = registry_.node_table_mut(3);
      ASSERT_TRUE((*table)->set_value(step.row, 1, vec(step.x, 0)));
    }
    // The graph expected: the one before with the row's node moved in
    // place, or the rows inserted anew in order, the generator going on.
    HnswIndex expected = record().index;
    const std::vector<double> v{step.x, 0};
    const bool same = expected.nodes.holds_vector(*expected.nodes.find(step.row), v);
    record_.reset();
    if (step.rebuilt) {
      hnsw_clear(expected);
      auto table = registry_.node_table(3);
      for (uint64_t r = 0; r < 40; ++r) hnsw_insert(expected, *row_vector(**table, r, 1), r);
    } else if (!same) {
      hnsw_move(expected, v, step.row);
    }
    upkeep({{3, step.row, 1, UndoKind::Update}});
    EXPECT_EQ(record().index, expected);
    EXPECT_EQ(record().replaced, step.replaced);
    EXPECT_EQ(record().index.entry_point, std::optional<uint64_t>(0));
    record_.reset();
  }
}


// With the database's worker pool the refill builds as CREATE VECTOR INDEX
// does, on the pool (the links then depend on scheduling): every row is in
// the new graph and found again.
TEST_F(VectorIndexUpkeepTest, ARefillOnThePoolHoldsEveryRowAndFindsIt) {
  constexpr uint64_t kRows = 3000;
  // Points spread evenly over a 60 x 50 square without lying on a grid:
  // on a grid most distances tie, and a graph built on several workers
  // finds a point's own row less reliably than the check below asks.
  const auto point = [](uint64_t i) {
    const double n = static_cast<double>(i);
    return std::vector<double>{60.0 * (n * 0.7548776662466927 - std::floor(n * 0.7548776662466927)),
                               50.0 * (n * 0.5698402909980532 - std::floor(n * 0.5698402909980532))};
  };
  for (uint64_t i = 0; i < kRows; ++i) insert(vec(point(i)[0], point(i)[1]));
  upkeep();
  {
    auto table = registry_.node_table_mut(3);
    ASSERT_TRUE((*table)->set_value(0, 1, vec(-500.0, -500.0)));
  }
  WorkerPool pool(4);
  const std::vector<uint64_t> tables{3};
  const std::vector<RowChange> changes{{3, 0, 1, UndoKind::Update}};
  EXPECT_EQ(update_vector_indexes(registry_, tables, changes, &pool), 1 + kRows);
  EXPECT_EQ(record().index.nodes.size(), kRows);
  EXPECT_EQ(record().replaced, 0u);
  EXPECT_EQ(record().synced_rows, kRows);
  // The graph of several workers differs from run to run, and a search
  // for a point's own vector may rank a near neighbour first: a row counts
  // as found when it is among its own vector's ten nearest, which leaves
  // the check a wide margin whatever the workers' order was.
  std::size_t found = 0;
  for (uint64_t row = 0; row < kRows; ++row) {
    const std::vector<double> v = row == 0 ? std::vector<double>{-500.0, -500.0} : point(row);
    const auto hits = hnsw_search(record().index, v, 10);
    found += std::any_of(hits.begin(), hits.end(), [row](const auto& hit) { return hit.id == row; }) ? 1 : 0;
  }
  EXPECT_GE(found, kRows * 99 / 100);
}

}  // namespace vector_index_upkeep_test
}  // namespace tolv::vector
