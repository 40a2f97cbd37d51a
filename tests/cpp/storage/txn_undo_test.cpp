/*
 * Checks that apply_undo_log takes changes to node and relationship tables back. Each test writes
 * undo entries into state_ by hand, changes the tables in registry_ directly, replays the log
 * through undo() and reads the tables again. Because recording is separate from changing, an entry
 * can hold a value the table never had, or name a row or table that does not exist. Entries are
 * replayed newest first, and several expectations rest on that order.
 */
#include "core/storage/undo_log.h"

#include <gtest/gtest.h>

#include "core/storage/column/value_encoding.h"
#include "tests/cpp/storage/table/adjacency_test_support.h"

namespace tolv {
namespace txn_undo_test {

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    person_ = registry_.create_node_table(
        "Person", {StorageColumn{"id", true, 0, static_cast<uint8_t>(LogicalType::Int64)},
                   StorageColumn{"name", false, 0, static_cast<uint8_t>(LogicalType::String)}});
    knows_ = registry_.create_rel_table("Knows", person_, person_,
                                        {StorageColumn{"since", false, 0, static_cast<uint8_t>(LogicalType::Int64)}});
    // Rows 0 and 1 hold keys 1 and 2, and edge 0 runs from row 0 to row 1, so the next row lands
    // at index 2 and the next edge at index 1.
    auto t = registry_.node_table_mut(person_);
    ASSERT_TRUE((*t)->insert_row({Value::int64(1), Value::string("a")}, false, 0));
    ASSERT_TRUE((*t)->insert_row({Value::int64(2), Value::string("b")}, false, 0));
    auto r = registry_.rel_table_mut(knows_);
    ASSERT_TRUE((*r)->insert_edge(0, 1, {Value::int64(2020)}));
  }

  Value cell(uint64_t row, size_t column) {
    auto t = registry_.node_table(person_);
    const std::optional<Value> v = (*t)->value_at(row, column);
    return v ? *v : Value();
  }
  std::expected<void, StorageError> undo() { return apply_undo_log(registry_, state_.undo_log); }

  TableRegistry registry_;
  TransactionState state_;
  uint64_t person_ = 0;
  uint64_t knows_ = 0;
};

TEST_F(UndoTest, InsertedRowIsEmptiedAndItsKeyFreedAgain) {
  {
    auto t = registry_.node_table_mut(person_);
    auto row = (*t)->insert_row({Value::int64(3), Value::string("c")}, true, 1);
    ASSERT_TRUE(row);
    state_.record_insert_undo(person_, *row);
  }
  ASSERT_TRUE(undo());
  EXPECT_EQ(cell(2, 0), Value());
  auto t = registry_.node_table_mut(person_);
  EXPECT_FALSE((*t)->lookup_primary_key(Value::int64(3)));
  // This insert would be refused if undo had emptied the row but left key 3 taken.
  EXPECT_TRUE((*t)->insert_row({Value::int64(3), Value::string("c")}, false, 0));
}

TEST_F(UndoTest, TwoUpdatesOfOnePropertyEndWithTheFirstOldValue) {
  Value first = Value::string("a");
  state_.record_update_undo(person_, 0, 1, encode_row({&first, 1}));
  Value second = Value::string("x");
  // Undo writes "x" first and "a" last. Replayed oldest first, the cell would end as "x", a value
  // that only the log holds.
  state_.record_update_undo(person_, 0, 1, encode_row({&second, 1}));
  {
    auto t = registry_.node_table_mut(person_);
    ASSERT_TRUE((*t)->set_value(0, 1, Value::string("y")));
  }
  ASSERT_TRUE(undo());
  EXPECT_EQ(cell(0, 1), Value::string("a"));
}

TEST_F(UndoTest, DeletedRowComesBackWithItsKey) {
  std::vector<Value> old{Value::int64(2), Value::string("b")};
  state_.record_delete_undo(person_, 1, encode_row(old));
  {
    auto t = registry_.node_table_mut(person_);
    ASSERT_TRUE((*t)->delete_row(1, true, 1));
  }
  ASSERT_TRUE(undo());
  EXPECT_EQ(cell(1, 0), Value::int64(2));
  EXPECT_EQ(cell(1, 1), Value::string("b"));
  auto t = registry_.node_table_mut(person_);
  EXPECT_EQ((*t)->lookup_primary_key(Value::int64(2)), 1u);
  EXPECT_FALSE((*t)->insert_row({Value::int64(2), Value::string("dup")}, false, 0)) << "the key is taken again";
}

TEST_F(UndoTest, FailedNodeUpdateStopsAndLeavesEarlierEntriesUnapplied) {
  Value old = Value::string("a");
  state_.record_update_undo(person_, 0, 1, encode_row({&old, 1}));   // not reached
  state_.record_update_undo(person_, 99, 1, encode_row({&old, 1}));  // fails
  state_.record_insert_undo(12345, 0);                                // no such table: skipped
  {
    auto t = registry_.node_table_mut(person_);
    ASSERT_TRUE((*t)->set_value(0, 1, Value::string("z")));
  }
  // The replay skips the unknown table, fails at row 99 and stops there, so row 0 keeps "z"
  // although its entry holds "a".
  auto done = undo();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().to_string(),
            "undo: Undo failed for table 0 row 99: page: Row index 99 out of range (num_rows=2)");
  EXPECT_EQ(cell(0, 1), Value::string("z"));
}

TEST_F(UndoTest, DeletedEdgeGetsEndpointsAdjacencyAndPropertiesBack) {
  // A deleted edge is logged as source row, target row, then its properties. Property numbers
  // leave the endpoints out: the update entry below names `since` as 0.
  std::vector<Value> old{Value::uint64(0), Value::uint64(1), Value::int64(2020)};
  state_.record_delete_undo(knows_, 0, encode_row(old));
  Value since = Value::int64(2020);
  state_.record_update_undo(knows_, 0, 0, encode_row({&since, 1}));
  {
    auto r = registry_.rel_table_mut(knows_);
    ASSERT_TRUE((*r)->update_edge_property(0, 0, Value::int64(1999)));
    ASSERT_TRUE((*r)->delete_edge(0));
  }
  ASSERT_TRUE(undo());
  auto r = registry_.rel_table(knows_);
  EXPECT_EQ((*r)->edges()[0], (std::pair<uint64_t, uint64_t>{0, 1}));
  // Each pair is the neighbour's row, then the edge index, so edge 0 shows up once from either
  // end.
  EXPECT_EQ(list_of((*r)->forward(), 0), (std::vector<std::pair<uint64_t, uint64_t>>{{1, 0}}));
  EXPECT_EQ(list_of((*r)->backward(), 1), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
  EXPECT_EQ((*r)->edge_properties(0), (std::vector<Value>{Value::int64(2020)}));
}

TEST_F(UndoTest, InsertedEdgeIsDeletedAndEdgesPastTheEndAreSkipped) {
  {
    auto r = registry_.rel_table_mut(knows_);
    ASSERT_TRUE((*r)->insert_edge(1, 0, {Value::int64(1)}));
  }
  state_.record_insert_undo(knows_, 1);
  std::vector<Value> old{Value::uint64(0), Value::uint64(1), Value::int64(5)};
  state_.record_delete_undo(knows_, 7, encode_row(old));
  // The entry for edge 7 comes first and is skipped without an error, so the one for edge 1 is
  // still applied.
  ASSERT_TRUE(undo());
  auto r = registry_.rel_table(knows_);
  EXPECT_EQ((*r)->edges()[1].first, kDeletedEndpoint);
  // The undone edge keeps its slot, marked by its endpoint, so the count stays 2 instead of
  // falling back to 1.
  EXPECT_EQ((*r)->num_edges(), 2u);
  EXPECT_TRUE(list_of((*r)->forward(), 1).empty());
}

}  // namespace txn_undo_test
}  // namespace tolv
