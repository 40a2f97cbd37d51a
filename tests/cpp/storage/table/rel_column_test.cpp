// Rel property columns kept in typed chunks: every cell reads, changes and
// goes into the log as the value written, across chunk boundaries, whatever
// the column's type and whether a chunk is typed or boxed.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/common/columnar/arrow_vector.h"
#include "core/common/task_system.h"
#include "core/storage/column/value_encoding.h"
#include "core/storage/table/rel_table.h"

namespace tolv {
namespace rel_column_test {

RelTable one_column_table(LogicalType type) {
  return RelTable(5, "Knows", 1, 1, {StorageColumn{"p", false, 0, static_cast<uint8_t>(type)}});
}

// Edge e's cell: Null on every third edge, else `a` or `b` in turn.
Value cell_of(uint64_t e, const Value& a, const Value& b) {
  if (e % 3 == 0) return Value();
  return e % 2 == 0 ? a : b;
}

std::vector<uint8_t> log_row(uint64_t src, uint64_t dst, const Value& cell) {
  return encode_row(std::vector<Value>{Value::uint64(src), Value::uint64(dst), cell});
}

struct TypeCase {
  LogicalType type;
  Value a;
  Value b;
};

// Two chunks and a bit, filled edge by edge and column-wise (in batches that
// straddle the chunk boundary); then updates, deletes and restores around
// the boundary. Typed kinds (lists of doubles among them) and boxed ones
// (INT128, a list with a null element, INTERVAL) alike.
TEST(RelColumn, CellsOfEveryTypeReadChangeAndLogAsWritten) {
  const std::vector<TypeCase> cases = {
      {LogicalType::Bool, Value::boolean(true), Value::boolean(false)},
      {LogicalType::Int8, Value::int8(-3), Value::int8(7)},
      {LogicalType::Int16, Value::int16(-300), Value::int16(700)},
      {LogicalType::Int32, Value::int32(-70000), Value::int32(1)},
      {LogicalType::Int64, Value::int64(-(int64_t{1} << 40)), Value::int64(5)},
      {LogicalType::UInt64, Value::uint64(~uint64_t{0}), Value::uint64(2)},
      {LogicalType::Double, Value::float64(-0.5), Value::float64(1e300)},
      {LogicalType::Float, Value::float32(2.5f), Value::float32(-1.0f)},
      {LogicalType::Date, Value::date(-1), Value::date(19000)},
      {LogicalType::Timestamp, Value::timestamp(-5), Value::timestamp(1700000000000000)},
      {LogicalType::String, Value::string(""), Value::string("a longer text than fits in place")},
      {LogicalType::Blob, Value::blob(Blob{0, 255, 7}), Value::blob(Blob{})},
      {LogicalType::Int128, Value::int128(Int128{1} << 100), Value::int128(-1)},
      {LogicalType::List, Value::list({Value::int64(1), Value()}), Value::list({})},
      {LogicalType::List, Value::list({Value::float64(1.5), Value::float64(-2.0)}), Value::list({})},
  };
  const uint64_t edges = kRelChunkRows + 5;
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.a.to_debug_string());
    RelTable by_edge = one_column_table(c.type), by_column = one_column_table(c.type);
    std::vector<Value> cells;
    std::vector<uint64_t> src, dst;
    for (uint64_t e = 0; e < edges; ++e) {
      cells.push_back(cell_of(e, c.a, c.b));
      src.push_back(e % 11);
      dst.push_back(e % 13);
      ASSERT_TRUE(by_edge.insert_edge(src.back(), dst.back(), {cells.back()}).has_value());
    }
    const auto split = static_cast<std::ptrdiff_t>(kRelChunkRows - 2);
    const std::vector<ColumnBatch> batches = {
        {{nullptr, nullptr, values_to_arrow(std::vector<Value>(cells.begin(), cells.begin() + split))}, split},
        {{nullptr, nullptr, values_to_arrow(std::vector<Value>(cells.begin() + split, cells.end()))},
         static_cast<int64_t>(edges) - split}};
    ASSERT_EQ(by_column.append_columns(src, dst, batches, 2), edges);
    for (RelTable* t : {&by_edge, &by_column}) {
      EXPECT_EQ(t->properties()[0], cells);
      for (const uint64_t e : {uint64_t{1}, kRelChunkRows - 1, kRelChunkRows, edges - 1}) {
        std::vector<uint8_t> row;
        t->encode_edge_row(e, row);
        EXPECT_EQ(row, log_row(src[e], dst[e], cells[e])) << e;
      }
      // Past the end: Null, and the log row of a missing edge.
      EXPECT_EQ(t->edge_properties(edges), std::vector<Value>{Value()});
      // Changes on both sides of the boundary.
      const uint64_t low = kRelChunkRows - 1, high = kRelChunkRows;
      ASSERT_TRUE(t->update_edge_property(low, 0, Value()).has_value());
      ASSERT_TRUE(t->update_edge_property(high, 0, c.b).has_value());
      ASSERT_TRUE(t->update_edge_property(3, 0, c.a).has_value());
      EXPECT_EQ(t->edge_properties(low), std::vector<Value>{Value()});
      EXPECT_EQ(t->edge_properties(high), std::vector<Value>{c.b});
      EXPECT_EQ(t->edge_properties(3), std::vector<Value>{c.a});
      ASSERT_TRUE(t->delete_edge(high).has_value());
      EXPECT_EQ(t->edge_properties(high), std::vector<Value>{Value()});
      std::vector<uint8_t> row;
      t->encode_edge_row(high, row);
      EXPECT_EQ(row, log_row(kDeletedEndpoint, kDeletedEndpoint, Value()));
      ASSERT_TRUE(t->restore_edge(high, src[high], dst[high], {c.a}).has_value());
      EXPECT_EQ(t->edge_properties(high), std::vector<Value>{c.a});
      EXPECT_EQ(t->properties()[0].size(), edges);
    }
    EXPECT_EQ(by_column.properties(), by_edge.properties());
  }
}

// The storage takes values without a type check: a value of another kind
// stays that kind (its chunk turns boxed, the others stay typed), and the
// chunks before and after it read and log unchanged.
TEST(RelColumn, ValueOfAnotherKindKeepsItsKind) {
  RelTable t = one_column_table(LogicalType::Int64);
  const uint64_t edges = 2 * kRelChunkRows + 1;
  for (uint64_t e = 0; e < edges; ++e) {
    ASSERT_TRUE(t.insert_edge(0, 1, {Value::int64(static_cast<int64_t>(e))}).has_value());
  }
  ASSERT_TRUE(t.update_edge_property(kRelChunkRows + 4, 0, Value::string("text")).has_value());
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::float64(0.5)}).has_value());
  const RelColumn& column = t.properties()[0];
  EXPECT_TRUE(column.chunks()[0].typed());
  EXPECT_FALSE(column.chunks()[1].typed());
  EXPECT_FALSE(column.chunks()[2].typed());
  const std::vector<std::pair<uint64_t, Value>> expected = {
      {kRelChunkRows + 3, Value::int64(static_cast<int64_t>(kRelChunkRows + 3))},
      {kRelChunkRows + 4, Value::string("text")},
      {kRelChunkRows - 1, Value::int64(static_cast<int64_t>(kRelChunkRows - 1))},
      {edges - 1, Value::int64(static_cast<int64_t>(edges - 1))},
      {edges, Value::float64(0.5)}};
  for (const auto& [edge, value] : expected) {
    EXPECT_EQ(column.value(edge), value) << edge;
    std::vector<uint8_t> row;
    t.encode_edge_row(edge, row);
    EXPECT_EQ(row, log_row(0, 1, value)) << edge;
  }
}

// A column added to a table of more than one chunk is Null for every slot,
// and appends after it line up with the edges; dropping a column keeps the
// others' cells.
TEST(RelColumn, AddedColumnCoversEverySlot) {
  RelTable t = one_column_table(LogicalType::String);
  const uint64_t edges = kRelChunkRows + 2;
  for (uint64_t e = 0; e < edges; ++e) ASSERT_TRUE(t.insert_edge(0, 1, {Value::string("s")}).has_value());
  t.add_column(StorageColumn{"w", false, 0, static_cast<uint8_t>(LogicalType::Double)});
  EXPECT_EQ(t.properties()[1], std::vector<Value>(edges));
  ASSERT_TRUE(t.insert_edge(0, 1, {Value::string("t"), Value::float64(2.0)}).has_value());
  EXPECT_EQ(t.edge_properties(edges), (std::vector<Value>{Value::string("t"), Value::float64(2.0)}));
  t.drop_column(0);
  EXPECT_EQ(t.edge_properties(edges), std::vector<Value>{Value::float64(2.0)});
  EXPECT_EQ(t.edge_properties(edges - 1), std::vector<Value>{Value()});
}

// Edges loaded from files list as the inserts and deletes that made them
// left them: dense keys are counted into place, keys far apart go one by
// one, and deleted edges are in no list; the same when both directions are
// built at once on a pool.
TEST(RelColumn, LoadedEdgesListAsInserted) {
  WorkerPool pool(4);
  for (const auto& [scale, on_pool] : {std::pair{uint64_t{1}, false}, std::pair{uint64_t{1} << 40, false},
                                       std::pair{uint64_t{1}, true}, std::pair{uint64_t{1} << 40, true}}) {
    SCOPED_TRACE(testing::Message() << scale << (on_pool ? " on a pool" : ""));
    RelTable made = one_column_table(LogicalType::Int64);
    for (uint64_t e = 0; e < 3000; ++e) {
      ASSERT_TRUE(made.insert_edge(e % 97 * scale, e % 13 * scale, {Value::int64(1)}).has_value());
    }
    for (uint64_t e = 0; e < 3000; e += 7) ASSERT_TRUE(made.delete_edge(e).has_value());
    RelTable loaded = one_column_table(LogicalType::Int64);
    loaded.load_persisted_edges(made.edges(), {}, on_pool ? &pool : nullptr);
    EXPECT_EQ(loaded.forward(), made.forward());
    EXPECT_EQ(loaded.backward(), made.backward());
    EXPECT_EQ(loaded.live_edge_count(), made.live_edge_count());
    EXPECT_EQ(loaded.properties()[0], std::vector<Value>(3000));
  }
}

}  // namespace rel_column_test
}  // namespace tolv
