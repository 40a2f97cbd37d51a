#include "core/storage/table/rel_table.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(t.forward().at(0), (Adj{{1, 0}}));
  EXPECT_EQ(t.backward().at(1), (Adj{{0, 0}}));
  EXPECT_EQ(t.num_edges(), 1u);
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::int64(6)}).has_value());
  EXPECT_EQ(t.forward().at(0), (Adj{{1, 0}, {1, 1}}));
  EXPECT_EQ(t.backward().at(1), (Adj{{0, 0}, {0, 1}}));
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
  EXPECT_EQ(t.forward().at(0), (Adj{{2, 1}}));
  EXPECT_EQ(t.backward().at(1), (Adj{{3, 2}}));
  EXPECT_EQ(t.properties()[0][0], Value());
  EXPECT_EQ(t.num_edges(), 3u);
  ASSERT_TRUE(t.delete_edge(1).has_value());
  EXPECT_TRUE(t.forward().at(0).empty());  // the key stays with an empty list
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
  EXPECT_EQ(t.backward().at(0), (Adj{{1, 1}}));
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

}  // namespace rel_table_test
}  // namespace tolv
