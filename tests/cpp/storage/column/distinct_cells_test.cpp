#include "core/storage/column/distinct_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/common/int128.h"

namespace tolv {
namespace distinct_cells_test {

// What the counts must be: nulls, and distinct debug texts of the rest.
std::pair<uint64_t, uint64_t> by_debug_text(const std::vector<const ColumnChunk*>& chunks) {
  std::unordered_set<std::string> texts;
  uint64_t nulls = 0;
  for (const ColumnChunk* chunk : chunks) {
    for (size_t i = 0; i < chunk->size(); ++i) {
      const Value v = chunk->value(i);
      if (v.is_null()) {
        ++nulls;
      } else {
        texts.insert(v.to_debug_string());
      }
    }
  }
  return {nulls, texts.size()};
}

std::pair<uint64_t, uint64_t> counted(const std::vector<const ColumnChunk*>& chunks) {
  DistinctCells cells;
  for (const ColumnChunk* chunk : chunks) cells.add_chunk(*chunk);
  return {cells.null_count(), cells.distinct_count()};
}

ColumnChunk chunk_of(std::optional<ValueKind> kind, const std::vector<Value>& values) {
  ColumnChunk chunk(kind);
  for (const Value& v : values) chunk.append(v);
  return chunk;
}

Value list_of(std::vector<Value> items) { return Value::list(std::move(items)); }

// Values whose bytes differ while their debug texts agree (every NaN, a
// string that is not valid UTF-8 and its lossy form), and values whose
// texts differ while they compare alike (-0.0 and 0.0), counted from a
// typed chunk, a boxed chunk, and a column of one of each (a typed chunk
// beside one that went boxed) the same as by their debug texts.
TEST(DistinctCells, CountsAsTheDebugTextsDo) {
  const double nan = std::nan("");
  const double payload_nan = std::nan("7");
  const float fnan = std::nanf("");
  struct Case {
    ValueKind kind;
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {ValueKind::Int64, {Value::int64(5), Value(), Value::int64(5), Value::int64(-5), Value::int64(0)}},
      {ValueKind::Int32, {Value::int32(-1), Value::int32(-1), Value(), Value(), Value::int32(7)}},
      {ValueKind::Int8, {Value::int8(-128), Value::int8(127), Value::int8(-128)}},
      {ValueKind::UInt16, {Value::uint16(65535), Value::uint16(1), Value::uint16(1)}},
      {ValueKind::Double,
       {Value::float64(nan), Value::float64(-nan), Value::float64(payload_nan), Value::float64(-0.0),
        Value::float64(0.0), Value(), Value::float64(2.5), Value::float64(2.5)}},
      {ValueKind::Float, {Value::float32(fnan), Value::float32(-fnan), Value::float32(-0.0f), Value::float32(0.0f)}},
      {ValueKind::Bool, {Value::boolean(true), Value(), Value::boolean(false), Value::boolean(true)}},
      {ValueKind::Date, {Value::date(-1), Value::date(19000), Value::date(-1)}},
      {ValueKind::Timestamp, {Value::timestamp(1), Value::timestamp(1), Value::timestamp(-5)}},
      {ValueKind::TimestampNs, {Value::timestamp_ns(9), Value::timestamp_ns(8)}},
      {ValueKind::Int128, {Value::int128(kInt128Min), Value::int128(kInt128Max), Value::int128(kInt128Min)}},
      {ValueKind::Interval,
       {Value::interval(1, 2, 3), Value::interval(1, 2, 3), Value::interval(0, 0, 0), Value::interval(-1, 2, 3)}},
      {ValueKind::String,
       {Value::string("a"), Value::string("\xff"), Value::string("\xfe"), Value::string("\xef\xbf\xbd"),
        Value::string("a\xe0\x80z"), Value::string("a\xef\xbf\xbd\xef\xbf\xbdz"), Value(), Value::string(""),
        Value::string(""), Value::string("a")}},
      {ValueKind::Blob, {Value::blob({0xff}), Value::blob({0xfe}), Value::blob({}), Value::blob({0xff}), Value()}},
      {ValueKind::List,
       {list_of({Value::float64(nan)}), list_of({Value::float64(-nan)}), list_of({}), Value(), list_of({})}},
      {ValueKind::List, {list_of({Value::string("\xff")}), list_of({Value::string("\xef\xbf\xbd")})}},
      {ValueKind::Struct,
       {Value::struct_value({{"a", Value::int64(1)}, {"b", Value::string("x")}}),
        Value::struct_value({{"a", Value()}, {"b", Value::string("x")}}), Value(),
        Value::struct_value({{"a", Value::int64(1)}, {"b", Value::string("x")}})}},
      {ValueKind::Map,
       {Value::map({{Value::string("k"), Value::float64(nan)}}), Value::map({{Value::string("k"), Value::float64(-nan)}}),
        Value::map({})}},
      {ValueKind::Union,
       {Value::union_value("i", Value::int64(1)), Value::union_value("s", Value::string("1")),
        Value::union_value("i", Value::int64(1)), Value()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(value_kind_name(c.kind));
    const ColumnChunk typed = chunk_of(c.kind, c.values);
    ASSERT_TRUE(typed.typed());
    const ColumnChunk boxed = chunk_of(std::nullopt, c.values);
    EXPECT_EQ(counted({&typed}), by_debug_text({&typed}));
    EXPECT_EQ(counted({&boxed}), by_debug_text({&boxed}));
    // The same values once typed and once boxed: each counted once.
    EXPECT_EQ(counted({&typed, &boxed}), by_debug_text({&typed, &boxed}));
    EXPECT_EQ(counted({&typed, &boxed}).second, counted({&typed}).second);
  }
}

// A chunk that went boxed holds values of several kinds: 5 as Int64 and as
// Int32 are two values, the Int64 one the same as the typed chunk's; kinds
// without typed keys (JSON, internal ids, DTime) count by their texts.
TEST(DistinctCells, BoxedCellsOfOtherKindsCountApart) {
  const ColumnChunk typed = chunk_of(ValueKind::Int64, {Value::int64(5), Value::int64(6), Value()});
  ColumnChunk went_boxed = chunk_of(ValueKind::Int64, {Value::int64(5)});
  for (const Value& v : {Value::int32(5), Value::string("5"), Value::dtime(5), Value::dtime(5),
                         Value::internal_id(1, 5), Value::float64(5.0), Value::uint64(5), Value()}) {
    went_boxed.append(v);
  }
  ASSERT_FALSE(went_boxed.typed());
  EXPECT_EQ(counted({&typed, &went_boxed}), by_debug_text({&typed, &went_boxed}));
  EXPECT_EQ(counted({&typed, &went_boxed}), std::make_pair(uint64_t{2}, uint64_t{8}));
}

}  // namespace distinct_cells_test
}  // namespace tolv
