/*
 * Checks the value type that holds one datum of any kind: its tags, payload access, copying,
 * equality and hashing, and the JSON tree it can carry. Kind is part of a value's identity, so
 * equal numbers of different kinds are different values. Equality and hash are tested side by side
 * because hash containers need equal values to hash alike.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/common/value.h"

namespace tolv {
namespace value_model_test {

// Tags are compared with literal numbers, so inserting or moving a kind shows up here. Struct has
// the last tag, 29, which with 0 makes the 30 names.
TEST(ValueModel, TagsFollowTheFixedOrder) {
  EXPECT_EQ(Value().tag(), 0);
  EXPECT_EQ(Value::int64(1).tag(), 2);
  EXPECT_EQ(Value::uint8(1).tag(), 9);
  EXPECT_EQ(Value::float64(1).tag(), 11);
  EXPECT_EQ(Value::timestamp(1).tag(), 16);
  EXPECT_EQ(Value::timestamp_sec(1).tag(), 20);
  EXPECT_EQ(Value::dtime(1).tag(), 25);
  EXPECT_EQ(Value::struct_value({}).tag(), 29);
  EXPECT_EQ(value_kind_name(ValueKind::InternalID), "InternalID");
  EXPECT_EQ(value_kind_name(ValueKind::TimestampTz), "TimestampTz");
  EXPECT_EQ(value_kind_names().size(), 30u);
}

TEST(ValueModel, KindsSharingAPayloadStayDistinct) {
  EXPECT_NE(Value::int64(5), Value::dtime(5));
  EXPECT_NE(Value::timestamp(5), Value::timestamp_ns(5));
  EXPECT_EQ(Value::timestamp_ms(5).as_timestamp().value, 5);
  EXPECT_EQ(Value::dtime(7).as_dtime(), 7);
  // Asking for another kind throws instead of reinterpreting the number, although both hold an
  // integer.
  EXPECT_THROW((void)Value::dtime(7).as_int64(), std::bad_variant_access);
}

// Caps the object's size, so a large payload added inline to the value fails here.
TEST(ValueModel, StaysSmall) { EXPECT_LE(sizeof(Value), 48u); }

TEST(ValueModel, UnionCopiesAreDeep) {
  Value inner = Value::list({Value::int64(1), Value::string("x")});
  Value u = Value::union_value("num", inner);
  Value copy = u;
  EXPECT_EQ(copy, u);
  // Mutating the original's boxed member leaves the copy alone.
  auto& boxed = *u.get<ValueKind::Union>().get().value;
  boxed.as_list().push_back(Value::null());
  EXPECT_NE(copy, u);
  // The push gave the original three items; the copy must still have the two it was made with.
  EXPECT_EQ(copy.as_union().value->as_list().size(), 2u);
}

// Floats are compared by representation, unlike the built-in ==: NaN equals itself, so it can be
// found again in a hash set, and 0.0 differs from -0.0.
TEST(ValueModel, EqualityIsByRepresentationAndAgreesWithHash) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Value::float64(nan), Value::float64(nan));
  EXPECT_NE(Value::float64(0.0), Value::float64(-0.0));
  EXPECT_NE(Value::int64(1), Value::int32(1));
  Value nested = Value::map({{Value::string("k"), Value::struct_value({{"a", Value::float32(1.5f)}})}});
  Value same = nested;
  EXPECT_EQ(nested, same);
  EXPECT_EQ(nested.hash(), same.hash());
  EXPECT_EQ(Value::float64(nan).hash(), Value::float64(nan).hash());

  JsonObject obj;
  obj["b"] = JsonValue::integer(-1);
  obj["a"] = JsonValue::float64(0.5);
  Value j1 = Value::json(JsonValue::object(obj));
  Value j2 = Value::json(JsonValue::object(obj));
  EXPECT_EQ(j1, j2);
  EXPECT_EQ(j1.hash(), j2.hash());

  // The two integers fold into one entry, while the string "1" is another kind, so three remain.
  std::unordered_set<Value> set{Value::int64(1), Value::int64(1), Value::string("1"), Value::null()};
  EXPECT_EQ(set.size(), 3u);
}

TEST(ValueModel, JsonTreeKeepsKeysInByteOrderAndNormalisesNumbers) {
  JsonObject obj;
  obj["\xc3\xa9"] = JsonValue::null();  // U+00E9 sorts after every ASCII key
  obj["b"] = JsonValue::null();
  obj["B"] = JsonValue::null();
  std::string order;
  for (const auto& [k, v] : obj) order += k + "|";
  EXPECT_EQ(order, "B|b|\xc3\xa9|");
  // Non-negative integers are held as unsigned whichever sign the source type had; only negative
  // ones stay signed.
  EXPECT_TRUE(JsonNumber::from_int(5).is_uint());
  EXPECT_TRUE(JsonNumber::from_int(-5).is_int());
  // JSON has no infinity or NaN: the number type gives no result, and the value type falls back to
  // null.
  EXPECT_FALSE(JsonNumber::from_double(INFINITY).has_value());
  EXPECT_TRUE(JsonValue::float64(NAN).is_null());
  // The largest unsigned value does not fit a signed 64-bit integer, so the conversion is empty,
  // not -1.
  EXPECT_EQ(JsonNumber::from_uint(UINT64_MAX).to_int64(), std::nullopt);
}

}  // namespace value_model_test
}  // namespace tolv

namespace tolv {
namespace value_model_test {

// Inside a JSON document, zeros of either sign are equal, unlike plain float64 values, so their
// hashes must match too. The integer 1 and the float 1.0 still differ.
TEST(ValueModel, JsonDocumentsFollowJsonEquality) {
  auto doc = [](JsonValue v) { return Value::json(std::move(v)); };
  EXPECT_NE(doc(JsonValue::uint(1)), doc(JsonValue::float64(1.0)));
  EXPECT_EQ(doc(JsonValue::float64(0.0)), doc(JsonValue::float64(-0.0)));
  EXPECT_EQ(doc(JsonValue::float64(0.0)).hash(), doc(JsonValue::float64(-0.0)).hash());
  EXPECT_EQ(doc(JsonValue::integer(-1)), doc(JsonValue::integer(-1)));
}

}  // namespace value_model_test
}  // namespace tolv
