/*
 * Checks the two text forms of a value and the comparison used for sorting. The display form
 * writes simple scalars bare and falls back to the debug notation for kinds such as lists and
 * 128-bit integers; the debug form names the kind in each case. Sorting has rules of its own: it
 * treats some values as equal that the value type's == keeps apart, and it refuses many pairs with
 * an error instead of inventing an order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/common/value.h"

namespace tolv {
namespace value_text_test {

// The keys go in as b, a, so output that lists a first shows that the object sorts them.
Value json_object_ba() {
  JsonObject o;
  o.emplace("b", JsonValue::uint(1));
  o.emplace("a", JsonValue::array({JsonValue::float64(1.0), JsonValue::null()}));
  return Value::json(JsonValue::object(std::move(o)));
}

TEST(ValueText, DisplayByKind) {
  // Strings appear as they are, without quotes or escapes. A plain timestamp prints Timestamp(5),
  // while the nanosecond one takes the debug form, with its kind wrapped around the payload's own
  // name.
  const std::pair<Value, const char*> cases[] = {
      {Value::null(), "null"},
      {Value::boolean(true), "true"},
      {Value::int64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value::int8(-3), "-3"},
      {Value::uint8(255), "255"},
      {Value::uint64(18446744073709551615ULL), "18446744073709551615"},
      {Value::float64(1.0), "1"},
      {Value::float64(1e20), "100000000000000000000"},
      {Value::float64(1e-7), "0.0000001"},
      {Value::float64(-0.0), "-0"},
      {Value::float32(0.1f), "0.1"},
      {Value::string("5"), "5"},
      {Value::string("a\"b\nc"), "a\"b\nc"},
      {Value::date(5), "Date(5)"},
      {Value::timestamp(5), "Timestamp(5)"},
      {Value::timestamp_ns(5), "TimestampNs(Timestamp(5))"},
      {Value::int128(-1), "Int128(-1)"},
      {Value::list({Value::int64(1), Value::null()}), "List([Int64(1), Null])"},
      {json_object_ba(), "Json(Object {\"a\": Array [Number(1.0), Null], \"b\": Number(1)})"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(v.to_display_string(), want);
  // The display form drops the kind, so it cannot tell the integer 5 from the string "5"; code
  // that needs the difference has to use the debug form.
  EXPECT_EQ(Value::int64(5).to_display_string(), Value::string("5").to_display_string());
}

TEST(ValueText, DebugByKind) {
  // The outer word is the kind and the inner one the payload's type, hence Date(Date(19723)). Kind
  // names can differ from the factory names: float64 prints as Double and float32 as Float. Floats
  // follow the debug layout, so 1e15 is written out and 1e16 is not, and an empty blob or list
  // keeps its brackets.
  const std::pair<Value, const char*> cases[] = {
      {Value::null(), "Null"},
      {Value::boolean(false), "Bool(false)"},
      {Value::int8(-3), "Int8(-3)"},
      {Value::uint128(5), "UInt128(5)"},
      {Value::dtime(7), "DTime(7)"},
      {Value::float64(1.0), "Double(1.0)"},
      {Value::float64(1e16), "Double(1e16)"},
      {Value::float64(1e15), "Double(1000000000000000.0)"},
      {Value::float64(0.0001), "Double(0.0001)"},
      {Value::float64(0.00001), "Double(1e-5)"},
      {Value::float64(-0.0), "Double(-0.0)"},
      {Value::float32(1e-7f), "Float(1e-7)"},
      {Value::string("a"), "String(\"a\")"},
      {Value::string("q\"\n"), R"(String("q\"\n"))"},
      {Value::blob({0, 255}), "Blob([0, 255])"},
      {Value::blob({}), "Blob([])"},
      {Value::date(19723), "Date(Date(19723))"},
      {Value::timestamp_tz(5), "TimestampTz(TimestampTZ(5))"},
      {Value::timestamp_sec(-5), "TimestampSec(Timestamp(-5))"},
      {Value::interval(1, 2, 3), "Interval(Interval { months: 1, days: 2, micros: 3 })"},
      {Value::internal_id(4, 17), "InternalID(InternalID { table_id: 4, offset: 17 })"},
      {Value::json(JsonValue::object()), "Json(Object {})"},
      {Value::json(JsonValue::array()), "Json(Array [])"},
      {Value::json(JsonValue::string("x\"")), R"(Json(String("x\"")))"},
      {Value::json(JsonValue::boolean(true)), "Json(Bool(true))"},
      {Value::union_value("num", Value::int64(1)), "Union(\"num\", Int64(1))"},
      {Value::list({}), "List([])"},
      {Value::map({{Value::string("a"), Value::int64(1)}}), "Map([(String(\"a\"), Int64(1))])"},
      {Value::struct_value({{"a", Value::int64(1)}, {"b", Value::null()}}),
       "Struct([(\"a\", Int64(1)), (\"b\", Null)])"},
      {Value::int128(kInt128Min), "Int128(-170141183460469231731687303715884105728)"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(v.to_debug_string(), want);
}

TEST(ValueSort, OrderAndRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto cmp = [](const Value& a, const Value& b) { return compare_values_for_sort(a, b); };
  // Null sorts before any other value and equals itself.
  EXPECT_EQ(cmp(Value::null(), Value::boolean(false)), SortOrder::Less);
  EXPECT_EQ(cmp(Value::boolean(false), Value::boolean(true)), SortOrder::Less);
  EXPECT_EQ(cmp(Value::null(), Value::null()), SortOrder::Equal);
  // NaN ranks above every number and equals itself, which gives sorting the consistent order that
  // the built-in < lacks.
  EXPECT_EQ(cmp(Value::float64(nan), Value::float64(1e308)), SortOrder::Greater);
  EXPECT_EQ(cmp(Value::float64(nan), Value::float64(nan)), SortOrder::Equal);
  // The two zeros tie here although == on values tells them apart.
  EXPECT_EQ(cmp(Value::float64(-0.0), Value::float64(0.0)), SortOrder::Equal);
  // Int64 and float64 are the mixed pair that can be compared, in either order, and an integer
  // still sorts below NaN.
  EXPECT_EQ(cmp(Value::int64(3), Value::float64(3.5)), SortOrder::Less);
  EXPECT_EQ(cmp(Value::float64(3.5), Value::int64(4)), SortOrder::Less);
  EXPECT_EQ(cmp(Value::int64(4), Value::float64(nan)), SortOrder::Less);
  EXPECT_EQ(cmp(Value::string("ab"), Value::string("abc")), SortOrder::Less);
  // Strings compare by unsigned bytes: C3 is above the 7A of "z", which a signed char would
  // reverse.
  EXPECT_EQ(cmp(Value::string("\xC3\xA9"), Value::string("z")), SortOrder::Greater);
  // Read as signed, the left value would be -1 and sort first.
  EXPECT_EQ(cmp(Value::uint64(UINT64_MAX), Value::uint64(1)), SortOrder::Greater);
  // Null is settled before the kinds are looked at, so it compares with a blob even though two
  // blobs are refused below.
  EXPECT_EQ(cmp(Value::null(), Value::blob({})), SortOrder::Less);
  EXPECT_EQ(cmp(Value::blob({}), Value::null()), SortOrder::Greater);
  EXPECT_EQ(cmp(Value::float32(nan), Value::float32(1.0f)), SortOrder::Greater);
  // Nearly related kinds are refused as well: int32 with int64, float32 with float64, int64 with
  // float32. Some kinds cannot be sorted even against themselves, such as blobs, lists and
  // millisecond timestamps.
  for (auto [a, b] : {std::pair{Value::int32(1), Value::int64(1)}, {Value::blob({}), Value::blob({})},
                      {Value::float32(1), Value::float64(1)}, {Value::int64(1), Value::float32(1)},
                      {Value::timestamp_ms(1), Value::timestamp_ms(2)}, {Value::list({}), Value::list({})}}) {
    auto r = cmp(a, b);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Cannot compare types for sort");
  }
}

}  // namespace value_text_test
}  // namespace tolv
