#include "core/storage/column/column_chunk.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/columnar/array_values.h"
#include "core/common/columnar/arrow_vector.h"
#include "core/storage/column/value_encoding.h"

namespace tolv {
namespace column_chunk_test {

std::string cells(const ColumnChunk& chunk) {
  std::string out;
  for (size_t i = 0; i < chunk.size(); ++i) out += chunk.value(i).to_debug_string() + ";";
  return out;
}

std::string bounds(const ZoneMap& z) {
  return fmt::format("{} {} {}", z.min ? z.min->to_debug_string() : "-", z.max ? z.max->to_debug_string() : "-",
                     z.has_nan);
}

// A typed chunk and a boxed one given the same values hold the same cells
// and the same zone map, whether appended one by one or as a run.
TEST(ColumnChunk, TypedChunksHoldWhatBoxedChunksHold) {
  struct Case {
    ValueKind kind;
    std::vector<Value> values;
  };
  const double nan = std::nan("");
  std::vector<Case> cases = {
      {ValueKind::Int64, {Value::int64(5), Value(), Value::int64(-9), Value::int64(7)}},
      {ValueKind::Int8, {Value::int8(-128), Value::int8(127), Value()}},
      {ValueKind::UInt64, {Value::uint64(~uint64_t{0}), Value::uint64(0)}},
      {ValueKind::Double, {Value::float64(nan), Value::float64(-0.0), Value::float64(0.0), Value(), Value::float64(2.5)}},
      {ValueKind::Float, {Value::float32(1.5f), Value::float32(-3.0f)}},
      {ValueKind::Bool, {Value::boolean(true), Value(), Value::boolean(false)}},
      {ValueKind::Date, {Value::date(-1), Value::date(19000)}},
      {ValueKind::Timestamp, {Value::timestamp(1), Value::timestamp(-5)}},
      {ValueKind::TimestampTz, {Value::timestamp_tz(3), Value()}},
      {ValueKind::TimestampNs, {Value::timestamp_ns(9)}},
      {ValueKind::String, {Value::string("b"), Value(), Value::string(""), Value::string("\xff"), Value::string("a")}},
      {ValueKind::Blob, {Value::blob({1, 2}), Value(), Value::blob({0})}},
      {ValueKind::List,
       {Value::list({}), Value(), Value::list({Value::float64(nan), Value::float64(-0.0)}), Value::list({}),
        Value::list({Value::float64(2.5)})}},
      {ValueKind::List, {Value::list({Value::int32(-4), Value::int32(9)}), Value::list({Value::int32(1)})}},
      {ValueKind::List, {Value::list({Value::uint8(255)}), Value()}},
      {ValueKind::List,
       {Value::list({}), Value(), Value::list({Value::string("b"), Value::string("")}),
        Value::list({Value::string("\xc3\xa9")})}},
      {ValueKind::List, {Value::list({Value::boolean(false), Value::boolean(true)}), Value()}},
      {ValueKind::List, {Value(), Value::list({Value::date(-1)}), Value::list({Value::date(7), Value::date(2)})}},
  };
  for (const Case& c : cases) {
    const ColumnChunk boxed = ColumnChunk::from_values(c.values);
    ColumnChunk one_by_one(c.kind);
    for (const Value& v : c.values) one_by_one.append(v);
    ColumnChunk run(c.kind);
    run.append_values(c.values);
    for (const ColumnChunk* typed : {&one_by_one, &run}) {
      EXPECT_TRUE(typed->typed()) << cells(boxed);
      EXPECT_EQ(cells(*typed), cells(boxed));
      EXPECT_EQ(bounds(typed->zone_map()), bounds(boxed.zone_map())) << cells(boxed);
    }
  }
}

// Cache hints read only the cell's own pair, never past the end of a
// chunk, and change nothing: every index (and some beyond) of typed chunks
// with nulls, empty and long cells, and of a boxed chunk.
TEST(ColumnChunk, PrefetchHintsReadNothingPastTheCellsAndChangeNothing) {
  std::vector<Value> long_items(700, Value::float64(1.25));
  struct Case {
    std::optional<ValueKind> kind;  // none: boxed
    std::vector<Value> values;
  };
  const std::vector<Case> cases = {
      {ValueKind::Int64, {Value::int64(5), Value(), Value::int64(-9)}},
      {ValueKind::String, {Value::string("abc"), Value(), Value::string(""), Value::string(std::string(300, 'x'))}},
      {ValueKind::List,
       {Value::list({}), Value(), Value::list(std::move(long_items)), Value::list({Value::float64(2.5)})}},
      {ValueKind::List, {Value::list({Value::string("b"), Value::string("")}), Value()}},
      {ValueKind::Int64, {}},
      {std::nullopt, {Value::int64(1), Value::string("boxed")}},
  };
  for (const Case& c : cases) {
    const ColumnChunk chunk = ColumnChunk::from_values(c.values, c.kind);
    EXPECT_EQ(chunk.typed(), c.kind.has_value());
    const std::string before = cells(chunk);
    for (size_t i = 0; i < chunk.size() + 3; ++i) {
      chunk.prefetch_cell(i);
      for (size_t max_bytes : {size_t{0}, size_t{1}, size_t{64}, size_t{1} << 20}) chunk.prefetch_cell_bytes(i, max_bytes);
    }
    EXPECT_EQ(cells(chunk), before);
  }
}

TEST(ColumnChunk, AValueOfAnotherKindBoxesTheChunkAndKeepsItsKind) {
  ColumnChunk chunk(ValueKind::Int64);
  chunk.append(Value::int64(1));
  chunk.append(Value());
  ASSERT_TRUE(chunk.set(1, Value::string("x")).has_value());
  EXPECT_FALSE(chunk.typed());
  EXPECT_EQ(cells(chunk), "Int64(1);String(\"x\");");
  EXPECT_EQ(chunk.declared_kind(), ValueKind::Int64);
  ColumnChunk appended(ValueKind::Int32);
  appended.append_values(std::vector<Value>{Value::int32(1), Value::int64(2)});
  EXPECT_FALSE(appended.typed());
  EXPECT_EQ(cells(appended), "Int32(1);Int64(2);");
}

ValueList doubles(std::initializer_list<double> numbers) {
  ValueList out;
  for (double d : numbers) out.push_back(Value::float64(d));
  return out;
}

// A list chunk holds lists of one fixed-width element kind with no null
// element in typed form; any other list boxes it once, keeping every cell.
// Cells encode as their values do, and the held bytes are the elements'.
TEST(ColumnChunk, ListChunksStayTypedOnlyForListsTheyHoldExactly) {
  const Value two = Value::list(doubles({1.5, -2.0}));
  struct Case {
    const char* name;
    Value next;
    bool typed;
  };
  const std::vector<Case> cases = {
      {"same kind", Value::list(doubles({7.0})), true},
      {"empty", Value::list({}), true},
      {"null", Value(), true},
      {"null element", Value::list({Value::float64(1.0), Value()}), false},
      {"other element kind", Value::list({Value::int64(1)}), false},
      {"mixed elements", Value::list({Value::float64(1.0), Value::float32(2.0f)}), false},
      {"nested", Value::list({Value::list(doubles({1.0}))}), false},
      {"texts", Value::list({Value::string("a")}), false},
      {"bools", Value::list({Value::boolean(true)}), false},
      {"not a list", Value::float64(3.0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool by_set : {false, true}) {
      ColumnChunk chunk(ValueKind::List);
      chunk.append(Value::list({}));
      chunk.append(two);
      chunk.append(Value());
      if (by_set) {
        ASSERT_TRUE(chunk.set(2, c.next).has_value());
      } else {
        chunk.append(c.next);
      }
      EXPECT_EQ(chunk.typed(), c.typed);
      std::vector<Value> want = {Value::list({}), two, Value()};
      if (by_set) want[2] = c.next;
      else want.push_back(c.next);
      EXPECT_EQ(cells(chunk), cells(ColumnChunk::from_values(want)));
      for (size_t i = 0; i < want.size(); ++i) {
        std::vector<uint8_t> cell, value;
        chunk.encode_cell(i, cell);
        encode_value(value, want[i]);
        EXPECT_EQ(cell, value) << i;
      }
    }
  }
  ColumnChunk chunk(ValueKind::List);
  chunk.append(Value::list({}));
  EXPECT_EQ(chunk.element_kind(), ValueKind::Null);
  for (int i = 0; i < 3; ++i) {
    ValueList v(128, Value::float64(i));
    chunk.append(Value::list(std::move(v)));
  }
  EXPECT_EQ(chunk.element_kind(), ValueKind::Double);
  EXPECT_EQ(chunk.held_bytes(), 3 * 128 * sizeof(double) + 4 * 8 + 1);
  // Overwrites shorter, longer and null keep every other cell.
  ASSERT_TRUE(chunk.set(1, Value::list(doubles({5.0}))).has_value());
  ASSERT_TRUE(chunk.set(2, Value::list(doubles({1.0, 2.0, 3.0, 4.0}))).has_value());
  ASSERT_TRUE(chunk.set(0, Value()).has_value());
  EXPECT_TRUE(chunk.typed());
  EXPECT_EQ(chunk.value(1), Value::list(doubles({5.0})));
  EXPECT_EQ(chunk.value(2), Value::list(doubles({1.0, 2.0, 3.0, 4.0})));
  EXPECT_EQ(chunk.value(3), Value::list(ValueList(128, Value::float64(2))));
  EXPECT_TRUE(chunk.is_null(0));
}

TEST(ColumnChunk, ListArraysOfTheElementTypeAreCopiedOthersRefused) {
  const std::vector<Value> lists = {Value::list(doubles({1.0, 2.0})), Value(), Value::list({}),
                                    Value::list(doubles({3.5}))};
  const auto array = values_to_arrow(lists);
  ColumnChunk chunk(ValueKind::List);
  ASSERT_TRUE(chunk.append_array(*array, 1, 3));
  ASSERT_TRUE(chunk.append_array(*array->Slice(3), 0, 1));
  ASSERT_TRUE(chunk.typed());
  EXPECT_EQ(cells(chunk), "Null;List([]);List([Double(3.5)]);List([Double(3.5)]);");
  EXPECT_EQ(bounds(chunk.zone_map()), "List([]) List([]) false");
  // Lent as the array the values build.
  ColumnChunk whole(ValueKind::List);
  ASSERT_TRUE(whole.append_array(*array, 0, 4));
  const auto lent = whole.lend_array();
  ASSERT_NE(lent, nullptr);
  EXPECT_TRUE(lent->Equals(*array)) << lent->ToString();
  std::vector<double> numbers;
  EXPECT_TRUE(whole.list_doubles(0, numbers));
  EXPECT_EQ(numbers, (std::vector<double>{1.0, 2.0}));
  EXPECT_FALSE(whole.list_doubles(1, numbers));
  // Null elements, another element kind and nested lists are refused whole.
  const std::vector<std::vector<Value>> refused = {
      {Value::list(doubles({1.0})), Value::list({Value::float64(2.0), Value()})},
      {Value::list({Value::int64(1)})},
      {Value::list({Value::list({Value::int64(1)})})},
  };
  for (const auto& values : refused) {
    ColumnChunk doubles_chunk(ValueKind::List);
    doubles_chunk.append(Value::list(doubles({0.5})));
    EXPECT_FALSE(doubles_chunk.append_array(*values_to_arrow(values), 0, static_cast<int64_t>(values.size())))
        << values.front().to_debug_string();
    EXPECT_EQ(doubles_chunk.size(), 1u);
  }
}

Value texts(std::initializer_list<const char*> items) {
  ValueList out;
  for (const char* t : items) out.push_back(Value::string(t));
  return Value::list(std::move(out));
}

// Every element kind besides numbers that a list chunk keeps typed, each
// with an empty list, a null cell and a shorter list among its cells.
struct ElementCase {
  const char* name;
  ValueKind element;
  std::vector<Value> values;
};

std::vector<ElementCase> element_cases() {
  return {
      {"texts", ValueKind::String,
       {texts({"a", "", "\xc5\xbc\xc3\xb3\xc5\x82w", "\xe6\x97\xa5\xe6\x9c\xac"}), Value(), Value::list({}), texts({""}),
        texts({"x"})}},
      {"blobs", ValueKind::Blob,
       {Value::list({Value::blob({0, 255}), Value::blob({})}), Value(), Value::list({}), Value::list({Value::blob({})}),
        Value::list({Value::blob({7})})}},
      {"bools", ValueKind::Bool,
       {Value::list({Value::boolean(true), Value::boolean(false), Value::boolean(true)}), Value(), Value::list({}),
        Value::list({Value::boolean(false)}), Value::list({Value::boolean(true)})}},
      {"dates", ValueKind::Date,
       {Value::list({Value::date(-1), Value::date(19000)}), Value(), Value::list({}), Value::list({Value::date(0)}),
        Value::list({Value::date(3)})}},
      {"timestamps", ValueKind::Timestamp,
       {Value::list({Value::timestamp(-5), Value::timestamp(1)}), Value(), Value::list({}),
        Value::list({Value::timestamp(0)}), Value::list({Value::timestamp(2)})}},
      {"zoned timestamps", ValueKind::TimestampTz,
       {Value::list({Value::timestamp_tz(3), Value::timestamp_tz(4)}), Value(), Value::list({}),
        Value::list({Value::timestamp_tz(0)}), Value::list({Value::timestamp_tz(5)})}},
      {"ns timestamps", ValueKind::TimestampNs,
       {Value::list({Value::timestamp_ns(9), Value::timestamp_ns(8)}), Value(), Value::list({}),
        Value::list({Value::timestamp_ns(1)}), Value::list({Value::timestamp_ns(2)})}},
      {"ms timestamps", ValueKind::TimestampMs,
       {Value::list({Value::timestamp_ms(9), Value::timestamp_ms(8)}), Value(), Value::list({}),
        Value::list({Value::timestamp_ms(1)}), Value::list({Value::timestamp_ms(2)})}},
      {"s timestamps", ValueKind::TimestampSec,
       {Value::list({Value::timestamp_sec(9), Value::timestamp_sec(8)}), Value(), Value::list({}),
        Value::list({Value::timestamp_sec(1)}), Value::list({Value::timestamp_sec(2)})}},
  };
}

std::vector<uint8_t> encoded(const Value& v) {
  std::vector<uint8_t> out;
  encode_value(out, v);
  return out;
}

// The chunk lends the array its values build, or nothing when its cells
// are `left_to_scan` (the scan copies them into Arrow's form).
void expect_lent_as(const ColumnChunk& chunk, const arrow::Array& array, bool left_to_scan) {
  const std::shared_ptr<arrow::Array> lent = chunk.lend_array();
  if (left_to_scan) {
    EXPECT_EQ(lent, nullptr);
    return;
  }
  ASSERT_NE(lent, nullptr);
  ASSERT_TRUE(lent->ValidateFull().ok());
  EXPECT_TRUE(lent->type()->Equals(*array.type())) << lent->type()->ToString();
  EXPECT_TRUE(lent->Equals(array)) << lent->ToString();
}

// The chunk's cells against the values: the same cells, each encoding as
// its value does.
void expect_cells(const ColumnChunk& chunk, const std::vector<Value>& want) {
  EXPECT_EQ(cells(chunk), cells(ColumnChunk::from_values(want)));
  ASSERT_EQ(chunk.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    std::vector<uint8_t> cell;
    chunk.encode_cell(i, cell);
    EXPECT_EQ(cell, encoded(want[i])) << i;
  }
}

// Overwrites of a typed chunk's cells, each checked, then a spill and its
// restore: the chunk stays typed and holds `want` with the writes made.
void expect_overwrites_and_spill(ColumnChunk& chunk, std::vector<Value>& want,
                                 const std::vector<std::pair<size_t, Value>>& writes) {
  for (const auto& [index, value] : writes) {
    ASSERT_TRUE(chunk.set(index, value).has_value());
    want[index] = value;
    expect_cells(chunk, want);
  }
  EXPECT_TRUE(chunk.typed());
  std::vector<Value> taken = chunk.take_values();
  EXPECT_EQ(taken, want);
  EXPECT_EQ(chunk.size(), 0u);
  chunk.restore_values(std::move(taken));
  EXPECT_TRUE(chunk.typed());
  expect_cells(chunk, want);
}

// Lists of texts, blobs, booleans, dates and timestamps stay typed through
// every way cells arrive (values, arrays, stored encodings), and every way
// they leave (values, encodings, lent arrays) gives what the boxed chunk of
// the same values gives; overwrites and a spill keep that.
TEST(ColumnChunk, ListsOfEveryElementKindMatchTheBoxedPath) {
  for (const ElementCase& c : element_cases()) {
    SCOPED_TRACE(c.name);
    const ColumnChunk boxed = ColumnChunk::from_values(c.values);
    ASSERT_FALSE(boxed.typed());
    const auto array = values_to_arrow(c.values);
    ColumnChunk by_value = ColumnChunk::from_values(c.values, ValueKind::List);
    ColumnChunk by_array(ValueKind::List);
    ASSERT_TRUE(by_array.append_array(*array, 0, 2));
    ASSERT_TRUE(by_array.append_array(*array->Slice(2), 0, static_cast<int64_t>(c.values.size()) - 2));
    ColumnChunk by_encoding(ValueKind::List);
    for (const Value& v : c.values) ASSERT_TRUE(by_encoding.append_plain(encoded(v))) << v.to_debug_string();
    by_encoding.widen_zone_map_from(0);
    for (const ColumnChunk* chunk : {&by_value, &by_array, &by_encoding}) {
      EXPECT_TRUE(chunk->typed());
      EXPECT_EQ(chunk->element_kind(), c.element);
      expect_cells(*chunk, c.values);
      EXPECT_EQ(bounds(chunk->zone_map()), bounds(boxed.zone_map()));
      // Booleans (bits in Arrow) are left to the scan's copy.
      expect_lent_as(*chunk, *array, c.element == ValueKind::Bool);
    }
    // Overwrites: shorter, longer, a null over a list, a list over a null
    // and over an empty list, then a spill and its reload.
    std::vector<Value> want = c.values;
    ColumnChunk chunk = ColumnChunk::from_values(c.values, ValueKind::List);
    expect_overwrites_and_spill(
        chunk, want,
        {{0, c.values[4]}, {4, c.values[0]}, {1, c.values[3]}, {3, Value()}, {2, c.values[0]}, {0, Value::list({})}});
    if (c.element != ValueKind::Bool) {
      const std::shared_ptr<arrow::Array> lent = chunk.lend_array();
      ASSERT_NE(lent, nullptr);
      EXPECT_TRUE(lent->Equals(*values_to_arrow(want))) << lent->ToString();
    }
  }
}

// 128-bit integers and intervals (16 bytes a cell) stay typed through
// every way cells arrive (values, arrays, stored encodings one by one and as
// a run) and leave (values, encodings, lent arrays) with what the boxed
// chunk of the same values gives, extremes and nulls among them; overwrites
// and a spill keep that, and a value of another kind boxes the chunk
// keeping every cell.
TEST(ColumnChunk, WideFixedKindsMatchTheBoxedPath) {
  struct Case {
    const char* name;
    ValueKind kind;
    std::vector<Value> values;  // five cells
    Value other_kind;
  };
  const std::vector<Case> cases = {
      {"int128", ValueKind::Int128,
       {Value::int128(kInt128Min), Value(), Value::int128(kInt128Max), Value::int128(-1),
        Value::int128(Int128{1} << 100)},
       Value::int64(3)},
      {"uint128", ValueKind::UInt128,
       {Value::uint128(kUInt128Max), Value(), Value::uint128(0), Value::uint128(UInt128{1} << 64),
        Value::uint128(7)},
       Value::int128(7)},
      {"interval", ValueKind::Interval,
       {Value::interval(-1, -2, -3), Value(), Value::interval(std::numeric_limits<int32_t>::min(), 0, 0),
        Value::interval(0, std::numeric_limits<int32_t>::max(), 9223372036854775LL), Value::interval(12, 2, 3)},
       Value::string("1 day")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnChunk boxed = ColumnChunk::from_values(c.values);
    const auto array = values_to_arrow(c.values);
    ColumnChunk by_value = ColumnChunk::from_values(c.values, c.kind);
    ColumnChunk by_array(c.kind);
    ASSERT_TRUE(by_array.append_array(*array, 0, 2));
    ASSERT_TRUE(by_array.append_array(*array->Slice(2), 0, 3));
    ColumnChunk by_encoding(c.kind);
    for (const Value& v : c.values) ASSERT_TRUE(by_encoding.append_plain(encoded(v))) << v.to_debug_string();
    by_encoding.widen_zone_map_from(0);
    // The stored run: encodings back to back, each cell's end after them.
    std::vector<uint8_t> area;
    std::vector<uint8_t> ends;
    for (const Value& v : c.values) {
      encode_value(area, v);
      const auto end = static_cast<uint32_t>(area.size());
      for (int i = 0; i < 4; ++i) ends.push_back(static_cast<uint8_t>(end >> (8 * i)));
    }
    ColumnChunk by_run(c.kind);
    ASSERT_EQ(by_run.append_plain_fixed_run(area, 0, ends.data(), c.values.size()), c.values.size());
    by_run.widen_zone_map_from(0);
    for (const ColumnChunk* chunk : {&by_value, &by_array, &by_encoding, &by_run}) {
      EXPECT_TRUE(chunk->typed());
      expect_cells(*chunk, c.values);
      EXPECT_EQ(bounds(chunk->zone_map()), bounds(boxed.zone_map()));
      // An interval's microseconds are nanoseconds in Arrow: the scan's
      // copy converts them.
      expect_lent_as(*chunk, *array, c.kind == ValueKind::Interval);
    }
    std::vector<Value> want = c.values;
    ColumnChunk chunk = ColumnChunk::from_values(c.values, c.kind);
    expect_overwrites_and_spill(chunk, want, {{0, c.values[4]}, {1, c.values[0]}, {2, Value()}, {4, c.values[2]}});
    ASSERT_TRUE(chunk.set(3, c.other_kind).has_value());
    want[3] = c.other_kind;
    EXPECT_FALSE(chunk.typed());
    expect_cells(chunk, want);
    // An encoding of another kind is left to the caller's decoding.
    ColumnChunk refusing(c.kind);
    EXPECT_FALSE(refusing.append_plain(encoded(c.other_kind)));
    EXPECT_EQ(refusing.size(), 0u);
  }
}

Value row_struct(std::vector<std::pair<std::string, Value>> fields) { return Value::struct_value(std::move(fields)); }

// Structs of scalar fields stay typed through every way cells arrive
// (values, arrays, stored encodings) and leave (values, encodings), with
// null structs, null fields, a field null in every cell and empty texts;
// overwrites, spill and restore keep them typed, and a struct the typed
// form cannot hold exactly boxes the chunk with every cell kept.
TEST(ColumnChunk, StructsOfScalarFieldsMatchTheBoxedPath) {
  struct Case {
    const char* name;
    std::vector<Value> values;  // five cells
  };
  const std::vector<Case> cases = {
      {"text and numbers",
       {row_struct({{"a", Value::int64(1)}, {"b", Value::string("x")}, {"c", Value::boolean(true)}}), Value(),
        row_struct({{"a", Value()}, {"b", Value::string("")}, {"c", Value::boolean(false)}}),
        row_struct({{"a", Value::int64(-5)}, {"b", Value::string("a text longer than fifteen bytes")}, {"c", Value()}}),
        row_struct({{"a", Value()}, {"b", Value()}, {"c", Value()}})}},
      {"a field null in every cell",
       {Value(), row_struct({{"k", Value::int32(7)}, {"n", Value()}}), row_struct({{"k", Value()}, {"n", Value()}}),
        Value(), row_struct({{"k", Value::int32(-7)}, {"n", Value()}})}},
      {"wide and dated fields",
       {row_struct({{"h", Value::int128(kInt128Min)}, {"iv", Value::interval(1, -2, 3)}, {"d", Value::date(-3)},
                    {"t", Value::timestamp_tz(1234567)}, {"u", Value::uint128(kUInt128Max)},
                    {"bl", Value::blob(Blob{0, 255})}, {"f", Value::float64(2.5)}}),
        row_struct({{"h", Value()}, {"iv", Value()}, {"d", Value()}, {"t", Value()}, {"u", Value()},
                    {"bl", Value::blob(Blob{})}, {"f", Value()}}),
        Value(),
        row_struct({{"h", Value::int128(-1)}, {"iv", Value::interval(0, 0, -9)}, {"d", Value::date(19000)},
                    {"t", Value()}, {"u", Value::uint128(0)}, {"bl", Value()}, {"f", Value::float64(-0.0)}}),
        row_struct({{"h", Value::int128(kInt128Max)}, {"iv", Value()}, {"d", Value::date(0)},
                    {"t", Value::timestamp_tz(-1)}, {"u", Value()}, {"bl", Value::blob(Blob{1})},
                    {"f", Value()}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnChunk boxed = ColumnChunk::from_values(c.values);
    const auto array = values_to_arrow(c.values);
    ColumnChunk by_value = ColumnChunk::from_values(c.values, ValueKind::Struct);
    ColumnChunk by_array(ValueKind::Struct);
    ASSERT_TRUE(by_array.append_array(*array, 0, 2));
    ASSERT_TRUE(by_array.append_array(*array->Slice(2), 0, 3));
    ColumnChunk by_encoding(ValueKind::Struct);
    for (const Value& v : c.values) ASSERT_TRUE(by_encoding.append_plain(encoded(v))) << v.to_debug_string();
    by_encoding.widen_zone_map_from(0);
    // A stored run is for fixed-width cells only.
    std::vector<uint8_t> area = encoded(c.values[0]);
    const auto end = static_cast<uint32_t>(area.size());
    const uint8_t ends[4] = {static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8), 0, 0};
    ColumnChunk by_run(ValueKind::Struct);
    EXPECT_EQ(by_run.append_plain_fixed_run(area, 0, ends, 1), 0u);
    for (const ColumnChunk* chunk : {&by_value, &by_array, &by_encoding}) {
      EXPECT_TRUE(chunk->typed());
      expect_cells(*chunk, c.values);
      EXPECT_EQ(bounds(chunk->zone_map()), bounds(boxed.zone_map()));
      EXPECT_EQ(chunk->lend_array(), nullptr);
    }
    std::vector<Value> want = c.values;
    ColumnChunk chunk = ColumnChunk::from_values(c.values, ValueKind::Struct);
    expect_overwrites_and_spill(chunk, want,
                                {{0, c.values[4]}, {1, c.values[0]}, {2, Value()}, {4, c.values[3]}, {3, c.values[2]}});
  }
}

// Stored struct cells taken in runs, as a column file's page loads them (a
// run, the cell it stops at alone, the next run), hold what cell-by-cell
// appends hold: the first struct naming the fields, a field's first value
// in mid-run, null structs and fields, texts, and a struct of another shape
// or field kind boxing the chunk.
TEST(ColumnChunk, StoredStructRunsMatchCellByCellAppends) {
  const auto s = [](Value a, Value b, Value c) {
    return row_struct({{"a", std::move(a)}, {"b", std::move(b)}, {"c", std::move(c)}});
  };
  const Value none;
  const std::vector<std::vector<Value>> cases = {
      {none, s(Value::int64(1), Value::string("x"), Value::boolean(true)), s(none, none, none), none,
       s(Value::int64(-2), Value::string(""), Value::boolean(false)),
       s(Value::int64(3), Value::string("a text longer than fifteen bytes"), none)},
      // `b` holds its first value in the fourth cell, `c` never.
      {s(Value::int64(1), none, none), s(none, none, none), none, s(Value::int64(4), Value::string("late"), none),
       s(Value::int64(5), none, none), s(Value::int64(6), Value::string("after"), none)},
      {s(Value::int64(1), Value::string("x"), none), s(Value::int64(2), none, none),
       row_struct({{"a", Value::int64(2)}}), s(Value::int64(3), Value::string("y"), none)},
      {s(Value::int64(1), Value::string("x"), none), none, s(Value::string("t"), Value::string("y"), none),
       s(Value::int64(3), none, Value::boolean(true))},
      {row_struct({{"a", Value::int64(1)}, {"B", Value::string("x")}, {"c", none}}),
       row_struct({{"a", none}, {"B", Value::string("z")}, {"c", none}}),
       s(Value::int64(2), Value::string("y"), none)},
  };
  for (const std::vector<Value>& values : cases) {
    SCOPED_TRACE(values[2].to_debug_string());
    std::vector<uint8_t> area;
    std::vector<uint8_t> ends;
    std::vector<uint32_t> starts;
    for (const Value& v : values) {
      starts.push_back(static_cast<uint32_t>(area.size()));
      encode_value(area, v);
      const auto end = static_cast<uint32_t>(area.size());
      for (int i = 0; i < 4; ++i) ends.push_back(static_cast<uint8_t>(end >> (8 * i)));
    }
    ColumnChunk by_cell(ValueKind::Struct);
    for (const Value& v : values) {
      if (!by_cell.append_plain(encoded(v))) by_cell.append(v);
    }
    ColumnChunk by_run(ValueKind::Struct);
    size_t runs = 0;
    for (size_t i = 0; i < values.size();) {
      const size_t taken = by_run.append_plain_struct_run(area, starts[i], ends.data() + 4 * i, values.size() - i);
      runs += taken > 0 ? 1 : 0;
      i += taken;
      if (i == values.size()) break;
      const auto cell = std::span<const uint8_t>(area).subspan(starts[i], encoded(values[i]).size());
      if (!by_run.append_plain(cell)) by_run.append(values[i]);
      ++i;
    }
    EXPECT_GT(runs, 0u);
    EXPECT_EQ(by_run.typed(), by_cell.typed());
    expect_cells(by_run, values);
    if (!by_cell.typed()) continue;
    EXPECT_EQ(by_run.null_count(), by_cell.null_count());
    ASSERT_EQ(by_run.field_names(), by_cell.field_names());
    for (size_t f = 0; f < by_cell.field_names().size(); ++f) {
      EXPECT_EQ(by_run.field_known(f), by_cell.field_known(f)) << f;
      const ColumnChunk& run_child = by_run.field_chunk(f);
      const ColumnChunk& cell_child = by_cell.field_chunk(f);
      EXPECT_TRUE(run_child.typed());
      EXPECT_EQ(run_child.kind(), cell_child.kind()) << f;
      EXPECT_EQ(run_child.null_count(), cell_child.null_count()) << f;
      EXPECT_EQ(cells(run_child), cells(cell_child)) << f;
      EXPECT_EQ(run_child.held_bytes(), cell_child.held_bytes()) << f;
    }
  }
  // Only struct chunks whose fields are named take runs.
  std::vector<uint8_t> area = encoded(cases[0][1]);
  const auto end = static_cast<uint32_t>(area.size());
  const uint8_t ends[4] = {static_cast<uint8_t>(end), static_cast<uint8_t>(end >> 8), 0, 0};
  ColumnChunk unnamed(ValueKind::Struct);
  EXPECT_EQ(unnamed.append_plain_struct_run(area, 0, ends, 1), 0u);
  ColumnChunk texts(ValueKind::String);
  EXPECT_EQ(texts.append_plain_struct_run(area, 0, ends, 1), 0u);
}

// A struct the typed form cannot hold exactly, arriving after typed cells
// (as a value, an overwrite, a spill's restore, a stored encoding or an
// array), boxes the chunk with every cell kept; an encoding or array it
// cannot take is refused with nothing appended.
TEST(ColumnChunk, StructsTheTypedFormCannotHoldBoxTheChunk) {
  const std::vector<Value> first = {row_struct({{"a", Value::int64(1)}, {"b", Value::string("x")}}), Value(),
                                    row_struct({{"a", Value()}, {"b", Value::string("")}})};
  const std::vector<std::pair<const char*, Value>> others = {
      {"a field of another kind", row_struct({{"a", Value::string("1")}, {"b", Value::string("y")}})},
      {"a nested struct", row_struct({{"a", Value::int64(2)}, {"b", row_struct({{"z", Value::int64(1)}})}})},
      {"a list field", row_struct({{"a", Value::int64(2)}, {"b", Value::list({Value::int64(1)})}})},
      {"a missing field", row_struct({{"a", Value::int64(2)}})},
      {"an extra field", row_struct({{"a", Value::int64(2)}, {"b", Value()}, {"c", Value::int64(3)}})},
      {"fields renamed", row_struct({{"b", Value::int64(2)}, {"a", Value::string("y")}})},
      {"no fields", row_struct({})},
      {"not a struct", Value::int64(4)},
  };
  for (const auto& [name, other] : others) {
    SCOPED_TRACE(name);
    std::vector<Value> want = first;
    want.push_back(other);
    ColumnChunk appended = ColumnChunk::from_values(first, ValueKind::Struct);
    ASSERT_TRUE(appended.typed());
    appended.append(other);
    EXPECT_FALSE(appended.typed());
    expect_cells(appended, want);
    ColumnChunk overwritten = ColumnChunk::from_values(want, ValueKind::Struct);
    EXPECT_FALSE(overwritten.typed());
    ColumnChunk set = ColumnChunk::from_values(first, ValueKind::Struct);
    ASSERT_TRUE(set.set(1, other).has_value());
    EXPECT_FALSE(set.typed());
    expect_cells(set, {first[0], other, first[2]});
    ColumnChunk restored = ColumnChunk::from_values(first, ValueKind::Struct);
    std::vector<Value> taken = restored.take_values();
    taken.push_back(other);
    restored.restore_values(std::move(taken));
    EXPECT_FALSE(restored.typed());
    expect_cells(restored, want);
    ColumnChunk stored = ColumnChunk::from_values(first, ValueKind::Struct);
    if (!other.is_null() && other.kind() == ValueKind::Struct) {
      EXPECT_FALSE(stored.append_plain(encoded(other)));
      EXPECT_EQ(stored.size(), first.size());
      EXPECT_TRUE(stored.typed());
    }
  }
  // Arrays: other field types or names are refused, nothing appended.
  ColumnChunk chunk = ColumnChunk::from_values(first, ValueKind::Struct);
  for (const Value& other : {others[0].second, others[3].second, others[5].second}) {
    const auto array = values_to_arrow(std::vector<Value>{other});
    EXPECT_FALSE(chunk.append_array(*array, 0, 1)) << array->type()->ToString();
    EXPECT_EQ(chunk.size(), first.size());
  }
  // Stored texts that are not UTF-8 are left to the decoder, which mends them.
  std::vector<uint8_t> bad = encoded(row_struct({{"a", Value::int64(1)}, {"b", Value::string("ok")}}));
  bad[bad.size() - 1] = 0xff;
  EXPECT_FALSE(chunk.append_plain(bad));
  EXPECT_TRUE(chunk.typed());
}

Value row_map(std::vector<std::pair<Value, Value>> entries) { return Value::map(std::move(entries)); }

// Maps of scalar keys and values stay typed through every way cells arrive
// (values, arrays, stored encodings) and leave (values, encodings), with
// null maps, empty maps, null values, values null in every cell and no
// entries at all; overwrites with fewer and with more entries, spill and
// restore keep them typed.
TEST(ColumnChunk, MapsOfScalarKeysAndValuesMatchTheBoxedPath) {
  struct Case {
    const char* name;
    std::vector<Value> values;  // five cells
  };
  const Value s = Value::string("a text longer than fifteen bytes");
  const std::vector<Case> cases = {
      {"text keys, integer values",
       {row_map({{Value::string("a"), Value::int64(1)}, {Value::string("b"), Value()}}), Value(), row_map({}),
        row_map({{Value::string(""), Value::int64(-5)}, {s, Value::int64(7)}, {Value::string("a"), Value::int64(0)}}),
        row_map({{Value::string("x"), Value()}})}},
      {"values null in every cell",
       {Value(), row_map({{Value::int32(1), Value()}}), row_map({}), Value(),
        row_map({{Value::int32(2), Value()}, {Value::int32(-3), Value()}})}},
      {"no entries at all", {row_map({}), Value(), row_map({}), row_map({}), Value()}},
      {"wide and dated",
       {row_map({{Value::int128(kInt128Min), Value::interval(1, -2, 3)}, {Value::int128(0), Value()}}),
        row_map({{Value::int128(-1), Value::interval(0, 0, -9)}}), Value(), row_map({}),
        row_map({{Value::int128(kInt128Max), Value()}, {Value::int128(kInt128Min), Value::interval(-1, 0, 0)},
                 {Value::int128(7), Value::interval(0, 5, 0)}})}},
      {"dates to blobs",
       {row_map({{Value::date(-3), Value::blob(Blob{0, 255})}, {Value::date(19000), Value::blob(Blob{})}}), Value(),
        row_map({{Value::date(0), Value()}}), row_map({}),
        row_map({{Value::date(1), Value::blob(Blob{1})}, {Value::date(2), Value()}, {Value::date(3), Value::blob(Blob{9})}})}},
      {"booleans to reals",
       {row_map({{Value::boolean(true), Value::float64(-0.0)}, {Value::boolean(false), Value::float64(2.5)}}),
        row_map({{Value::boolean(false), Value()}}), Value(), row_map({}),
        row_map({{Value::boolean(true), Value::float64(1e300)}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColumnChunk boxed = ColumnChunk::from_values(c.values);
    const auto array = values_to_arrow(c.values);
    ASSERT_EQ(array->type_id(), arrow::Type::MAP) << array->type()->ToString();
    ColumnChunk by_value = ColumnChunk::from_values(c.values, ValueKind::Map);
    ColumnChunk by_array(ValueKind::Map);
    ASSERT_TRUE(by_array.append_array(*array, 0, 2));
    ASSERT_TRUE(by_array.append_array(*array->Slice(2), 0, 3));
    ColumnChunk by_encoding(ValueKind::Map);
    for (const Value& v : c.values) ASSERT_TRUE(by_encoding.append_plain(encoded(v))) << v.to_debug_string();
    by_encoding.widen_zone_map_from(0);
    for (const ColumnChunk* chunk : {&by_value, &by_array, &by_encoding}) {
      EXPECT_TRUE(chunk->typed());
      expect_cells(*chunk, c.values);
      EXPECT_EQ(bounds(chunk->zone_map()), bounds(boxed.zone_map()));
      EXPECT_EQ(chunk->lend_array(), nullptr);
    }
    std::vector<Value> want = c.values;
    ColumnChunk chunk = ColumnChunk::from_values(c.values, ValueKind::Map);
    // Fewer entries, more entries, a null over a map, a map over a null
    // and over an empty map.
    expect_overwrites_and_spill(chunk, want,
                                {{0, c.values[1]}, {1, c.values[4]}, {4, Value()}, {2, c.values[0]}, {3, c.values[4]}});
  }
}

// A map the typed form cannot hold exactly, arriving after typed cells (as
// a value, an overwrite, a spill's restore, a stored encoding or an
// array), boxes the chunk with every cell kept; an encoding or array it
// cannot take is refused with nothing appended.
TEST(ColumnChunk, MapsTheTypedFormCannotHoldBoxTheChunk) {
  const std::vector<Value> first = {row_map({{Value::string("a"), Value::int64(1)}}), Value(), row_map({}),
                                    row_map({{Value::string("b"), Value()}})};
  const std::vector<std::pair<const char*, Value>> others = {
      {"a null key", row_map({{Value(), Value::int64(2)}})},
      {"a key of another kind", row_map({{Value::int64(1), Value::int64(2)}})},
      {"a value of another kind", row_map({{Value::string("c"), Value::string("2")}})},
      {"values of two kinds", row_map({{Value::string("c"), Value::int64(2)}, {Value::string("d"), Value::float64(2)}})},
      {"a list value", row_map({{Value::string("c"), Value::list({Value::int64(1)})}})},
      {"a struct value", row_map({{Value::string("c"), row_struct({{"z", Value::int64(1)}})}})},
      {"a map key", row_map({{row_map({}), Value::int64(1)}})},
      {"not a map", Value::int64(4)},
  };
  for (const auto& [name, other] : others) {
    SCOPED_TRACE(name);
    std::vector<Value> want = first;
    want.push_back(other);
    ColumnChunk appended = ColumnChunk::from_values(first, ValueKind::Map);
    ASSERT_TRUE(appended.typed());
    appended.append(other);
    EXPECT_FALSE(appended.typed());
    expect_cells(appended, want);
    EXPECT_EQ(bounds(appended.zone_map()), bounds(ColumnChunk::from_values(want).zone_map()));
    ColumnChunk set = ColumnChunk::from_values(first, ValueKind::Map);
    ASSERT_TRUE(set.set(1, other).has_value());
    EXPECT_FALSE(set.typed());
    expect_cells(set, {first[0], other, first[2], first[3]});
    ColumnChunk restored = ColumnChunk::from_values(first, ValueKind::Map);
    std::vector<Value> taken = restored.take_values();
    taken.push_back(other);
    restored.restore_values(std::move(taken));
    EXPECT_FALSE(restored.typed());
    expect_cells(restored, want);
    ColumnChunk stored = ColumnChunk::from_values(first, ValueKind::Map);
    EXPECT_FALSE(stored.append_plain(encoded(other)));
    EXPECT_EQ(stored.size(), first.size());
    EXPECT_TRUE(stored.typed());
  }
  // Keys or values of two kinds in the first map a chunk takes.
  EXPECT_FALSE(ColumnChunk::from_values({others[3].second}, ValueKind::Map).typed());
  EXPECT_FALSE(
      ColumnChunk::from_values({row_map({{Value::int64(1), Value()}, {Value::int32(1), Value()}})}, ValueKind::Map)
          .typed());
  // Arrays: another key or value type is refused, nothing appended; values
  // of another type that are all null are taken.
  ColumnChunk chunk = ColumnChunk::from_values(first, ValueKind::Map);
  for (const Value& other : {others[1].second, others[2].second}) {
    const auto array = values_to_arrow(std::vector<Value>{other});
    EXPECT_FALSE(chunk.append_array(*array, 0, 1)) << array->type()->ToString();
    EXPECT_EQ(chunk.size(), first.size());
  }
  const std::vector<Value> text_values = {row_map({{Value::string("q"), Value()}}), row_map({}),
                                          row_map({{Value::string("r"), Value::string("x")}})};
  const auto texts = values_to_arrow(text_values);
  ASSERT_TRUE(chunk.append_array(*texts, 0, 2)) << texts->type()->ToString();
  EXPECT_TRUE(chunk.typed());
  std::vector<Value> want = first;
  want.insert(want.end(), text_values.begin(), text_values.begin() + 2);
  expect_cells(chunk, want);
  EXPECT_FALSE(chunk.append_array(*texts, 2, 1));
  // Stored texts that are not UTF-8 are left to the decoder, which mends them.
  std::vector<uint8_t> bad = encoded(row_map({{Value::string("ok"), Value::int64(1)}}));
  bad[10] = 0xff;
  EXPECT_FALSE(chunk.append_plain(bad));
  EXPECT_TRUE(chunk.typed());
}

// A map array whose null entries span entries of their own: those are
// skipped, and runs of maps around them keep their entries.
TEST(ColumnChunk, MapArraysSkipTheEntriesOfNullMaps) {
  auto offsets = arrow::Buffer::FromString(std::string("\0\0\0\0\x02\0\0\0\x03\0\0\0\x05\0\0\0\x06\0\0\0", 20));
  arrow::StringBuilder key_builder;
  ASSERT_TRUE(key_builder.AppendValues({"a", "b", "c", "d", "e", "f"}).ok());
  arrow::Int64Builder item_builder;
  ASSERT_TRUE(item_builder.AppendValues({1, 2, 3, 4, 5, 6}, {true, true, true, false, true, true}).ok());
  auto keys = key_builder.Finish().ValueOrDie();
  auto items = item_builder.Finish().ValueOrDie();
  // Entry 1 null.
  auto bits = arrow::Buffer::FromString(std::string("\x0d", 1));
  auto array = std::make_shared<arrow::MapArray>(arrow::map(arrow::utf8(), arrow::int64()), 4, offsets, keys, items,
                                                 bits, 1);
  ASSERT_TRUE(array->ValidateFull().ok());
  ColumnChunk chunk(ValueKind::Map);
  ASSERT_TRUE(chunk.append_array(*array, 0, 4));
  ASSERT_TRUE(chunk.typed());
  auto map_of = [](std::vector<std::pair<const char*, Value>> entries) {
    ValueMap out;
    for (auto& [k, v] : entries) out.emplace_back(Value::string(k), std::move(v));
    return Value::map(std::move(out));
  };
  expect_cells(chunk, {map_of({{"a", Value::int64(1)}, {"b", Value::int64(2)}}), Value(),
                       map_of({{"d", Value()}, {"e", Value::int64(5)}}), map_of({{"f", Value::int64(6)}})});
  EXPECT_EQ(chunk.map_keys().size(), 5u);
}

// Overwrites that outgrow their cells leave dead entries behind, compacted
// once they outweigh the live ones; every cell keeps its entries.
TEST(ColumnChunk, OverwrittenMapsCompact) {
  auto entries = [](size_t n, int64_t base) {
    ValueMap out;
    for (size_t e = 0; e < n; ++e) {
      out.emplace_back(Value::string("k" + std::to_string(e)), e % 3 == 2 ? Value() : Value::int64(base + e));
    }
    return Value::map(std::move(out));
  };
  std::vector<Value> want;
  for (int64_t i = 0; i < 200; ++i) want.push_back(entries(static_cast<size_t>(i % 3), i));
  ColumnChunk chunk = ColumnChunk::from_values(want, ValueKind::Map);
  for (int round = 0; round < 10; ++round) {
    for (size_t i = 0; i < want.size(); ++i) {
      want[i] = entries(round % 2 == 0 ? 6 : 2, static_cast<int64_t>(round * 1000 + i));
      ASSERT_TRUE(chunk.set(i, want[i]).has_value());
    }
  }
  EXPECT_TRUE(chunk.typed());
  expect_cells(chunk, want);
  // 2 entries a cell live; at most as many dead (and 1024) besides.
  EXPECT_LE(chunk.map_keys().size(), 2 * 400u + 1024u);
}

Value member(const char* name, Value v) { return Value::union_value(name, std::move(v)); }

// Unions of scalar members stay typed through values and stored encodings
// and leave as values and encodings the boxed chunk gives, with null cells,
// null member values, a member null in every cell and members first seen
// late; overwrites within a member and across members, spill and restore
// keep them typed; a union the typed form cannot hold boxes the chunk with
// every cell kept.
TEST(ColumnChunk, UnionsOfScalarMembersMatchTheBoxedPath) {
  const std::vector<std::vector<Value>> cases = {
      {member("i", Value::int64(5)), Value(), member("s", Value::string("a text longer than fifteen bytes")),
       member("i", Value()), member("n", Value())},
      {Value(), member("d", Value::date(-3)), member("iv", Value::interval(1, -2, 3)), member("d", Value::date(7)),
       member("b", Value::boolean(true))},
  };
  for (const std::vector<Value>& values : cases) {
    SCOPED_TRACE(values[0].to_debug_string());
    const ColumnChunk boxed = ColumnChunk::from_values(values);
    ColumnChunk by_value = ColumnChunk::from_values(values, ValueKind::Union);
    ColumnChunk by_encoding(ValueKind::Union);
    for (const Value& v : values) ASSERT_TRUE(by_encoding.append_plain(encoded(v))) << v.to_debug_string();
    by_encoding.widen_zone_map_from(0);
    for (const ColumnChunk* chunk : {&by_value, &by_encoding}) {
      EXPECT_TRUE(chunk->typed());
      expect_cells(*chunk, values);
      EXPECT_EQ(bounds(chunk->zone_map()), bounds(boxed.zone_map()));
      EXPECT_EQ(chunk->lend_array(), nullptr);
    }
    std::vector<Value> want = values;
    ColumnChunk chunk = ColumnChunk::from_values(values, ValueKind::Union);
    expect_overwrites_and_spill(chunk, want,
                                {{0, values[3]}, {3, values[2]}, {1, values[4]}, {4, Value()}, {2, values[1]}});
  }
  const std::vector<Value> first = {member("i", Value::int64(1)), Value(), member("s", Value())};
  const std::vector<std::pair<const char*, Value>> others = {
      {"a member value of another kind", member("i", Value::string("1"))},
      {"a list member", member("l", Value::list({Value::int64(1)}))},
      {"not a union", Value::int64(4)},
  };
  for (const auto& [name, other] : others) {
    SCOPED_TRACE(name);
    std::vector<Value> want = first;
    want.push_back(other);
    ColumnChunk appended = ColumnChunk::from_values(first, ValueKind::Union);
    appended.append(other);
    EXPECT_FALSE(appended.typed());
    expect_cells(appended, want);
    ColumnChunk set = ColumnChunk::from_values(first, ValueKind::Union);
    ASSERT_TRUE(set.set(1, other).has_value());
    EXPECT_FALSE(set.typed());
    expect_cells(set, {first[0], other, first[2]});
    ColumnChunk stored = ColumnChunk::from_values(first, ValueKind::Union);
    EXPECT_FALSE(stored.append_plain(encoded(other)));
    EXPECT_EQ(stored.size(), first.size());
    EXPECT_TRUE(stored.typed());
  }
  // The 128th member boxes the chunk; the first 127 stay typed.
  std::vector<Value> many;
  for (int m = 0; m < 127; ++m) many.push_back(member(("m" + std::to_string(m)).c_str(), Value::int32(m)));
  ColumnChunk wide = ColumnChunk::from_values(many, ValueKind::Union);
  EXPECT_TRUE(wide.typed());
  EXPECT_FALSE(wide.append_plain(encoded(member("m127", Value::int32(0)))));
  wide.append(member("m127", Value::int32(0)));
  EXPECT_FALSE(wide.typed());
  many.push_back(member("m127", Value::int32(0)));
  expect_cells(wide, many);
}

// Everything a union chunk shows of itself: typed or not, its members in
// order with their kinds and entries, and each cell's member, entry and
// encoding.
std::string union_layout(const ColumnChunk& chunk) {
  std::string out = chunk.typed() ? "typed" : "boxed";
  if (chunk.typed()) {
    for (size_t m = 0; m < chunk.field_names().size(); ++m) {
      const ColumnChunk& child = chunk.field_chunk(m);
      out += fmt::format(" {}:{}:{}:{}", chunk.field_names()[m], chunk.field_known(m),
                         static_cast<int>(child.kind()), cells(child));
    }
  }
  out += " |";
  for (size_t i = 0; i < chunk.size(); ++i) {
    if (chunk.typed()) {
      const auto [member, entry] = chunk.union_member(i);
      out += fmt::format(" {}/{}", member, entry);
    }
    std::vector<uint8_t> cell;
    chunk.encode_cell(i, cell);
    out += fmt::format(" {}", fmt::join(cell, "."));
  }
  return out + " | " + bounds(chunk.zone_map());
}

// A dense union of `children` (named in order), entry i naming child
// `ids[i]` at `offsets[i]`.
std::shared_ptr<arrow::Array> dense_union(const std::vector<int8_t>& ids, const std::vector<int32_t>& offsets,
                                          const arrow::ArrayVector& children, const std::vector<std::string>& names) {
  const auto n = static_cast<int64_t>(ids.size());
  const arrow::Int8Array type_ids(n, arrow::Buffer::FromVector(ids));
  const arrow::Int32Array value_offsets(n, arrow::Buffer::FromVector(offsets));
  return arrow::DenseUnionArray::Make(type_ids, value_offsets, children, names).ValueOrDie();
}

// A union array appended in two runs leaves the chunk exactly as its
// entries read as values and appended one by one leave it (the way a copy
// took them before): null cells, members holding null (null cells naming
// no member), members first seen late or already named by the chunk in
// another order, entries apart in their child, a slice, ranges of nulls
// only. Arrays the cells would box, or that name one member twice,
// are refused with nothing appended; the values then give what they gave.
TEST(ColumnChunk, UnionArraysMatchTheirValuesCellByCell) {
  const std::string long_text = "a text longer than fifteen bytes";
  auto ints = [](std::vector<std::optional<int64_t>> v) {
    arrow::Int64Builder b;
    for (const auto& x : v) EXPECT_TRUE((x ? b.Append(*x) : b.AppendNull()).ok());
    return b.Finish().ValueOrDie();
  };
  auto strings = [](std::vector<std::optional<std::string>> v) {
    arrow::StringBuilder b;
    for (const auto& x : v) EXPECT_TRUE((x ? b.Append(*x) : b.AppendNull()).ok());
    return b.Finish().ValueOrDie();
  };
  std::vector<Value> texts_first = {member("s", Value::string("x")), member("s", Value::string(long_text))};
  std::vector<Value> many;
  for (int m = 0; m < 120; ++m) many.push_back(member(("m" + std::to_string(m)).c_str(), Value::int64(m)));
  std::vector<Value> eight_more;
  for (int m = 120; m < 128; ++m) eight_more.push_back(member(("m" + std::to_string(m)).c_str(), Value::int64(m)));
  std::vector<Value> seven_more(eight_more.begin(), eight_more.end() - 1);
  struct Case {
    const char* name;
    std::vector<Value> before;  // the chunk's cells ahead of the array
    std::shared_ptr<arrow::Array> array;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"members with nulls and one first seen late", {},
       values_to_arrow(std::vector<Value>{member("i", Value::int64(5)), Value(), member("d", Value::float64(2.5)),
                                          member("i", Value::int64(-7)), Value(),
                                          member("s", Value::string(long_text)), member("d", Value::float64(-0.0)),
                                          member("dt", Value::date(-3)), member("iv", Value::interval(1, -2, 3)),
                                          member("b", Value::boolean(false))}),
       true},
      {"members the chunk named in another order", texts_first,
       values_to_arrow(std::vector<Value>{member("i", Value::int64(1)), member("s", Value::string("y")), Value(),
                                          member("i", Value::int64(2))}),
       true},
      {"members holding null", {},
       dense_union({0, 1, 1, 2, 0, 1, 2}, {0, 0, 1, 0, 1, 2, 1},
                   {ints({std::nullopt, 4}), strings({"a", std::nullopt, "b"}), ints({std::nullopt, std::nullopt})},
                   {"n", "t", "z"}),
       true},
      {"entries apart in their child", {member("t", Value::string("x"))},
       dense_union({1, 0, 1, 0, 1}, {0, 0, 2, 1, 3}, {ints({10, 11}), strings({"c", "skipped", long_text, "a"})},
                   {"i", "t"}),
       true},
      {"a slice", {}, values_to_arrow(std::vector<Value>{member("a", Value::int64(1)), member("b", Value::int64(2)),
                                                         Value(), member("a", Value::int64(3)),
                                                         member("b", Value::int64(4)), member("c", Value::boolean(true))})
                          ->Slice(1, 4),
       true},
      {"members holding only nulls", {member("i", Value::int64(1))},
       dense_union({0, 0, 0}, {0, 1, 2}, {ints({std::nullopt, std::nullopt, std::nullopt})}, {"j"}), true},
      {"an array of nulls", {member("i", Value::int64(1))},
       values_to_arrow(std::vector<Value>{Value(), Value(), Value()}), true},
      {"members up to the 127th", many, values_to_arrow(seven_more), true},
      {"a 128th member", many, values_to_arrow(eight_more), false},
      {"a member of another kind than the chunk's", {member("i", Value::int64(1))},
       values_to_arrow(std::vector<Value>{member("s", Value::string("x")), member("i", Value::string("1"))}), false},
      {"a list member", {},
       values_to_arrow(std::vector<Value>{member("i", Value::int64(1)), member("l", Value::list({Value::int64(1)}))}),
       false},
      {"one name twice", {},
       dense_union({0, 1}, {0, 0}, {ints({1}), ints({2})}, {"i", "i"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.array->ValidateFull().ok());
    const int64_t n = c.array->length();
    std::vector<Value> values;
    append_array_values(*c.array, 0, n, values);
    ColumnChunk by_values = ColumnChunk::from_values(c.before, ValueKind::Union);
    by_values.append_values(values);
    ColumnChunk by_array = ColumnChunk::from_values(c.before, ValueKind::Union);
    const std::string before = union_layout(by_array);
    if (!c.taken) {
      EXPECT_FALSE(by_array.append_array(*c.array, 0, n));
      EXPECT_EQ(union_layout(by_array), before);
      continue;
    }
    ASSERT_TRUE(by_array.append_array(*c.array, 0, n / 2));
    ASSERT_TRUE(by_array.append_array(*c.array, n / 2, n - n / 2));
    EXPECT_TRUE(by_array.typed());
    EXPECT_EQ(union_layout(by_array), union_layout(by_values));
    std::vector<Value> want = c.before;
    want.insert(want.end(), values.begin(), values.end());
    expect_cells(by_array, want);
  }
}

// Overwrites across members leave dead entries behind, compacted once they
// outweigh the live ones; every cell keeps its value.
TEST(ColumnChunk, OverwrittenUnionsCompact) {
  std::vector<Value> want;
  for (int64_t i = 0; i < 300; ++i) want.push_back(i % 7 == 0 ? Value() : member("a", Value::int64(i)));
  ColumnChunk chunk = ColumnChunk::from_values(want, ValueKind::Union);
  for (int round = 0; round < 10; ++round) {
    for (size_t i = 0; i < want.size(); ++i) {
      const auto v = static_cast<int64_t>(round * 1000 + i);
      want[i] = round % 2 == 0 ? member("b", Value::string("t" + std::to_string(v))) : member("a", Value::int64(v));
      ASSERT_TRUE(chunk.set(i, want[i]).has_value());
    }
  }
  EXPECT_TRUE(chunk.typed());
  expect_cells(chunk, want);
  EXPECT_LE(chunk.field_chunk(0).size() + chunk.field_chunk(1).size(), 300u + 1025u + 300u);
}

// A struct array whose children hold values under null structs: those
// cells read as null structs and their fields as nulls.
TEST(ColumnChunk, StructArraysTakeNullStructsOverChildValues) {
  auto a = std::make_shared<arrow::Int64Array>(
      4, arrow::Buffer::FromString(std::string("\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0", 32)));
  arrow::StringBuilder texts;
  ASSERT_TRUE(texts.AppendValues({"p", "qq", "rrr", "ssss"}).ok());
  std::shared_ptr<arrow::Array> b = texts.Finish().ValueOrDie();
  // Entries 1 and 2 null.
  auto bits = arrow::Buffer::FromString(std::string("\x09", 1));
  auto array = std::make_shared<arrow::StructArray>(
      arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())}), 4,
      arrow::ArrayVector{a, b}, bits, 2);
  ColumnChunk chunk(ValueKind::Struct);
  ASSERT_TRUE(chunk.append_array(*array, 1, 3));
  ASSERT_TRUE(chunk.typed());
  expect_cells(chunk, {Value(), Value(), row_struct({{"a", Value::int64(4)}, {"b", Value::string("ssss")}})});
  EXPECT_TRUE(chunk.field_chunk(1).is_null(0));
  EXPECT_TRUE(chunk.field_chunk(0).is_null(1));
}

// Interval cells rewritten for Arrow: microseconds become nanoseconds, and
// the first cell whose nanoseconds overflow is named.
TEST(ColumnChunk, IntervalCellsConvertToArrowUntilOneOverflows) {
  const std::vector<Value> values = {Value::interval(1, -2, -3), Value(), Value::interval(0, 0, INT64_MAX / 1000),
                                     Value::interval(0, 0, INT64_MAX / 1000 + 1), Value::interval(4, 5, 6)};
  const ColumnChunk chunk = ColumnChunk::from_values(values, ValueKind::Interval);
  std::vector<uint8_t> cells(chunk.fixed_data(), chunk.fixed_data() + 16 * values.size());
  EXPECT_EQ(intervals_to_arrow(cells.data(), 3), std::nullopt);
  EXPECT_EQ(intervals_to_arrow(cells.data() + 3 * 16, 2), size_t{0});
  const auto want = values_to_arrow(std::vector<Value>(values.begin(), values.begin() + 3));
  const auto got = arrow::MakeArray(arrow::ArrayData::Make(
      arrow::month_day_nano_interval(), 3, {nullptr, arrow::Buffer::Wrap(cells.data(), 48)}));
  const auto& intervals = static_cast<const arrow::MonthDayNanoIntervalArray&>(*want);
  const auto& converted = static_cast<const arrow::MonthDayNanoIntervalArray&>(*got);
  for (int64_t i : {0, 2}) EXPECT_EQ(converted.Value(i), intervals.Value(i)) << i;
}

// A chunk of lists of texts goes boxed, keeping every cell, for a list it
// cannot hold exactly, however the list arrives; a stored encoding it cannot
// take (or text that is not UTF-8) is left to the caller's decoding.
TEST(ColumnChunk, ListsOfTextsBoxForListsTheyCannotHold) {
  const Value two = texts({"ab", "\xc3\xa9"});
  struct Case {
    const char* name;
    Value next;
    bool typed;
  };
  const std::vector<Case> cases = {
      {"same kind", texts({"", "z"}), true},
      {"empty", Value::list({}), true},
      {"null", Value(), true},
      {"null element", Value::list({Value::string("a"), Value()}), false},
      {"blobs", Value::list({Value::blob({1})}), false},
      {"mixed elements", Value::list({Value::string("a"), Value::int64(1)}), false},
      {"nested", Value::list({texts({"a"})}), false},
      {"numbers", Value::list({Value::int64(1)}), false},
      {"not a list", Value::string("a"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Value> start = {Value::list({}), two, Value()};
    for (int way = 0; way < 4; ++way) {
      ColumnChunk chunk = ColumnChunk::from_values(start, ValueKind::List);
      std::vector<Value> want = start;
      if (way == 0) {
        ASSERT_TRUE(chunk.set(2, c.next).has_value());
        want[2] = c.next;
      } else if (way == 1) {
        chunk.append(c.next);
        want.push_back(c.next);
      } else if (way == 2) {
        // An array the chunk refuses is appended by value by its caller.
        const std::vector<Value> more = {c.next};
        const auto array = values_to_arrow(more);
        if (!chunk.append_array(*array, 0, 1)) {
          EXPECT_NE(std::string(c.name), "same kind");
          EXPECT_EQ(chunk.size(), 3u);
          chunk.append(c.next);
        }
        want.push_back(c.next);
      } else {
        if (!chunk.append_plain(encoded(c.next))) {
          EXPECT_FALSE(c.typed);
          EXPECT_EQ(chunk.size(), 3u);
          chunk.append(c.next);
        }
        want.push_back(c.next);
      }
      EXPECT_EQ(chunk.typed(), c.typed) << way;
      expect_cells(chunk, want);
    }
  }
  // Stored text that is not UTF-8 is decoded (and mended) by the caller.
  ColumnChunk chunk(ValueKind::List);
  std::vector<uint8_t> bad = encoded(texts({"ok", "x"}));
  bad.back() = 0xff;
  EXPECT_FALSE(chunk.append_plain(bad));
  EXPECT_EQ(chunk.size(), 0u);
}

// Many overwrites of lists of texts with other lengths and counts leave
// dead bytes and lengths behind until the chunk compacts them; the cells
// and the lent array stay right.
TEST(ColumnChunk, OverwrittenListsOfTextsCompact) {
  std::vector<Value> want;
  for (int i = 0; i < 50; ++i) want.push_back(texts({"item", "other item"}));
  ColumnChunk chunk = ColumnChunk::from_values(want, ValueKind::List);
  for (int round = 0; round < 2000; ++round) {
    const size_t index = static_cast<size_t>(round % 50);
    ValueList items(static_cast<size_t>(round % 5), Value::string(std::string(static_cast<size_t>(round % 40), 'q')));
    want[index] = Value::list(std::move(items));
    ASSERT_TRUE(chunk.set(index, want[index]).has_value());
  }
  expect_cells(chunk, want);
  EXPECT_TRUE(chunk.typed());
  EXPECT_LT(chunk.memory_bytes(), 96 * 1024u) << "dead bytes and lengths are reclaimed";
  ColumnChunk reloaded(ValueKind::List);
  for (const Value& v : want) ASSERT_TRUE(reloaded.append_plain(encoded(v)));
  const std::shared_ptr<arrow::Array> lent = reloaded.lend_array();
  ASSERT_NE(lent, nullptr);
  EXPECT_TRUE(lent->Equals(*values_to_arrow(want)));
}

TEST(ColumnChunk, OverwrittenTextKeepsEveryCellAndCompacts) {
  ColumnChunk chunk(ValueKind::String);
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    expected.push_back(fmt::format("value {}", i));
    chunk.append(Value::string(expected.back()));
  }
  // Same length in place, shorter, longer, Null, then many long writes that
  // leave dead bytes behind until the buffer is compacted.
  struct Write {
    size_t index;
    std::optional<std::string> text;
  };
  std::vector<Write> writes = {{3, "VALUE 3"}, {4, "v"}, {5, std::string(300, 'z')}, {6, std::nullopt}, {6, "back"}};
  for (int round = 0; round < 40; ++round) writes.push_back({static_cast<size_t>(round % 10), std::string(200 + round, 'a')});
  for (const Write& w : writes) {
    ASSERT_TRUE(chunk.set(w.index, w.text ? Value::string(*w.text) : Value()).has_value());
    expected[w.index] = w.text.value_or("<null>");
    for (size_t i = 0; i < expected.size(); ++i) {
      const Value v = chunk.value(i);
      ASSERT_EQ(v.is_null() ? "<null>" : v.as_string(), expected[i]) << "cell " << i;
    }
  }
  EXPECT_TRUE(chunk.typed());
  EXPECT_LT(chunk.memory_bytes(), 64 * 1024u) << "dead bytes are reclaimed";
}

TEST(ColumnChunk, ArraysOfTheChunkTypeAreCopiedOthersRefused) {
  const std::vector<Value> ints = {Value::int64(4), Value(), Value::int64(-2), Value::int64(8)};
  const auto array = values_to_arrow(ints);
  ColumnChunk chunk(ValueKind::Int64);
  ASSERT_TRUE(chunk.append_array(*array, 1, 3));
  ASSERT_TRUE(chunk.append_array(*array->Slice(2), 0, 1));
  EXPECT_EQ(cells(chunk), "Null;Int64(-2);Int64(8);Int64(-2);");
  EXPECT_EQ(bounds(chunk.zone_map()), "Int64(-2) Int64(8) false");
  ColumnChunk int32(ValueKind::Int32);
  EXPECT_FALSE(int32.append_array(*array, 0, 4));
  EXPECT_EQ(int32.size(), 0u);
  const std::vector<Value> texts = {Value::string("x"), Value(), Value::string("yz")};
  ColumnChunk strings(ValueKind::String);
  ASSERT_TRUE(strings.append_array(*values_to_arrow(texts), 0, 3));
  EXPECT_EQ(cells(strings), "String(\"x\");Null;String(\"yz\");");
  const std::vector<Value> flags = {Value::boolean(true), Value(), Value::boolean(false)};
  ColumnChunk bools(ValueKind::Bool);
  ASSERT_TRUE(bools.append_array(*values_to_arrow(flags), 0, 3));
  EXPECT_EQ(cells(bools), "Bool(true);Null;Bool(false);");
}


// An array lent by a chunk keeps the values it was lent with whatever the
// chunk does next, and the chunk goes on with its own change.
TEST(ColumnChunk, ALentArrayKeepsItsValuesAcrossEveryChange) {
  struct Kind {
    ValueKind kind;
    std::vector<Value> start;  // three cells, the second Null
    Value one, other;          // the first cell's width (text: its length) and another
  };
  const std::vector<Kind> kinds = {
      {ValueKind::Int64, {Value::int64(5), Value(), Value::int64(-3)}, Value::int64(9), Value::int64(4)},
      {ValueKind::String, {Value::string("ab"), Value(), Value::string("cde")}, Value::string("xy"),
       Value::string("longer text")},
      {ValueKind::List, {Value::list(doubles({1.0, 2.0})), Value(), Value::list(doubles({3.0}))},
       Value::list(doubles({9.0, 8.0})), Value::list(doubles({4.0, 5.0, 6.0}))},
      {ValueKind::List, {texts({"ab", "c"}), Value(), texts({"d\xc3\xa9" "f"})}, texts({"x", "yz"}),
       texts({"longer text", "", "q"})},
  };
  struct Case {
    const char* name;
    std::function<void(ColumnChunk&, const Kind&)> change;
  };
  const std::vector<Case> cases = {
      {"set in place", [](ColumnChunk& c, const Kind& k) { ASSERT_TRUE(c.set(0, k.one).has_value()); }},
      {"set another", [](ColumnChunk& c, const Kind& k) { ASSERT_TRUE(c.set(0, k.other).has_value()); }},
      {"set null", [](ColumnChunk& c, const Kind&) { ASSERT_TRUE(c.set(2, Value()).has_value()); }},
      {"set valid", [](ColumnChunk& c, const Kind& k) { ASSERT_TRUE(c.set(1, k.one).has_value()); }},
      {"append", [](ColumnChunk& c, const Kind& k) { c.append(k.other); }},
      {"append array",
       [](ColumnChunk& c, const Kind& k) {
         const std::vector<Value> more = {k.one, k.other};
         ASSERT_TRUE(c.append_array(*values_to_arrow(more), 0, 2));
       }},
      {"rewrites past compaction",
       [](ColumnChunk& c, const Kind& k) {
         for (int i = 0; i < 3000; ++i) ASSERT_TRUE(c.set(i % 3, i % 2 == 0 ? k.other : k.one).has_value());
       }},
      {"spill and reload",
       [](ColumnChunk& c, const Kind& k) {
         std::vector<Value> taken = c.take_values();
         taken[0] = k.one;
         c.restore_values(std::move(taken));
       }},
  };
  for (const Kind& kind : kinds) {
    const auto want = values_to_arrow(kind.start);
    for (const Case& test : cases) {
      SCOPED_TRACE(fmt::format("{} {}", static_cast<int>(kind.kind), test.name));
      ColumnChunk chunk = ColumnChunk::from_values(kind.start, kind.kind);
      ColumnChunk expected = ColumnChunk::from_values(kind.start, kind.kind);
      const std::shared_ptr<arrow::Array> lent = chunk.lend_array();
      ASSERT_NE(lent, nullptr);
      ASSERT_TRUE(lent->Equals(*want));
      EXPECT_TRUE(chunk.lent());
      ColumnChunk copy = chunk;
      test.change(chunk, kind);
      test.change(expected, kind);
      EXPECT_TRUE(lent->Equals(*want)) << lent->ToString();
      EXPECT_EQ(cells(chunk), cells(expected));
      EXPECT_EQ(cells(copy), cells(ColumnChunk::from_values(kind.start, kind.kind)));
    }
  }
  // Once the array is gone the chunk changes its own buffers in place.
  ColumnChunk chunk = ColumnChunk::from_values(kinds[0].start, ValueKind::Int64);
  const uint8_t* values = chunk.fixed_data();
  chunk.lend_array().reset();
  EXPECT_FALSE(chunk.lent());
  ASSERT_TRUE(chunk.set(0, Value::int64(1)).has_value());
  EXPECT_EQ(chunk.fixed_data(), values);
  // Bool cells (a byte each, bits in Arrow) and text no longer back to back
  // are not lent.
  EXPECT_EQ(ColumnChunk::from_values({Value::boolean(true)}, ValueKind::Bool).lend_array(), nullptr);
  ColumnChunk text = ColumnChunk::from_values(kinds[1].start, ValueKind::String);
  ASSERT_TRUE(text.set(0, Value::string("a")).has_value());
  EXPECT_EQ(text.lend_array(), nullptr);
}

}  // namespace column_chunk_test
}  // namespace tolv
