#include "core/storage/table/rel_table.h"

#include <set>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "core/common/task_system.h"
#include "tests/cpp/storage/table/adjacency_test_support.h"

namespace tolv {
namespace rel_table_test {

using Adj = std::vector<std::pair<uint64_t, uint64_t>>;

RelTable knows(size_t columns) {
  std::vector<StorageColumn> cols;
  for (size_t i = 0; i < columns; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    cols.push_back(StorageColumn{name, false, 0, 23});
  }
  return RelTable(5, "Knows", 1, 2, std::move(cols));
}

TEST(RelTable, InsertKeepsBothAdjacenciesInOrder) {
  RelTable t = knows(1);
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::int64(5)}).has_value());
  EXPECT_EQ(list_of(t.forward(), 0), (Adj{{1, 0}}));
  EXPECT_EQ(list_of(t.backward(), 1), (Adj{{0, 0}}));
  EXPECT_EQ(t.num_edges(), 1u);
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::int64(6)}).has_value());
  EXPECT_EQ(list_of(t.forward(), 0), (Adj{{1, 0}, {1, 1}}));
  EXPECT_EQ(list_of(t.backward(), 1), (Adj{{0, 0}, {0, 1}}));
  EXPECT_EQ(t.insert_edge(0, 1, {}).error(), StorageError::page("Column count mismatch: expected 1 values, got 0"));
  EXPECT_EQ(t.num_edges(), 2u);
  EXPECT_TRUE(t.dirty());
}

TEST(RelTable, DeleteKeepsTheSlot) {
  RelTable t = knows(1);
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::int64(5)}).has_value());
  ASSERT_TRUE(t.insert_edge(0, 2, {Value::int64(6)}).has_value());
  ASSERT_TRUE(t.insert_edge(3, 1, {Value::int64(7)}).has_value());
  ASSERT_TRUE(t.delete_edge(0).has_value());
  EXPECT_EQ(t.edges()[0], std::make_pair(kDeletedEndpoint, kDeletedEndpoint));
  EXPECT_EQ(list_of(t.forward(), 0), (Adj{{2, 1}}));
  EXPECT_EQ(list_of(t.backward(), 1), (Adj{{3, 2}}));
  EXPECT_EQ(t.properties()[0][0], Value());
  EXPECT_EQ(t.num_edges(), 3u);
  ASSERT_TRUE(t.delete_edge(1).has_value());
  EXPECT_TRUE(list_of(t.forward(), 0).empty());  // the key stays with an empty list
  EXPECT_TRUE(t.delete_edge(0).has_value());
  EXPECT_EQ(t.delete_edge(5).error(), StorageError::page("Edge index 5 out of range"));
}

TEST(RelTable, PropertyUpdatesAndReads) {
  RelTable t = knows(2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.insert_edge(i, i, {Value::int64(i), Value()}).has_value());
  EXPECT_EQ(t.update_edge_property(0, 3, Value()).error(), StorageError::page("Column index 3 out of range"));
  EXPECT_EQ(t.update_edge_property(9, 1, Value()).error(), StorageError::page("Edge index 9 out of range"));
  ASSERT_TRUE(t.delete_edge(2).has_value());
  ASSERT_TRUE(t.update_edge_property(2, 1, Value::string("late")).has_value());
  EXPECT_EQ(t.edge_properties(2), (std::vector<Value>{Value(), Value::string("late")}));
  EXPECT_EQ(t.edge_properties(99), (std::vector<Value>{Value(), Value()}));
}

TEST(RelTable, BatchInsertChecksEveryEntryFirst) {
  RelTable t = knows(2);
  std::vector<EdgeInput> bad = {{0, 1, {Value(), Value()}}, {1, 2, {Value()}}};
  EXPECT_EQ(t.insert_edges(bad).error(), StorageError::page("Rel 1 column count mismatch: expected 2 values, got 1"));
  EXPECT_EQ(t.num_edges(), 0u);
  EXPECT_EQ(t.insert_edges({}), 0u);
  std::vector<EdgeInput> good = {{0, 1, {Value::int64(1), Value()}}, {1, 0, {Value::int64(2), Value()}}};
  EXPECT_EQ(t.insert_edges(good), 2u);
  EXPECT_EQ(list_of(t.backward(), 0), (Adj{{1, 1}}));
  EXPECT_EQ(t.properties()[0], (std::vector<Value>{Value::int64(1), Value::int64(2)}));
}

TEST(RelTable, AddColumnFillsEverySlotWithNull) {
  RelTable t = knows(0);
  t.add_column(StorageColumn{"weight", false, 0, 32});
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::float64(1.0)}).has_value());
  ASSERT_TRUE(t.insert_edge(0, 2, {Value::float64(2.0)}).has_value());
  ASSERT_TRUE(t.delete_edge(0).has_value());
  t.add_column(StorageColumn{"Weight", false, 0, 32});
  EXPECT_EQ(t.columns().size(), 1u);
  t.add_column(StorageColumn{"since", false, 0, 34});
  EXPECT_EQ(t.properties()[1], (std::vector<Value>{Value(), Value()}));
}

// One edge per insert_edges call: the edge list must grow by doubling, not
// move whole on every call (its address changes at each growth).
TEST(RelTable, SingleEdgeInsertsGrowStorageGeometrically) {
  RelTable t = knows(1);
  std::set<const void*> edge_buffers, property_buffers;
  for (uint64_t i = 0; i < 2000; ++i) {
    const std::vector<EdgeInput> one = {{i % 7, i % 5, {Value::int64(static_cast<int64_t>(i))}}};
    ASSERT_EQ(t.insert_edges(one), 1u);
    edge_buffers.insert(t.edges().data());
    property_buffers.insert(t.properties()[0].data());
  }
  EXPECT_LE(edge_buffers.size(), 16u);
  EXPECT_LE(property_buffers.size(), 16u);
}

std::shared_ptr<arrow::Array> int64_array(const std::vector<int64_t>& values) {
  arrow::Int64Builder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return builder.Finish().ValueOrDie();
}

// The column-wise insert fills the lists key by key; they must come out as
// edge-by-edge inserts leave them: after the edges already listed, in edge
// order within a key. Small keys are counted into place; keys up to 2^40
// take several sort passes; keys near 2^63 leave no room beside the edge
// position and take the plain path. With thousands of keys a pool fills the
// lists in parallel, and with many edges it also counts them into place
// (over several slices of edges and ranges of keys), also into a table with
// no edge yet (its ranges placed straight into the new lists). The property
// column spans several chunks, the first one partly filled before.
TEST(RelTable, ColumnWiseInsertListsEdgesAsOneByOne) {
  struct Case {
    uint64_t scale;
    uint64_t edges;
    uint64_t keys;
    bool edge_before = true;
  };
  for (const Case c : {Case{1, 300, 11}, Case{1, 20000, 9001}, Case{uint64_t{1} << 40, 300, 11},
                       Case{uint64_t{1} << 30, 20000, 9001}, Case{uint64_t{1} << 62, 300, 11},
                       Case{1, 600000, 70001}, Case{1, 600000, 70001, false}}) {
    const uint64_t scale = c.scale;
    for (const bool with_pool : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "scale " << scale << " edges " << c.edges << (with_pool ? " pool" : "")
                                        << (c.edge_before ? "" : " no edge before"));
      RelTable by_edge = knows(1), by_column = knows(1);
      for (RelTable* t : {&by_edge, &by_column}) {
        if (c.edge_before) {
          ASSERT_TRUE(t->insert_edge(3 * scale, 0, {Value::int64(-1)}).has_value());
        }
      }
      std::vector<uint64_t> src, dst;
      std::vector<int64_t> weights;
      for (uint64_t i = 0; i < c.edges; ++i) {
        src.push_back((i * 7 % c.keys) * scale);
        dst.push_back((i * 5 % 13) * scale + i % 2);
        weights.push_back(static_cast<int64_t>(i));
        ASSERT_TRUE(by_edge.insert_edge(src.back(), dst.back(), {Value::int64(weights.back())}).has_value());
      }
      // Two batches: 200 edges, then the rest.
      const auto rest = static_cast<int64_t>(c.edges - 200);
      const std::vector<ColumnBatch> batches = {
          {{nullptr, nullptr, int64_array({weights.begin(), weights.begin() + 200})}, 200},
          {{nullptr, nullptr, int64_array({weights.begin() + 200, weights.end()})}, rest}};
      WorkerPool pool(2);
      EXPECT_EQ(by_column.append_columns(src, dst, batches, 2, with_pool ? &pool : nullptr), c.edges);
      EXPECT_EQ(by_column.forward(), by_edge.forward());
      EXPECT_EQ(by_column.backward(), by_edge.backward());
      EXPECT_EQ(by_column.edges(), by_edge.edges());
      EXPECT_EQ(by_column.properties(), by_edge.properties());
      EXPECT_EQ(by_column.live_edge_count(), c.edges + (c.edge_before ? 1 : 0));
    }
  }
}

// Inserted edges are kept as ranges per writer; the inserter of every edge
// reads back, in and out of recording order, and pruning drops a writer's.
TEST(EdgeVersions, InsertersReadBackFromRanges) {
  EdgeVersions v;
  for (uint64_t e = 5; e < 9; ++e) v.record_insert(e, 1);  // one range
  v.record_insert(3, 2);                                   // before it
  v.record_insert(9, 3);
  v.record_insert(10, 1);
  EXPECT_EQ(v.count(), 4u);
  const std::vector<std::pair<uint64_t, std::optional<uint64_t>>> cases = {
      {0, std::nullopt}, {2, std::nullopt}, {3, 2}, {4, std::nullopt}, {5, 1}, {8, 1},
      {9, 3},            {10, 1},           {11, std::nullopt}};
  for (const auto& [edge, txn] : cases) EXPECT_EQ(v.inserted_by(edge), txn) << edge;
  v.prune([](uint64_t txn) { return txn == 1; });
  EXPECT_EQ(v.inserted_by(5), std::nullopt);
  EXPECT_EQ(v.inserted_by(10), std::nullopt);
  EXPECT_EQ(v.inserted_by(3), 2u);
  EXPECT_EQ(v.inserted_by(9), 3u);
  EXPECT_EQ(v.count(), 2u);
  v.prune([](uint64_t) { return true; });
  EXPECT_TRUE(v.empty());
}

// A bulk insert's range reads back as the same edges recorded one by one:
// joined to the writer's range it follows, placed among the others, empty
// ranges ignored.
TEST(EdgeVersions, RangeInsertsMatchSingleInserts) {
  struct Range {
    uint64_t first, count, txn;
  };
  const std::vector<Range> ranges = {{5, 4, 1}, {9, 3, 1}, {2, 2, 2}, {12, 0, 3}, {12, 1, 3}, {20, 1000, 3}};
  EdgeVersions by_range;
  EdgeVersions by_edge;
  for (const Range& r : ranges) {
    by_range.record_inserts(r.first, r.count, r.txn);
    for (uint64_t e = r.first; e < r.first + r.count; ++e) by_edge.record_insert(e, r.txn);
  }
  EXPECT_EQ(by_range.count(), 4u);  // one entry per bulk insert not joined to another
  for (uint64_t e = 0; e < 1030; ++e) EXPECT_EQ(by_range.inserted_by(e), by_edge.inserted_by(e)) << e;
}

}  // namespace rel_table_test
}  // namespace tolv
