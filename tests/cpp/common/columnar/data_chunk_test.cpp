/*
 * Checks the path from values to Arrow arrays to DataChunk cells. Arrays come either from
 * values_to_arrow or from a ValueVector that is filled row by row and turned into a column by
 * to_arrow. A chunk pairs each array with a physical type, and get_value uses both: the array
 * tells which kind a cell has, and the physical type limits which arrays the column may read.
 * Cells that are null, or whose array does not suit the column type, come back as no value, while
 * positions outside the data throw.
 */
#include "core/common/columnar/data_chunk.h"

#include <limits>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"

namespace tolv {
namespace data_chunk_test {

using P = PhysicalType;

// One example of every kind but Null.
std::vector<Value> one_of_each_kind() {
  // Many entries sit at an edge of their kind: 86399999999 is the last microsecond of a day, date
  // -719162 is 0001-01-01, and the map holds the key "a" twice, so a conversion that merged equal
  // keys would fail.
  return {
      Value::boolean(true),
      Value::int64(std::numeric_limits<int64_t>::min()),
      Value::int32(-7),
      Value::int16(-300),
      Value::int8(-8),
      Value::uint64(std::numeric_limits<uint64_t>::max()),
      Value::uint32(4000000000u),
      Value::uint16(65535),
      Value::uint8(255),
      Value::int128(kInt128Min),
      Value::float64(-0.0),
      Value::float32(1.5f),
      Value::string("tëxt"),
      Value::blob({0, 255, 10}),
      Value::date(-719162),
      Value::timestamp(1700000000000000),
      Value::timestamp_tz(-5),
      Value::timestamp_ns(std::numeric_limits<int64_t>::max()),
      Value::timestamp_ms(12),
      Value::timestamp_sec(13),
      Value::interval(-1, 40, -9000000000),
      Value::internal_id(std::numeric_limits<uint64_t>::max(), 17),
      Value::uint128(kUInt128Max),
      Value::json(JsonValue::object({{"k", JsonValue::array({JsonValue::float64(0.5), JsonValue::null(),
                                                             JsonValue::uint(18446744073709551615ull),
                                                             JsonValue::string("q\"")})}})),
      Value::dtime(86399999999),
      Value::union_value("num", Value::int64(1)),
      Value::list({Value::int64(1), Value(), Value::int64(3)}),
      Value::map({{Value::string("a"), Value::int64(1)}, {Value::string("a"), Value::int64(2)}}),
      Value::struct_value({{"x", Value::date(5)}, {"y", Value::list({Value::string("s")})}}),
  };
}

// value -> chunk column -> get_value gives the same value for every kind,
// with null cells around it.
TEST(DataChunk, EveryKindRoundTripsThroughGetValue) {
  for (const Value& v : one_of_each_kind()) {
    SCOPED_TRACE(v.to_debug_string());
    // The same value at rows 1 and 3, each after a null, shows that reading a later row still
    // finds its own data once nulls and an earlier value lie before it.
    std::vector<Value> column = {Value(), v, Value(), v};
    auto array = values_to_arrow(column);
    ASSERT_TRUE(array->ValidateFull().ok()) << array->type()->ToString();
    // The Arrow type alone has to identify the kind, because the physical type is too coarse:
    // InternalID maps to Int64 and Blob maps to String.
    EXPECT_EQ(kind_of_arrow_type(*array->type()), v.kind()) << array->type()->ToString();
    DataChunk chunk({array}, {physical_type_of_kind(v.kind())});
    ASSERT_EQ(chunk.num_rows(), 4u);
    EXPECT_FALSE(chunk.get_value(0, 0).has_value());
    EXPECT_EQ(chunk.get_value(0, 1), v);
    EXPECT_FALSE(chunk.get_value(0, 2).has_value());
    EXPECT_EQ(chunk.get_value(0, 3), v);
    // Columns typed by the kind table of the scan and write operators
    // (Interval -> Interval, InternalID -> Struct) read the same.
    if (v.kind() == ValueKind::Interval || v.kind() == ValueKind::InternalID) {
      DataChunk other({array}, {v.kind() == ValueKind::Interval ? P::Interval : P::Struct});
      EXPECT_EQ(other.get_value(0, 1), v);
    }
  }
}

// An empty column list gives zero rows, and a chunk starts with no field names and no selection.
// Setting them on a copy must leave the source chunk as it was, although both share the column
// arrays.
TEST(DataChunk, NewTakesTheLengthOfTheFirstColumn) {
  DataChunk empty({}, {});
  EXPECT_EQ(empty.num_rows(), 0u);
  EXPECT_EQ(empty.num_columns(), 0u);
  std::vector<Value> five(5, Value::int64(1));
  DataChunk chunk({values_to_arrow(five)}, {P::Int64});
  EXPECT_EQ(chunk.num_rows(), 5u);
  EXPECT_TRUE(chunk.field_names().empty());
  EXPECT_FALSE(chunk.selection().has_value());

  DataChunk copy = chunk;
  copy.set_field_names({"n"});
  copy.set_selection(Selection{{0, 2}, 2});
  EXPECT_EQ(copy.column(0).get(), chunk.column(0).get());  // shared, not copied
  EXPECT_EQ(copy.find_field("n"), 0u);
  EXPECT_FALSE(copy.find_field("m"));
  // The columns are identical here, so the names and the selection have to take part in equality.
  EXPECT_FALSE(copy == chunk);
}

// The same float64 array is put under Int64 and under Double, and the same uint64 array under
// UInt64 and under Int32. Only the suitable column type yields a value; the other reads as no
// value instead of converting or throwing.
TEST(DataChunk, ColumnTypeDecidesWhichArraysItReads) {
  std::vector<Value> doubles = {Value::float64(1.5)};
  std::vector<Value> texts = {Value::string("a"), Value()};
  std::vector<Value> uints = {Value::uint64(3)};
  DataChunk chunk({values_to_arrow(doubles), values_to_arrow(doubles), values_to_arrow(texts),
                   values_to_arrow(uints), values_to_arrow(uints)},
                  {P::Int64, P::Double, P::String, P::UInt64, P::Int32});
  EXPECT_FALSE(chunk.get_value(0, 0).has_value());  // Int64 column over float64
  EXPECT_EQ(chunk.get_value(1, 0), Value::float64(1.5));
  EXPECT_EQ(chunk.get_value(2, 0), Value::string("a"));
  // The first column has one row and this one has two, so row 1 lies beyond num_rows() yet is
  // still readable. The row bound is that of the column's own array.
  EXPECT_FALSE(chunk.get_value(2, 1).has_value());
  EXPECT_EQ(chunk.get_value(3, 0), Value::uint64(3));
  EXPECT_FALSE(chunk.get_value(4, 0).has_value());
  // Column 5 is one past the last of five columns, and row 1 is one past the end of the one-row
  // column 0. The second call throws even though the column's type does not match its array.
  EXPECT_THROW(chunk.get_value(5, 0), std::out_of_range);
  EXPECT_THROW(chunk.get_value(0, 1), std::out_of_range);
}

// The null is inside the list, not in place of it: the cell has a value, and that value keeps both
// elements.
TEST(DataChunk, ListColumnReadsNullElementsAsNull) {
  std::vector<Value> lists = {Value::list({Value::int64(1), Value()})};
  DataChunk chunk({values_to_arrow(lists)}, {P::List});
  EXPECT_EQ(chunk.get_value(0, 0), Value::list({Value::int64(1), Value()}));
}

// One vector to fill and the array expected from it. The physical type is what the vector is
// created with, and arrow_type follows the kind of the stored values, which may be narrower or
// more specific.
struct VectorCase {
  P type;
  std::vector<Value> values;  // stored at rows 0.. (Null stores a null)
  std::shared_ptr<arrow::DataType> arrow_type;
};

// A filled vector becomes a column of the Arrow type of what it holds, and
// the chunk reads every stored value back as its own kind.
TEST(ValueVectorToArrow, ColumnsKeepTheKindTheyHold) {
  // The later rows store a kind that differs from the vector type. For instance, Int32 -5 in a
  // UInt32 vector occupies the slot as 4294967291, but the column is int32 and the cell reads -5
  // again. Likewise an Int16 in an Int64 vector gives an int16 column, and a date gives date32.
  const std::vector<VectorCase> cases = {
      {P::Bool, {Value::boolean(true), Value(), Value::boolean(false)}, arrow::boolean()},
      {P::Int64, {Value::int64(-1), Value(), Value::int64(2)}, arrow::int64()},
      {P::Int32, {Value::int32(5), Value()}, arrow::int32()},
      {P::Int16, {Value::int16(-2), Value(), Value::int16(300)}, arrow::int16()},
      {P::Int8, {Value::int8(-2)}, arrow::int8()},
      {P::UInt32, {Value::uint32(4000000000u)}, arrow::uint32()},
      {P::UInt16, {Value(), Value::uint16(65535)}, arrow::uint16()},
      {P::UInt8, {Value::uint8(255)}, arrow::uint8()},
      {P::UInt64, {Value::uint64(std::numeric_limits<uint64_t>::max())}, arrow::uint64()},
      {P::Double, {Value::float64(0.25), Value()}, arrow::float64()},
      {P::Float, {Value::float32(0.5f)}, arrow::float32()},
      {P::String, {Value::string("a"), Value(), Value::string(std::string(255, 'z'))}, arrow::utf8()},
      {P::Int64, {Value::date(-3), Value(), Value::date(19723)}, arrow::date32()},
      {P::Int64, {Value::timestamp(5), Value()}, arrow::timestamp(arrow::TimeUnit::MICRO)},
      {P::Int64, {Value::timestamp_tz(5)}, arrow::timestamp(arrow::TimeUnit::MICRO, "UTC")},
      {P::Int64, {Value::timestamp_ns(5)}, arrow::timestamp(arrow::TimeUnit::NANO)},
      {P::Int64, {Value::timestamp_ms(5)}, arrow::timestamp(arrow::TimeUnit::MILLI)},
      {P::Int64, {Value::timestamp_sec(5)}, arrow::timestamp(arrow::TimeUnit::SECOND)},
      {P::Int64, {Value::dtime(5)}, arrow::time64(arrow::TimeUnit::MICRO)},
      {P::Int64, {Value::int16(-5), Value()}, arrow::int16()},
      {P::Int64, {Value::uint32(4000000000u)}, arrow::uint32()},
      {P::Int64, {Value::uint64(std::numeric_limits<uint64_t>::max())}, arrow::uint64()},
      {P::Int32, {Value::int8(-5)}, arrow::int8()},
      {P::UInt32, {Value::int32(-5)}, arrow::int32()},
      {P::UInt8, {Value::int8(-5)}, arrow::int8()},
      {P::Double, {Value::float32(0.1f)}, arrow::float32()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(physical_type_name(c.type)) + " holding " + c.values.front().to_debug_string());
    ValueVector vector(c.type, c.values.size());
    for (size_t row = 0; row < c.values.size(); ++row) ASSERT_TRUE(vector.set_value(row, c.values[row]));
    ArrowColumn column = vector.to_arrow();
    // The column still reports the physical type of the vector even when its array is narrower, so
    // the chunk must accept, for example, an int16 array under Int64.
    EXPECT_EQ(column.type, c.type);
    // This must stop the test on a mismatch, since the cell checks below would only repeat the
    // same failure for each row.
    ASSERT_TRUE(column.array->type()->Equals(*c.arrow_type)) << column.array->type()->ToString();
    ASSERT_TRUE(column.array->ValidateFull().ok());
    DataChunk chunk({column});
    ASSERT_EQ(chunk.num_rows(), c.values.size());
    for (size_t row = 0; row < c.values.size(); ++row) {
      if (c.values[row].is_null()) {
        EXPECT_FALSE(chunk.get_value(0, row).has_value());
      } else {
        EXPECT_EQ(chunk.get_value(0, row), c.values[row]);
      }
    }
  }
}

// Without one common kind, or when the common kind cannot hold an entry, to_arrow falls back to
// the vector's own type and the cells read as that type. Date 2 beside Int32 -4 therefore gives
// the Int64 values 2 and -4.
TEST(ValueVectorToArrow, MixedKindsKeepTheVectorType) {
  ValueVector vector(P::Int64, 3);
  ASSERT_TRUE(vector.set_value(0, Value::date(2)));
  ASSERT_TRUE(vector.set_value(1, Value::int32(-4)));
  ArrowColumn column = vector.to_arrow();
  ASSERT_EQ(column.array->type_id(), arrow::Type::INT64);
  // The length follows the highest row written, not the capacity of 3.
  EXPECT_EQ(column.array->length(), 2);
  DataChunk chunk({column});
  EXPECT_EQ(chunk.get_value(0, 0), Value::int64(2));
  EXPECT_EQ(chunk.get_value(0, 1), Value::int64(-4));

  // A DTime beyond one day cannot be a time64 entry: the column stays Int64.
  ValueVector times(P::Int64, 2);
  ASSERT_TRUE(times.set_value(0, Value::dtime(1)));
  // 86400000000 microseconds is exactly 24 hours, one past the last time of day that time64 can
  // hold. This single entry also turns the valid first row into an Int64.
  ASSERT_TRUE(times.set_value(1, Value::dtime(86400000000)));
  ArrowColumn time_column = times.to_arrow();
  ASSERT_EQ(time_column.array->type_id(), arrow::Type::INT64);
  EXPECT_EQ(DataChunk({time_column}).get_value(0, 1), Value::int64(86400000000));

  // Int64 stored in an Int32 vector wrapped; it stays Int32.
  ValueVector wrapped(P::Int32, 1);
  // 4294967297 is 2^32 + 1, so the low 32 bits leave 1.
  ASSERT_TRUE(wrapped.set_value(0, Value::int64(4294967297)));
  EXPECT_EQ(DataChunk({wrapped.to_arrow()}).get_value(0, 0), Value::int32(1));
}

TEST(ValueVectorToArrow, NullOnlyAndNestedVectors) {
  struct Case {
    P type;
    arrow::Type::type id;
    int64_t nulls;  // Any, Interval and Blob columns hold nulls only
  };
  for (Case c : {Case{P::Any, arrow::Type::INT64, 2}, Case{P::Interval, arrow::Type::INTERVAL_MONTH_DAY_NANO, 2},
                 Case{P::Blob, arrow::Type::BINARY, 2}, Case{P::Int128, arrow::Type::EXTENSION, 1}}) {
    ValueVector vector(c.type, 2);
    // Only row 1 is written, which raises the size to 2 and leaves row 0 untouched but inside the
    // column. Any, Interval and Blob turn that row into a null as well, giving 2 nulls; Int128
    // keeps it valid, giving 1.
    ASSERT_TRUE(vector.set_value(1, Value::null()));
    ArrowColumn column = vector.to_arrow();
    EXPECT_EQ(column.array->type_id(), c.id) << physical_type_name(c.type);
    EXPECT_EQ(column.array->length(), 2);
    EXPECT_EQ(column.array->null_count(), c.nulls) << physical_type_name(c.type);
  }
  // Struct and List vectors hold nulls only; raw writes make valid rows that
  // read back as empty values.
  ValueVector lists(P::List, 2);
  // The raw write marks row 0 as valid without storing any list elements, so it reads as an empty
  // list, while row 1 stays null.
  lists.set_i64(0, 0);
  ASSERT_TRUE(lists.set_value(1, Value::null()));
  DataChunk chunk({lists.to_arrow()});
  EXPECT_EQ(chunk.get_value(0, 0), Value::list({}));
  EXPECT_FALSE(chunk.get_value(0, 1).has_value());
}

// 0xE0 must be followed by a byte from 0xA0 to 0xBF, so 0x80 does not continue it and each of the
// two bytes becomes its own U+FFFD (EF BF BD). The replacement has to happen before the array is
// built, because ValidateFull rejects string data that is not UTF-8.
TEST(ValueVectorToArrow, StringSlotsWithInvalidUtf8AreReplaced) {
  ValueVector vector(P::String, 1);
  ASSERT_TRUE(vector.set_value(0, Value::string(std::string("\xe0\x80", 2))));
  auto column = vector.to_arrow();
  ASSERT_TRUE(column.array->ValidateFull().ok());
  EXPECT_EQ(DataChunk({column}).get_value(0, 0), Value::string("\xEF\xBF\xBD\xEF\xBF\xBD"));
}

}  // namespace data_chunk_test
}  // namespace tolv
