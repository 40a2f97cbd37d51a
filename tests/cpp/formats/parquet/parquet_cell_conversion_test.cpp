/*
 * Checks how cells of Arrow arrays become values of a target LogicalType, and which pairs of Arrow
 * type and target are accepted for a column. Arrays are mostly built from JSON by array_of;
 * builders are used where the bytes are not valid UTF-8. The accepted cases first pass
 * check_column_type and then go through convert_cell, while the refusal tests call convert_cell
 * directly to compare its errors. The last test covers check_column_type alone, since passing it
 * does not promise that convert_cell succeeds.
 */
#include "core/formats/parquet/parquet_cell_conversion.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/json/from_string.h>

#include "core/common/text/utf8.h"

namespace tolv {
namespace parquet_cell_conversion_test {

// EXPECT_TRUE logs the Arrow status before the dereference, which would abort on a failed result.
// Strings for binary types are taken as raw bytes, not decoded as base64: "AQ==" gives four bytes.
std::shared_ptr<arrow::Array> array_of(const std::shared_ptr<arrow::DataType>& type, std::string_view json) {
  auto made = arrow::json::ArrayFromJSONString(type, json);
  EXPECT_TRUE(made.ok()) << made.status().ToString();
  return *made;
}

// One conversion: the array is made from type and json, and row picks the cell to convert. Rows
// other than 0 show that the offset is honoured, for instance row 1 of [7, -3] gives -3.
struct CellCase {
  std::shared_ptr<arrow::DataType> type;
  std::string json;
  int64_t row;
  LogicalType target;
  Value expected;
};

TEST(ParquetCellConversion, ConvertsEachArrowKindToTheTargetKind) {
  // Times finer than the target are cut toward zero, not floored: -1 ms as a Date is day 0, and
  // -1500 ns is -1 microsecond. TimestampNs also passes through microseconds, so 1234567 ns
  // becomes 1234000. A float32 0.1 widens to the double nearest that float, 0.10000000149011612,
  // not to 0.1. List elements keep their integer type, but dates in lists and the values in
  // structs and maps become text, so the struct field a holds "1". Nulls stay null in all of them.
  const std::vector<CellCase> cases = {
      {arrow::int16(), "[-5]", 0, LogicalType::Int64, Value::int64(-5)},
      {arrow::int8(), "[7, -3]", 1, LogicalType::Int32, Value::int32(-3)},
      {arrow::uint8(), "[200]", 0, LogicalType::UInt16, Value::uint16(200)},
      {arrow::int64(), "[9]", 0, LogicalType::Serial, Value::int64(9)},
      {arrow::float32(), "[0.1]", 0, LogicalType::Double, Value::float64(0.10000000149011612)},
      {arrow::float32(), "[0.1]", 0, LogicalType::Float, Value::float32(0.1f)},
      {arrow::boolean(), "[false, true]", 1, LogicalType::Bool, Value::boolean(true)},
      {arrow::date32(), "[19000]", 0, LogicalType::Date, Value::date(19000)},
      {arrow::date64(), "[86400000]", 0, LogicalType::Date, Value::date(1)},
      {arrow::date64(), "[-1]", 0, LogicalType::Date, Value::date(0)},
      {arrow::timestamp(arrow::TimeUnit::NANO), "[1234567]", 0, LogicalType::TimestampNs, Value::timestamp_ns(1234000)},
      {arrow::timestamp(arrow::TimeUnit::MILLI), "[1500]", 0, LogicalType::TimestampMs, Value::timestamp_ms(1500000)},
      {arrow::timestamp(arrow::TimeUnit::SECOND), "[2]", 0, LogicalType::TimestampSec, Value::timestamp_sec(2)},
      {arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), "[77]", 0, LogicalType::Timestamp, Value::timestamp(77)},
      {arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), "[3]", 0, LogicalType::TimestampTz, Value::timestamp_tz(3000000)},
      {arrow::timestamp(arrow::TimeUnit::NANO), "[-1500]", 0, LogicalType::TimestampTz, Value::timestamp_tz(-1)},
      {arrow::duration(arrow::TimeUnit::MICRO), "[90000000]", 0, LogicalType::Interval, Value::interval(0, 0, 90000000)},
      {arrow::int64(), "[42]", 0, LogicalType::String, Value::string("42")},
      {arrow::float64(), "[2.5, 3.0, 1e20]", 0, LogicalType::String, Value::string("2.5")},
      {arrow::float64(), "[2.5, 3.0, 1e20]", 1, LogicalType::String, Value::string("3")},
      {arrow::float64(), "[2.5, 3.0, 1e20]", 2, LogicalType::String, Value::string("100000000000000000000")},
      {arrow::boolean(), "[true]", 0, LogicalType::String, Value::string("true")},
      {arrow::int32(), "[-8]", 0, LogicalType::String, Value::string("-8")},
      {arrow::binary(), "[\"AQ==\"]", 0, LogicalType::Blob, Value::blob({'A', 'Q', '=', '='})},
      {arrow::list(arrow::int32()), "[[1, null, 3]]", 0, LogicalType::List,
       Value::list({Value::int32(1), Value(), Value::int32(3)})},
      {arrow::list(arrow::int32()), "[[1], []]", 1, LogicalType::List, Value::list({})},
      {arrow::list(arrow::date32()), "[[5]]", 0, LogicalType::List, Value::list({Value::string("1970-01-06")})},
      // Nested lists keep their structure (EXPORT writes INT64[][] so).
      {arrow::list(arrow::list(arrow::int64())), "[[[1, 2], [], null]]", 0, LogicalType::List,
       Value::list({Value::list({Value::int64(1), Value::int64(2)}), Value::list({}), Value()})},
      // EXPORT writes intervals with months or days, and unions, as text.
      {arrow::utf8(), R"(["14 months -3 days 5 us"])", 0, LogicalType::Interval, Value::interval(14, -3, 5)},
      {arrow::utf8(), R"(["x"])", 0, LogicalType::Union, Value::string("x")},
      {arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8()),
                       arrow::field("c", arrow::int64())}),
       "[{\"a\": 1, \"b\": \"x\", \"c\": null}]", 0, LogicalType::Struct,
       Value::struct_value({{"a", Value::string("1")}, {"b", Value::string("x")}, {"c", Value()}})},
      {arrow::map(arrow::utf8(), arrow::int64()), "[[[\"k\", 7]], [[\"j\", 1], [\"m\", null]]]", 0, LogicalType::Map,
       Value::map({{Value::string("k"), Value::string("7")}})},
      {arrow::map(arrow::utf8(), arrow::int64()), "[[[\"k\", 7]], [[\"j\", 1], [\"m\", null]]]", 1, LogicalType::Map,
       Value::map({{Value::string("j"), Value::string("1")}, {Value::string("m"), Value()}})},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.type->ToString() + " " + c.json);
    auto array = array_of(c.type, c.json);
    // A pair that is converted must also be accepted for the whole column, so each case holds both
    // functions to the same answer.
    ASSERT_TRUE(check_column_type(*c.type, c.target));
    auto value = convert_cell(*array, c.row, c.target, "col");
    ASSERT_TRUE(value.has_value()) << value.error().message;
    EXPECT_EQ(*value, c.expected) << value->to_debug_string();
  }
}

TEST(ParquetCellConversion, DictionaryTextIsTheEntrysText) {
  auto indices = array_of(arrow::int8(), "[1, 0, 1]");
  auto entries = array_of(arrow::utf8(), R"(["x", "y"])");
  auto array = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), arrow::utf8()), indices, entries);
  ASSERT_TRUE(array.ok());
  // Row 2 holds index 1, which points at the second entry, "y". Returning the index itself or
  // entry 2 would be wrong.
  EXPECT_EQ(*convert_cell(**array, 2, LogicalType::String, "c"), Value::string("y"));
}

TEST(ParquetCellConversion, BinaryTextReplacesIllFormedBytes) {
  arrow::BinaryBuilder builder;
  // The literal is split because A is a hex digit and would otherwise be read as part of the \xFF
  // escape. The length is passed explicitly, as the bytes are not text.
  ASSERT_TRUE(builder.Append("\xFF" "A", 2).ok());
  std::shared_ptr<arrow::Array> array;
  ASSERT_TRUE(builder.Finish(&array).ok());
  EXPECT_EQ(cell_text(*array, 0), "\xEF\xBF\xBD" "A");
  // The other byte kinds render raw bytes; a String value still gets UTF-8.
  arrow::LargeBinaryBuilder large;
  ASSERT_TRUE(large.Append("\xFF" "B", 2).ok());
  arrow::FixedSizeBinaryBuilder fixed(arrow::fixed_size_binary(2));
  // The type fixes the width at two bytes, so no length is passed and the literal must supply
  // exactly two.
  ASSERT_TRUE(fixed.Append("C\xFE").ok());
  for (arrow::ArrayBuilder* builder : std::initializer_list<arrow::ArrayBuilder*>{&large, &fixed}) {
    std::shared_ptr<arrow::Array> bytes;
    ASSERT_TRUE(builder->Finish(&bytes).ok());
    auto value = convert_cell(*bytes, 0, LogicalType::String, "s");
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(is_valid_utf8(value->as_string())) << bytes->type()->ToString();
    // Valid UTF-8 alone could also come from dropping the bad byte. Finding U+FFFD shows that it
    // was replaced.
    EXPECT_NE(value->as_string().find("\xEF\xBF\xBD"), std::string::npos) << bytes->type()->ToString();
  }
}

TEST(ParquetCellConversion, RefusesWithRowAndMessage) {
  auto seconds = array_of(arrow::duration(arrow::TimeUnit::SECOND), "[null, 5]");
  // An array of the wrong type is reported with row 0 although row 1 was asked for, because the
  // error concerns the array and not one cell. The failed string cast below does report its row,
  // 1.
  EXPECT_EQ(convert_cell(*seconds, 1, LogicalType::Interval, "span").error(),
            (CellConversionError{"span", "expected array type duration[us] but got duration[s]", 0}));
  auto large = array_of(arrow::large_binary(), "[\"a\"]");
  EXPECT_EQ(convert_cell(*large, 0, LogicalType::Blob, "b").error().message,
            "expected array type binary but got large_binary");
  auto text = array_of(arrow::utf8(), "[\"a\", \"b\"]");
  EXPECT_EQ(convert_cell(*text, 1, LogicalType::Int64, "n").error(),
            (CellConversionError{"n", "cannot cast string to Int64", 1}));
  EXPECT_EQ(convert_cell(*text, 1, LogicalType::Date, "n").error().message, "cannot cast string to Date");
  // Seconds that do not fit 64-bit microseconds are refused, never wrapped.
  auto far = array_of(arrow::timestamp(arrow::TimeUnit::SECOND), "[1, 9223372036854775807]");
  // TimestampSec stores seconds, yet the value still passes through microseconds, so multiplying
  // by 1000000 must not overflow 64 bits.
  EXPECT_EQ(convert_cell(*far, 1, LogicalType::TimestampSec, "t").error(),
            (CellConversionError{"t", "timestamp[s] 9223372036854775807 does not fit Timestamp microseconds", 1}));
  // The negative side needs the same check: this value fits 64 bits as milliseconds but not after
  // multiplying by 1000.
  auto far_ms = array_of(arrow::timestamp(arrow::TimeUnit::MILLI), "[-9223372036854775807]");
  EXPECT_FALSE(convert_cell(*far_ms, 0, LogicalType::TimestampMs, "t").has_value());
  auto far_date = array_of(arrow::date64(), "[9223372036854775807]");
  // Dividing by 86400000 ms leaves about 106751991167 days, far beyond a 32-bit day count.
  EXPECT_EQ(convert_cell(*far_date, 0, LogicalType::Date, "d").error().message,
            "Date64 9223372036854775807 does not fit Date days");
}

TEST(ParquetCellConversion, ColumnTypeNeverNarrowsOrCrossesSignedness) {
  struct Check {
    std::shared_ptr<arrow::DataType> type;
    LogicalType target;
    bool accepted;
  };
  // Refusal follows the types, not the values: uint32 to Int64 is refused although every uint32
  // would fit. A time zone on a microsecond timestamp makes no difference, but a millisecond unit
  // does. Acceptance here is no guarantee for the cells: large_binary passes for Blob, while
  // convert_cell refuses it in the test above.
  const std::vector<Check> checks = {
      {arrow::int64(), LogicalType::Int32, false},  {arrow::uint32(), LogicalType::Int64, false},
      {arrow::int32(), LogicalType::Double, false}, {arrow::float64(), LogicalType::Float, false},
      {arrow::int32(), LogicalType::Serial, false}, {arrow::large_utf8(), LogicalType::String, true},
      {arrow::float16(), LogicalType::Double, false}, {arrow::large_list(arrow::int8()), LogicalType::List, false},
      {arrow::timestamp(arrow::TimeUnit::MILLI), LogicalType::Timestamp, false},
      {arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"), LogicalType::Timestamp, true},
      {arrow::duration(arrow::TimeUnit::NANO), LogicalType::Interval, true},
      {arrow::large_binary(), LogicalType::Blob, true},   {arrow::utf8(), LogicalType::Json, false},
      {arrow::utf8(), LogicalType::Int128, false},
  };
  for (const Check& c : checks) {
    EXPECT_EQ(check_column_type(*c.type, c.target), c.accepted)
        << c.type->ToString() << " -> " << logical_type_name(c.target);
  }
}

}  // namespace parquet_cell_conversion_test
}  // namespace tolv
