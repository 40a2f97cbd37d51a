// Rel property cells copied from typed chunks must give the very arrays the
// value-by-value builds give: `values_to_column` (an expansion's columns)
// and `build_declared_column` (a scan of the rel table), for every typed
// kind, with nulls, absent entries, edges past the end and edges from two
// chunks; a chunk that went boxed is left to the value builds.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "core/processor/scan/rel_column_gather.h"
#include "core/processor/scan/scan_column.h"
#include "core/processor/value_column.h"
#include "core/storage/table/rel_table.h"

namespace tolv::processor {
namespace rel_column_gather_test {

// One declared type with two different values of its kind. The pairs take in extremes such as
// negative numbers, the largest unsigned values, and empty strings and blobs.
struct KindCase {
  LogicalType type;
  Value a;
  Value b;
};

TEST(RelColumnGather, CopiesTheArraysTheValueBuildsMake) {
  const std::vector<KindCase> cases = {
      {LogicalType::Bool, Value::boolean(true), Value::boolean(false)},
      {LogicalType::Int8, Value::int8(-3), Value::int8(7)},
      {LogicalType::Int16, Value::int16(-300), Value::int16(700)},
      {LogicalType::Int32, Value::int32(-70000), Value::int32(1)},
      {LogicalType::Int64, Value::int64(-(int64_t{1} << 40)), Value::int64(5)},
      {LogicalType::UInt8, Value::uint8(200), Value::uint8(0)},
      {LogicalType::UInt16, Value::uint16(60000), Value::uint16(1)},
      {LogicalType::UInt32, Value::uint32(4000000000u), Value::uint32(1)},
      {LogicalType::UInt64, Value::uint64(~uint64_t{0}), Value::uint64(2)},
      {LogicalType::Double, Value::float64(-0.5), Value::float64(1e300)},
      {LogicalType::Float, Value::float32(2.5f), Value::float32(-1.0f)},
      {LogicalType::Date, Value::date(-1), Value::date(19000)},
      {LogicalType::Timestamp, Value::timestamp(-5), Value::timestamp(1700000000000000)},
      {LogicalType::TimestampSec, Value::timestamp_sec(3), Value::timestamp_sec(-3)},
      {LogicalType::TimestampMs, Value::timestamp_ms(3), Value::timestamp_ms(-3)},
      {LogicalType::TimestampNs, Value::timestamp_ns(3), Value::timestamp_ns(-3)},
      {LogicalType::TimestampTz, Value::timestamp_tz(3), Value::timestamp_tz(-3)},
      {LogicalType::String, Value::string(""), Value::string("a longer text than fits in place")},
      {LogicalType::Blob, Value::blob(Blob{0, 255, 7}), Value::blob(Blob{})},
      {LogicalType::Int128, Value::int128(kInt128Min), Value::int128(kInt128Max)},
      {LogicalType::UInt128, Value::uint128(kUInt128Max), Value::uint128(UInt128{1} << 64)},
      {LogicalType::Interval, Value::interval(-1, 2, -3), Value::interval(12, 0, 86400000000)},
  };
  // Three edges more than one chunk holds, so the column spans two chunks and the gather has to
  // cross between them.
  const uint64_t edges = kRelChunkRows + 3;
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.a.to_debug_string());
    const StorageColumn declared{"p", false, 0, static_cast<uint8_t>(c.type)};
    RelTable table(5, "K", 1, 1, {declared});
    for (uint64_t e = 0; e < edges; ++e) {
      // Every third edge is null; of the rest, even ones hold a and odd ones b. Edges 0 to 5 thus
      // read null, b, a, null, a, b.
      const Value cell = e % 3 == 0 ? Value() : e % 2 == 0 ? c.a : c.b;
      ASSERT_TRUE(table.insert_edge(0, 1, {cell}).has_value());
    }
    const RelColumn& column = table.properties()[0];
    ASSERT_TRUE(column.declared_kind().has_value());
    const ValueKind kind = *column.declared_kind();
    // Both chunks, an edge past the end, a negative one, and one absent.
    const std::vector<int64_t> at = {1, 2, 0, static_cast<int64_t>(kRelChunkRows) + 1, static_cast<int64_t>(edges),
                                     -1, 4, static_cast<int64_t>(kRelChunkRows) - 1};
    // Parallel to the edge list: the 0 belongs to edge 4, which holds a value, so the result is
    // null there only if the mask is obeyed.
    const std::vector<uint8_t> present = {1, 1, 1, 1, 1, 1, 0, 1};
    std::vector<Value> cells;
    for (size_t i = 0; i < at.size(); ++i) {
      // The sign is tested before the cast, which would turn -1 into a huge unsigned index. The
      // edge past the end is read through value() like the others and has to come out null.
      cells.push_back(present[i] != 0 && at[i] >= 0 ? column.value(static_cast<uint64_t>(at[i])) : Value());
    }
    auto gathered = gather_rel_cells(column, kind, at, present);
    ASSERT_TRUE(gathered.has_value());
    // Edges 1 and 2 hold values; edge 0, the one past the end, the negative one and the absent one
    // do not. Of the two edges at the chunk border, one after and one before, exactly one is a
    // multiple of three and so null. That makes three, and it relies on kRelChunkRows not being
    // divisible by three.
    EXPECT_EQ(gathered->valid, 3);
    const Column by_values = values_to_column(cells);
    // The value build works out its type from the cells alone, and the kind has to lead to the
    // same one.
    EXPECT_EQ(physical_type_of_kind(kind), by_values.type);
    EXPECT_TRUE(gathered->array->Equals(*by_values.array)) << gathered->array->ToString() << by_values.array->ToString();
    auto by_declared = build_declared_column(declared, cells);
    ASSERT_TRUE(by_declared.has_value());
    EXPECT_TRUE(gathered->array->Equals(*by_declared->array));
    // Only nulls: still the declared build's array.
    auto nulls = gather_rel_cells(column, kind, std::vector<int64_t>{0, 3}, {});
    // Edges 0 and 3 are both multiples of three, hence stored nulls. No value is left to show the
    // type, so the array must take it from the kind.
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(nulls->valid, 0);
    // Default-constructed values are nulls, one for each of the two edges gathered.
    auto declared_nulls = build_declared_column(declared, std::vector<Value>(2));
    ASSERT_TRUE(declared_nulls.has_value());
    EXPECT_TRUE(nulls->array->Equals(*declared_nulls->array));
  }
}

// The same gather is made before and after one cell changes kind, so only the boxing can account
// for the different outcome.
TEST(RelColumnGather, BoxedChunkIsLeftToTheValueBuilds) {
  RelTable table(5, "K", 1, 1, {StorageColumn{"p", false, 0, static_cast<uint8_t>(LogicalType::Int64)}});
  for (int64_t e = 0; e < 10; ++e) ASSERT_TRUE(table.insert_edge(0, 1, {Value::int64(e)}).has_value());
  const RelColumn& column = table.properties()[0];
  EXPECT_TRUE(gather_rel_cells(column, ValueKind::Int64, std::vector<int64_t>{1, 2}, {}).has_value());
  // Edge 5 is not among the edges gathered. A string in this integer column boxes the whole chunk,
  // so even edges 1 and 2, still integers, can no longer be copied from it.
  ASSERT_TRUE(table.update_edge_property(5, 0, Value::string("x")).has_value());
  EXPECT_FALSE(gather_rel_cells(column, ValueKind::Int64, std::vector<int64_t>{1, 2}, {}).has_value());
}

// An interval whose nanoseconds overflow 64 bits is left to the value
// builds, which decide what it reads as.
TEST(RelColumnGather, IntervalOutOfArrowsRangeIsLeftToTheValueBuilds) {
  RelTable table(5, "K", 1, 1, {StorageColumn{"p", false, 0, static_cast<uint8_t>(LogicalType::Interval)}});
  ASSERT_TRUE(table.insert_edge(0, 1, {Value::interval(0, 1, 0)}).has_value());
  // Storing the interval succeeds, since the table keeps its parts as given; only the conversion
  // to nanoseconds takes the last part beyond 64 bits.
  ASSERT_TRUE(table.insert_edge(0, 1, {Value::interval(0, 0, INT64_MAX)}).has_value());
  const RelColumn& column = table.properties()[0];
  // Edge 0 shares its chunk with the oversized interval and is still gathered: unlike boxing, this
  // limit concerns just the cells asked for.
  EXPECT_TRUE(gather_rel_cells(column, ValueKind::Interval, std::vector<int64_t>{0}, {}).has_value());
  // One cell out of range refuses the whole gather, with no partial column and no null put in its
  // place.
  EXPECT_FALSE(gather_rel_cells(column, ValueKind::Interval, std::vector<int64_t>{0, 1}, {}).has_value());
}

}  // namespace rel_column_gather_test
}  // namespace tolv::processor
