/*
 * Converts vectors of Value into Arrow arrays and checks what comes back when the arrays are read
 * cell by cell. Most tests follow one path: values_to_arrow picks a column type and builds the
 * array, read_all turns it back into optional values, and the result is compared with the expected
 * cells. Values the column cannot hold become null entries in this lenient build, while
 * values_to_arrow_strict returns an error text for them. Several tests also require
 * infer_arrow_type to agree with the type of the built array, since both must reach the same
 * choice from the same values. The last test sends extension columns through an Arrow IPC stream.
 */
#include <limits>
#include <optional>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/api.h>
#include <gtest/gtest.h>

#include "core/common/columnar/arrow_types.h"
#include "core/common/columnar/arrow_vector.h"

namespace tolv {
namespace values_to_arrow_test {

using Cells = std::vector<std::optional<Value>>;

// Comparing the returned vector with a Cells literal checks length, nulls and values at once. An
// empty cell alone does not prove a null entry, because array_value_at also gives nullopt for an
// array type it does not read; the type checks in the tests cover that.
Cells read_all(const arrow::Array& array) {
  Cells out;
  for (int64_t i = 0; i < array.length(); ++i) out.push_back(array_value_at(array, i));
  return out;
}

// Stands for a null entry at row level. It differs from Value(), which as a cell would be an
// optional that holds a Null value and so compares unequal to this one.
std::optional<Value> none() { return std::nullopt; }

// One input column with the type that both inference and building must give. The cells line up
// with the values by index, one for each input.
struct InferCase {
  const char* name;
  std::vector<Value> values;
  std::shared_ptr<arrow::DataType> type;
  Cells cells;
};

// Mixed kinds: the first non-Null value picks the type; the rest convert or
// become null entries.
TEST(ValuesToArrow, MixedKindsFollowTheFirstValue) {
  const Interval iv{1, 2, 3};
  // Conversion rules depend on the target type. An int32 column keeps the low 32 bits of an int64:
  // 8589934593 is 2^33 + 1, so it reads back as 1. An int8 column checks the range instead: -128
  // fits, 128 becomes null. A float64 column takes int64 2 as 2.0 but makes int32 2 null. With
  // only Nulls, or no values, nothing can pick a type and the column falls back to int64.
  const std::vector<InferCase> cases = {
      {"int32 wraps int64", {Value(), Value::int32(1), Value::int64(8589934593)}, arrow::int32(),
       {none(), Value::int32(1), Value::int32(1)}},
      {"int64 takes uint64 bits", {Value::int64(-1), Value::uint64(5)}, arrow::int64(),
       {Value::int64(-1), Value::int64(5)}},
      {"uint64 refuses negatives", {Value::uint64(5), Value::int64(-1)}, arrow::uint64(),
       {Value::uint64(5), none()}},
      {"float64 refuses int32", {Value::float64(1.5), Value::int32(2)}, arrow::float64(),
       {Value::float64(1.5), none()}},
      {"float64 takes int64", {Value::float64(1.5), Value::int64(2)}, arrow::float64(),
       {Value::float64(1.5), Value::float64(2.0)}},
      {"utf8 writes intervals as text", {Value::string("a"), Value::interval(iv), Value::boolean(true)}, arrow::utf8(),
       {Value::string("a"), Value::string("1 months 2 days 3 microseconds"), none()}},
      {"utf8 writes json as compact text",
       {Value::string("a"), Value::json(JsonValue::object({{"b", JsonValue::array({JsonValue::integer(-1)})},
                                                          {"a", JsonValue::float64(1.0)}}))},
       arrow::utf8(), {Value::string("a"), Value::string(R"({"a":1.0,"b":[-1]})")}},
      {"int64 takes internal id offset", {Value::int64(1), Value::internal_id(4, 17)}, arrow::int64(),
       {Value::int64(1), Value::int64(17)}},
      {"int64 takes dates and timestamps", {Value::int64(1), Value::date(-2), Value::timestamp_ns(9)}, arrow::int64(),
       {Value::int64(1), Value::int64(-2), Value::int64(9)}},
      {"int64 extends narrow integers", {Value::int64(1), Value::int16(-2), Value::uint8(200), Value::uint32(7)},
       arrow::int64(), {Value::int64(1), Value::int64(-2), Value::int64(200), Value::int64(7)}},
      {"int8 takes integers that fit", {Value::int8(1), Value::int64(-128), Value::int64(128), Value::string("1")},
       arrow::int8(), {Value::int8(1), Value::int8(-128), none(), none()}},
      {"float32 rounds doubles", {Value::float32(1.5f), Value::float64(0.1)}, arrow::float32(),
       {Value::float32(1.5f), Value::float32(0.1f)}},
      {"only nulls", {Value(), Value()}, arrow::int64(), {none(), none()}},
      {"nothing", {}, arrow::int64(), {}},
      {"union member in a scalar column", {Value::int64(1), Value::union_value("u", Value::int64(2))}, arrow::int64(),
       {Value::int64(1), Value::int64(2)}},
      {"date refuses timestamps", {Value::date(1), Value::timestamp(1)}, arrow::date32(), {Value::date(1), none()}},
      {"timestamp units stay apart", {Value::timestamp_ms(1), Value::timestamp_sec(1)},
       arrow::timestamp(arrow::TimeUnit::MILLI), {Value::timestamp_ms(1), none()}},
  };
  for (const auto& c : cases) {
    // An ASSERT below leaves the whole test, so the cases after a failing one do not run; the
    // trace names the case that stopped it.
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(infer_arrow_type(c.values)->Equals(*c.type)) << infer_arrow_type(c.values)->ToString();
    auto array = values_to_arrow(c.values);
    ASSERT_TRUE(array->type()->Equals(*c.type)) << array->type()->ToString();
    // Full validation looks at the buffer contents, such as offsets, and not just at the layout,
    // so a malformed array stops here before read_all indexes into it.
    ASSERT_TRUE(array->ValidateFull().ok());
    EXPECT_EQ(read_all(*array), c.cells);
  }
}

// A value the column cannot take is a null entry, never a valid zero.
TEST(ValuesToArrow, UnfitValuesAreNullNotZero) {
  std::vector<Value> values = {Value::interval(1, 1, 1), Value::string("x")};
  auto array = values_to_arrow(values);
  // One microsecond fits easily in nanoseconds, so the column keeps Arrow's own interval type
  // rather than the wide one.
  EXPECT_EQ(array->type_id(), arrow::Type::INTERVAL_MONTH_DAY_NANO);
  EXPECT_EQ(read_all(*array), (Cells{Value::interval(1, 1, 1), none()}));

  // A day has 86400000000 microseconds, so 86399999999 is the last valid time of day. The next
  // value and -1 fall outside the range on either side and become null.
  std::vector<Value> times = {Value::dtime(86399999999), Value::dtime(86400000000), Value::dtime(-1)};
  auto time_array = values_to_arrow(times);
  ASSERT_TRUE(time_array->ValidateFull().ok());
  EXPECT_EQ(read_all(*time_array), (Cells{Value::dtime(86399999999), none(), none()}));

  // A uint16 column checks the range: -1 is below zero and 70000 is above 65535, so both are null
  // instead of wrapping as int64 does in an int32 column.
  std::vector<Value> ints = {Value::uint16(1), Value::int64(-1), Value::uint64(70000)};
  EXPECT_EQ(read_all(*values_to_arrow(ints)), (Cells{Value::uint16(1), none(), none()}));
}

// An interval whose microseconds month_day_nano cannot count in
// nanoseconds keeps all three parts: its column, nested ones included, takes
// the wide interval type. Writers still refuse it.
TEST(ValuesToArrow, IntervalsPastNanosecondsStayWhole) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The two extreme microsecond counts overflow when multiplied by 1000. The middle interval would
  // fit in nanoseconds but shares the column, so it has to survive the wide type too, negative
  // months included. The string is still an unfit value and reads back as null.
  const std::vector<Value> values = {Value::interval(0, 0, kMax), Value(), Value::interval(-1, 7, 1),
                                     Value::interval(3, -2, kMin), Value::string("x")};
  auto array = values_to_arrow(values);
  ASSERT_TRUE(array->ValidateFull().ok());
  EXPECT_TRUE(array->type()->Equals(*wide_interval_arrow_type())) << array->type()->ToString();
  // The wide type must map back to the Interval kind, so code that asks for the kind sees no
  // difference between the two interval columns.
  EXPECT_EQ(kind_of_arrow_type(*array->type()), std::optional<ValueKind>(ValueKind::Interval));
  EXPECT_EQ(read_all(*array), (Cells{Value::interval(0, 0, kMax), none(), Value::interval(-1, 7, 1),
                                     Value::interval(3, -2, kMin), none()}));

  // Only the second list needs the wide type. The first interval would fit month_day_nano, so the
  // item type is right only if the items of both lists are examined.
  const std::vector<Value> lists = {Value::list({Value::interval(1, 2, 3)}), Value::list({Value::interval(0, 0, kMin)})};
  auto list_array = values_to_arrow(lists);
  ASSERT_TRUE(list_array->ValidateFull().ok());
  EXPECT_EQ(read_all(*list_array), (Cells{lists[0], lists[1]}));

  // The strict build refuses the same interval that the lenient build stored in a wide column
  // above.
  EXPECT_FALSE(values_to_arrow_strict(std::vector<Value>{Value::interval(0, 0, kMax)}).has_value());
}

// The first item found gives int64 for all lists. The string in the third row then becomes a Null
// item inside a valid list, so that row keeps its length of one and is not null as a whole.
TEST(ValuesToArrow, ListItemsAreTypedOverAllLists) {
  std::vector<Value> values = {Value::list({Value::int64(1)}), Value(), Value::list({Value::string("x")})};
  auto array = values_to_arrow(values);
  ASSERT_TRUE(array->type()->Equals(*arrow::list(arrow::field("item", arrow::int64(), true))));
  EXPECT_EQ(read_all(*array), (Cells{Value::list({Value::int64(1)}), none(), Value::list({Value()})}));

  // An empty first list does not decide the item type.
  std::vector<Value> empty_first = {Value::list({}), Value::list({Value::string("x")})};
  // If the item type fell back to int64 here, as it does for a column without values, "x" would be
  // lost as a Null item.
  auto second = values_to_arrow(empty_first);
  EXPECT_TRUE(infer_arrow_type(empty_first)->Equals(*second->type()));
  EXPECT_EQ(read_all(*second), (Cells{Value::list({}), Value::list({Value::string("x")})}));
}

// The struct sets the only field, a. A map row is matched to it by key, so its 2 lands in a, while
// the pair for b has no field to go to and does not widen the type. The plain integer has no
// fields to match and becomes a null row.
TEST(ValuesToArrow, StructTakesMapsByKeyAndDropsOtherPairs) {
  std::vector<Value> values = {
      Value::struct_value({{"a", Value::int64(1)}}),
      Value::map({{Value::string("a"), Value::int64(2)}, {Value::string("b"), Value::int64(3)}}),
      Value::int64(9),
  };
  auto array = values_to_arrow(values);
  ASSERT_TRUE(array->type()->Equals(*arrow::struct_({arrow::field("a", arrow::int64(), true)})));
  EXPECT_EQ(read_all(*array), (Cells{Value::struct_value({{"a", Value::int64(1)}}),
                                     Value::struct_value({{"a", Value::int64(2)}}), none()}));
}

// A Null field in the first struct does not throw away the column: field
// types come from every struct.
TEST(ValuesToArrow, StructFieldNullInFirstRowKeepsLaterValues) {
  std::vector<Value> values = {Value::struct_value({{"a", Value()}}),
                               Value::struct_value({{"a", Value::string("x")}})};
  auto array = values_to_arrow(values);
  ASSERT_TRUE(array->type()->Equals(*arrow::struct_({arrow::field("a", arrow::utf8(), true)})));
  // Inference has to look past the Null field just as the builder does, or a schema made from it
  // would not match the array.
  EXPECT_TRUE(infer_arrow_type(values)->Equals(*array->type()));
  EXPECT_EQ(read_all(*array), (Cells{Value::struct_value({{"a", Value()}}),
                                     Value::struct_value({{"a", Value::string("x")}})}));
}

TEST(ValuesToArrow, RepeatedAndMissingStructFields) {
  // Two fields share the name a, and both must come back with their own values, 1 then 2. Looking
  // fields up by name alone would give one value twice or drop the other.
  std::vector<Value> repeated = {Value::struct_value({{"a", Value::int64(1)}, {"a", Value::int64(2)}})};
  EXPECT_EQ(read_all(*values_to_arrow(repeated)), Cells{repeated[0]});

  // Without child arrays, only the struct array's own length and validity tell an empty struct
  // from a null row.
  std::vector<Value> empty = {Value::struct_value({}), Value()};
  auto array = values_to_arrow(empty);
  ASSERT_TRUE(array->ValidateFull().ok());
  EXPECT_EQ(read_all(*array), (Cells{Value::struct_value({}), none()}));
}

// Arrow map keys may not be null. A Null key, or an integer key that turns null in a string key
// column, therefore makes the whole row null rather than dropping one pair. An empty map has no
// bad key and stays a valid row.
TEST(ValuesToArrow, MapWithAKeyArrowCannotHoldIsNull) {
  std::vector<Value> values = {
      Value::map({{Value::string("a"), Value::int64(1)}}),
      Value::map({{Value(), Value::int64(2)}}),
      Value::map({{Value::int64(5), Value::int64(3)}}),
      Value::map({}),
  };
  auto array = values_to_arrow(values);
  ASSERT_EQ(array->type_id(), arrow::Type::MAP);
  ASSERT_TRUE(array->ValidateFull().ok());
  EXPECT_EQ(read_all(*array), (Cells{values[0], none(), none(), values[3]}));
}

TEST(ValuesToArrow, UnionMembersAreChildrenByName) {
  // Members n and s come from different rows, so the union type is gathered over the whole column.
  // The plain integer 7 carries no member name and becomes null even though n holds int64.
  std::vector<Value> values = {Value(), Value::union_value("n", Value::int64(1)),
                               Value::union_value("s", Value::string("x")), Value::int64(7),
                               Value::union_value("n", Value::int64(2))};
  // A dense union has no validity bitmap of its own, so the null rows have to be stored as null
  // entries in one of its children.
  auto array = values_to_arrow(values);
  ASSERT_EQ(array->type_id(), arrow::Type::DENSE_UNION);
  ASSERT_TRUE(array->ValidateFull().ok());
  EXPECT_TRUE(infer_arrow_type(values)->Equals(*array->type()));
  EXPECT_EQ(read_all(*array), (Cells{none(), values[1], values[2], none(), values[4]}));
}

// Writers build strictly: every value a lenient build would make null (or
// an integer it would wrap) fails the build, at any depth, with a text
// naming the value and the column type.
TEST(ValuesToArrowStrict, RefusesWhatALenientBuildWouldLose) {
  // The product is 9223372036854776000, which is 193 above the int64 maximum. One microsecond less
  // gives 9223372036854775000, which fits; the fitting values below use that limit with a minus
  // sign.
  constexpr int64_t kFar = 9'223'372'036'854'776;  // micros x 1000 overflows
  struct Case {
    const char* name;
    std::vector<Value> values;
    std::string error;
  };
  // Each error names the innermost column that refused the value: a bad struct field reports
  // int64, not the struct, and a bad map key reports string. Some rows are accepted by the lenient
  // build but change there: 8589934593 wraps to 1, and the internal id (4, 17) keeps just 17.
  const Case cases[] = {
      {"interval beyond nanoseconds", {Value::interval(0, 0, 5), Value::interval(0, 0, kFar)},
       "an Interval of 9223372036854776 microseconds does not fit month_day_nano_interval (its nanoseconds "
       "overflow 64 bits)"},
      {"interval inside a list", {Value::list({Value::interval(0, 0, -kFar)})},
       "an Interval of -9223372036854776 microseconds does not fit month_day_nano_interval (its nanoseconds "
       "overflow 64 bits)"},
      {"struct field of another kind",
       {Value::struct_value({{"a", Value::int64(1)}}), Value::struct_value({{"a", Value::string("x")}})},
       "a String value cannot be written into a column of type int64"},
      {"scalar where a list is", {Value::list({Value::int64(1)}), Value::int64(2)},
       "an Int64 value cannot be written into a column of type list<item: int64>"},
      {"map key that converts to null", {Value::map({{Value::string("a"), Value::int64(1)}}),
                                         Value::map({{Value::int64(5), Value::int64(3)}})},
       "an Int64 value cannot be written into a column of type string"},
      {"int64 wrapped into int32", {Value::int32(1), Value::int64(8589934593)},
       "an Int64 value cannot be written into a column of type int32"},
      {"uint64 past int64", {Value::int64(1), Value::uint64(uint64_t{1} << 63)},
       "a UInt64 value cannot be written into a column of type int64"},
      {"internal id without its table", {Value::int64(1), Value::internal_id(4, 17)},
       "an InternalID value cannot be written into a column of type int64"},
      {"plain value among unions", {Value::union_value("n", Value::int64(1)), Value::int64(7)},
       "an Int64 value cannot be written into a column of type dense_union<n: int64=0>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto strict = values_to_arrow_strict(c.values);
    ASSERT_FALSE(strict.has_value());
    EXPECT_EQ(strict.error(), c.error);
  }
  // What fits comes out as the lenient build makes it, nulls included.
  const std::vector<Value> fitting = {Value(), Value::interval(1, 2, -9'223'372'036'854'775),
                                      Value::struct_value({{"a", Value::list({Value::int64(1), Value()})}})};
  for (size_t i = 0; i < fitting.size(); ++i) {
    // The added Null checks that a strict build still lets real nulls through. For the first entry
    // both rows are Null, so this also covers a column with no value to pick its type.
    std::vector<Value> values = {fitting[i], Value()};
    auto strict = values_to_arrow_strict(values);
    ASSERT_TRUE(strict.has_value()) << strict.error();
    EXPECT_TRUE((*strict)->Equals(*values_to_arrow(values)));
  }
}

TEST(ArrayValueAt, ReadsSlicesAndRefusesForeignTypes) {
  std::vector<Value> values = {Value::struct_value({{"a", Value::int64(1)}}),
                               Value::struct_value({{"a", Value::int64(2)}})};
  // A slice shares the buffers of its parent and shifts only the offset. Index 0 must give the
  // second struct, a = 2; a reader that ignored the offset for the child column would return 1.
  auto sliced = values_to_arrow(values)->Slice(1);
  EXPECT_EQ(array_value_at(*sliced, 0), values[1]);

  // Large strings use 64-bit offsets and are a separate Arrow type from utf8. An unread type
  // yields no value, whereas an index equal to the length throws.
  arrow::LargeStringBuilder large;
  ASSERT_TRUE(large.Append("x").ok());
  EXPECT_FALSE(array_value_at(*large.Finish().ValueOrDie(), 0).has_value());
  EXPECT_THROW(array_value_at(*sliced, 1), std::out_of_range);
}

}  // namespace values_to_arrow_test
}  // namespace tolv

namespace tolv {
namespace values_to_arrow_test {

// The engine's extension types are registered, so they come back from an
// Arrow IPC stream as themselves.
TEST(ArrowTypes, ExtensionColumnsSurviveIpc) {
  // Each column has one row, which matches the row count of 1 given to the record batch below.
  std::vector<std::vector<Value>> columns = {
      {Value::int128(-5)}, {Value::uint128(5)}, {Value::internal_id(1, 2)}, {Value::json(JsonValue::integer(-3))}};
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (size_t i = 0; i < columns.size(); ++i) {
    arrays.push_back(values_to_arrow(columns[i]));
    fields.push_back(arrow::field("c" + std::to_string(i), arrays.back()->type()));
  }
  auto batch = arrow::RecordBatch::Make(arrow::schema(fields), 1, arrays);
  auto sink = arrow::io::BufferOutputStream::Create().ValueOrDie();
  auto writer = arrow::ipc::MakeStreamWriter(sink, batch->schema()).ValueOrDie();
  ASSERT_TRUE(writer->WriteRecordBatch(*batch).ok());
  // Closing writes the end of the stream, so it has to come before the sink is finished and its
  // buffer handed to the reader.
  ASSERT_TRUE(writer->Close().ok());
  auto source = std::make_shared<arrow::io::BufferReader>(sink->Finish().ValueOrDie());
  auto reader = arrow::ipc::RecordBatchStreamReader::Open(source).ValueOrDie();
  std::shared_ptr<arrow::RecordBatch> back;
  ASSERT_TRUE(reader->ReadNext(&back).ok());
  // ReadNext reports success with a null batch at the end of a stream, so the status alone does
  // not prove that a batch arrived.
  ASSERT_NE(back, nullptr);
  for (size_t i = 0; i < columns.size(); ++i) {
    // Arrow returns an extension column of an unregistered type as its plain storage type, so
    // getting the original value back depends on the registration.
    EXPECT_EQ(array_value_at(*back->column(static_cast<int>(i)), 0), columns[i][0]) << i;
  }
}

}  // namespace values_to_arrow_test
}  // namespace tolv
