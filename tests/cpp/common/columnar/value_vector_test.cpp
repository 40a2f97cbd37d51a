/*
 * Checks PhysicalType and ValueVector, the fixed-capacity column buffer behind row-by-row writes.
 * A vector holds one fixed-width slot and one validity entry per row; a write fills the slot, sets
 * the validity and raises the size to the highest written row plus one. get_value decodes a slot
 * by the vector's type, not by the kind that was stored, though the vector remembers that kind
 * while it is uniform. Unsupported value and type pairs come back as an error, whereas rows
 * outside the capacity throw. The rest covers the code tables and the conversion of numeric lists
 * to doubles.
 */
#include "core/common/columnar/vector.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tolv {
namespace value_vector_test {

using P = PhysicalType;

TEST(PhysicalType, NamesWidthsAndCodes) {
  struct Case {
    uint8_t code;
    std::string_view name;
    size_t width;
  };
  // The codes are not contiguous: 18 and 19 are unused and Blob is 20. A String slot takes 256
  // bytes, one for the length and 255 for the text.
  const Case cases[] = {{0, "Any", 1},      {1, "Bool", 1},     {2, "Int64", 8},      {3, "Int32", 4},
                        {4, "Int16", 2},    {5, "Int8", 1},     {6, "UInt64", 8},     {7, "UInt32", 4},
                        {8, "UInt16", 2},   {9, "UInt8", 1},    {10, "Int128", 16},   {11, "Double", 8},
                        {12, "Float", 4},   {13, "Interval", 8}, {14, "String", 256}, {15, "Struct", 8},
                        {16, "List", 16},   {17, "Array", 16},  {20, "Blob", 256}};
  for (const Case& c : cases) {
    auto type = physical_type_from_code(c.code);
    // The cast to int makes the code print as a number; a uint8_t would be streamed as a
    // character.
    ASSERT_TRUE(type.has_value()) << int(c.code);
    EXPECT_EQ(physical_type_name(*type), c.name);
    EXPECT_EQ(physical_type_width(*type), c.width) << c.name;
  }
  EXPECT_FALSE(physical_type_from_code(18));
  EXPECT_FALSE(physical_type_from_code(19));
  EXPECT_FALSE(physical_type_from_code(21));
}

// Several kinds share one physical type, so the mapping cannot be reversed: Blob and Json both go
// to String although a Blob type exists, UInt128 goes to Int128, and Map and Union go to Struct.
TEST(PhysicalType, OfValueKind) {
  EXPECT_EQ(physical_type_of_kind(ValueKind::Null), P::Any);
  EXPECT_EQ(physical_type_of_kind(ValueKind::UInt8), P::UInt8);
  EXPECT_EQ(physical_type_of_kind(ValueKind::Int128), P::Int128);
  EXPECT_EQ(physical_type_of_kind(ValueKind::Json), P::String);
  EXPECT_EQ(physical_type_of_kind(ValueKind::Blob), P::String);
  EXPECT_EQ(physical_type_of_kind(ValueKind::TimestampTz), P::Int64);
  EXPECT_EQ(physical_type_of_kind(ValueKind::InternalID), P::Int64);
  EXPECT_EQ(physical_type_of_kind(ValueKind::UInt128), P::Int128);
  EXPECT_EQ(physical_type_of_kind(ValueKind::List), P::List);
  EXPECT_EQ(physical_type_of_kind(ValueKind::Map), P::Struct);
  EXPECT_EQ(physical_type_of_kind(ValueKind::Union), P::Struct);
}

TEST(PhysicalType, OfDeclaredColumnType) {
  const std::pair<uint8_t, P> cases[] = {{0, P::Any},      {10, P::Struct},  {13, P::Int64},  {22, P::Bool},
                                         {26, P::Int8},    {30, P::UInt8},   {34, P::Int64},  {39, P::Int64},
                                         {40, P::Interval}, {41, P::Int128}, {42, P::Struct}, {43, P::Int128},
                                         {44, P::String},  {45, P::Int64},   {51, P::String}, {53, P::List},
                                         {55, P::Struct},  {59, P::String}};
  for (auto [code, type] : cases) EXPECT_EQ(physical_type_of_logical_code(code), type) << int(code);
  // Codes without a type must give no value rather than a default such as Any, which is the result
  // for code 0.
  for (uint8_t unused : {1, 9, 14, 21, 46, 57, 58, 60, 255}) EXPECT_FALSE(physical_type_of_logical_code(unused));
}

// Four slots of 8 bytes make the 32 bytes of data, allocated up front. Validity starts at 1, so
// row 0 reads as no value because it is not below the size, not because it is null.
TEST(ValueVector, NewVectorHasNoRowsYet) {
  ValueVector v(P::Int64, 4);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(v.capacity(), 4u);
  EXPECT_EQ(v.data().size(), 32u);
  EXPECT_EQ(v.validity()[0], 1);
  EXPECT_FALSE(v.get_value(0).has_value());
}

// Writing row 2 first raises the size to 3. Rows 0 and 1 were never written, but they are now
// inside the vector, valid and zero, so a caller that wants nulls there has to write them.
TEST(ValueVector, RowsBelowTheHighestWrittenReadAsZero) {
  ValueVector v(P::Int64, 4);
  ASSERT_TRUE(v.set_value(2, Value::int64(7)));
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(v.get_value(0), Value::int64(0));
  EXPECT_EQ(v.get_value(1), Value::int64(0));
  EXPECT_EQ(v.get_value(2), Value::int64(7));
  EXPECT_FALSE(v.get_value(3).has_value());
}

// A null counts as a written row: the size grows and only the validity entry tells it from a zero
// or empty value.
TEST(ValueVector, NullRaisesSizeAndReadsAsNone) {
  ValueVector v(P::String, 2);
  ASSERT_TRUE(v.set_value(0, Value::null()));
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.validity()[0], 0);
  EXPECT_FALSE(v.get_value(0).has_value());
}

// One write into a vector of the given type. out is what get_value must return, and the refused
// cases leave it null because nothing is read back.
struct StoreCase {
  P type;
  Value in;
  Value out;
};

// The accepted pairs, with the value each reads back as.
TEST(ValueVector, AcceptedPairsReadBackAsTheVectorKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Integers keep their low bits, so Int64 -1 becomes the largest UInt64 and 4294967297 becomes
  // Int32 1. Doubles going to Int64 drop the fraction, as in -2.9 to -2, are clamped to the int64
  // range, and turn NaN into 0. A double too large for a float becomes infinity.
  const StoreCase cases[] = {
      {P::Bool, Value::boolean(true), Value::boolean(true)},
      {P::Int64, Value::int64(-5), Value::int64(-5)},
      {P::Int32, Value::int64(4294967297), Value::int32(1)},
      {P::UInt64, Value::int64(-1), Value::uint64(std::numeric_limits<uint64_t>::max())},
      {P::Double, Value::int64(3), Value::float64(3.0)},
      {P::Int64, Value::int32(-2), Value::int64(-2)},
      {P::UInt32, Value::int32(-1), Value::uint32(4294967295u)},
      {P::Int32, Value::int16(-3), Value::int32(-3)},
      {P::UInt16, Value::int16(-1), Value::uint16(65535)},
      {P::Int64, Value::int8(-4), Value::int64(-4)},
      {P::UInt8, Value::int8(-1), Value::uint8(255)},
      {P::Int64, Value::uint64(std::numeric_limits<uint64_t>::max()), Value::int64(-1)},
      {P::Int64, Value::uint32(4000000000u), Value::int64(4000000000)},
      {P::UInt16, Value::uint16(7), Value::uint16(7)},
      {P::Int64, Value::uint8(200), Value::int64(200)},
      {P::Int64, Value::float64(nan), Value::int64(0)},
      {P::Int64, Value::float64(1e300), Value::int64(std::numeric_limits<int64_t>::max())},
      {P::Int64, Value::float64(-1e300), Value::int64(std::numeric_limits<int64_t>::min())},
      {P::Int64, Value::float64(-2.9), Value::int64(-2)},
      {P::Float, Value::float64(0.1), Value::float32(0.1f)},
      {P::Float, Value::float64(1e300), Value::float32(std::numeric_limits<float>::infinity())},
      {P::Int64, Value::float32(2.5f), Value::int64(2)},
      {P::Double, Value::float32(0.5f), Value::float64(0.5)},
      {P::String, Value::string("héllo"), Value::string("héllo")},
      {P::Int64, Value::date(-3), Value::int64(-3)},
      {P::Int64, Value::timestamp_ms(5), Value::int64(5)},
      {P::Int64, Value::timestamp_tz(6), Value::int64(6)},
      {P::Int64, Value::dtime(7), Value::int64(7)},
  };
  for (const StoreCase& c : cases) {
    ValueVector v(c.type, 1);
    auto stored = v.set_value(0, c.in);
    ASSERT_TRUE(stored) << c.in.to_debug_string() << ": " << stored.error();
    EXPECT_EQ(v.get_value(0), c.out) << c.in.to_debug_string() << " into " << physical_type_name(c.type);
  }
}

// Acceptance depends on the exact pair, not on whether the value would fit: UInt32 1 is refused by
// an Int32 vector and Int64 1 by a Float vector. Some types, such as Int128 and Blob, refuse even
// a value of their own kind.
TEST(ValueVector, RefusedPairsLeaveTheVectorUnchanged) {
  const StoreCase cases[] = {
      {P::Float, Value::int64(1), Value()},
      {P::String, Value::blob({1, 2}), Value()},
      {P::List, Value::list({Value::int64(1)}), Value()},
      {P::Int32, Value::uint32(1), Value()},
      {P::Int128, Value::int128(5), Value()},
      {P::Blob, Value::blob({1}), Value()},
      {P::Interval, Value::interval(1, 2, 3), Value()},
      {P::Struct, Value::struct_value({}), Value()},
      {P::Int32, Value::date(1), Value()},
      {P::Bool, Value::int64(1), Value()},
  };
  for (const StoreCase& c : cases) {
    ValueVector v(c.type, 2);
    // Writing to row 1 makes an early side effect visible: raising the size before the refusal
    // would leave it at 2 instead of 0.
    auto stored = v.set_value(1, c.in);
    ASSERT_FALSE(stored) << c.in.to_debug_string();
    EXPECT_EQ(stored.error(), "Cannot set value " + c.in.to_debug_string() + " into vector of type " +
                                  std::string(physical_type_name(c.type)));
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.validity()[1], 1);
  }
  ValueVector v(P::Float, 1);
  // The loop builds its expected text with to_debug_string, so this literal fixes the actual
  // wording once.
  EXPECT_EQ(v.set_value(0, Value::int64(1)).error(), "Cannot set value Int64(1) into vector of type Float");
}

// The length is kept in the first byte of the slot, and 255 is the largest number a byte can hold.
// A longer string is refused rather than cut, and the failed write to row 1 leaves the size at 1.
TEST(ValueVector, InlineStringLimitIs255Bytes) {
  ValueVector v(P::String, 2);
  ASSERT_TRUE(v.set_value(0, Value::string(std::string(255, 'x'))));
  EXPECT_EQ(v.get_value(0), Value::string(std::string(255, 'x')));
  EXPECT_EQ(v.data()[0], 255);
  auto refused = v.set_value(1, Value::string(std::string(256, 'y')));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cannot store string of 256 bytes: inline string storage limit is 255 bytes");
  EXPECT_EQ(v.size(), 1u);
}

// The write accepts the raw bytes and the replacement happens on reading: "a" stays and the stray
// 0xFF becomes one U+FFFD.
TEST(ValueVector, InvalidUtf8InASlotReadsWithReplacement) {
  ValueVector v(P::String, 1);
  ASSERT_TRUE(v.set_value(0, Value::string(std::string("a\xff", 2))));
  EXPECT_EQ(v.get_value(0), Value::string("a\xEF\xBF\xBD"));
}

TEST(ValueVector, NestedVectorsReadBackEmptyValues) {
  ValueVector s(P::Struct, 1), l(P::List, 1), i(P::Int128, 1);
  ASSERT_TRUE(s.set_value(0, Value::null()));
  // The null written above cleared the validity of row 0; the raw write sets it again, otherwise
  // the struct would read as no value.
  s.set_i64(0, 1);
  l.set_i64(0, 1);
  i.set_i64(0, 1);
  EXPECT_EQ(s.get_value(0), Value::struct_value({}));
  EXPECT_EQ(l.get_value(0), Value::list({}));
  // Int128 slots have no decoded form, so even a valid row gives no value, unlike Struct and List,
  // which give empty ones.
  EXPECT_FALSE(i.get_value(0).has_value());
}

TEST(ValueVector, RawSettersWriteAtTheSlotWidth) {
  ValueVector v(P::Int64, 3);
  // The upper four bytes keep their initial zeros, so there is no sign extension: the slot reads
  // 4294967295, not -1.
  v.set_i32(1, -1);  // low 4 bytes of slot 1
  EXPECT_EQ(v.get_value(1), Value::int64(0xFFFFFFFF));
  ValueVector d(P::Double, 1);
  d.set_f64(0, 2.5);
  EXPECT_EQ(d.get_value(0), Value::float64(2.5));
}

// Row 2 is the first row past a capacity of 2. These are thrown errors, unlike a refused value,
// and they must occur before the size changes.
TEST(ValueVector, WritesOutsideTheCapacityAreRefused) {
  ValueVector v(P::Int64, 2);
  EXPECT_THROW((void)v.set_value(2, Value::int64(1)), std::out_of_range);
  EXPECT_THROW(v.set_i64(5, 1), std::out_of_range);
  // An 8-byte raw write into the last slot of a 1-byte-wide vector.
  ValueVector b(P::Bool, 2);
  // Row 1 is within the capacity, but the buffer is only 2 bytes long, so checking the row number
  // alone would let 8 bytes run past its end.
  EXPECT_THROW(b.set_i64(1, 1), std::out_of_range);
  EXPECT_EQ(v.size(), 0u);
  EXPECT_EQ(b.size(), 0u);
}

// No kind is known before the first value. The null leaves Date in place, while the Int64 in row 2
// clears it, even though both kinds use the same 8-byte slot.
TEST(ValueVector, StoredKindIsKeptOnlyWhileUniform) {
  ValueVector v(P::Int64, 3);
  EXPECT_FALSE(v.stored_kind());
  ASSERT_TRUE(v.set_value(0, Value::date(1)));
  ASSERT_TRUE(v.set_value(1, Value::null()));
  EXPECT_EQ(v.stored_kind(), ValueKind::Date);
  ASSERT_TRUE(v.set_value(2, Value::int64(1)));
  EXPECT_FALSE(v.stored_kind());
}

// Int32, Int64, Float32 and Float64 elements may be mixed and are widened to double. The first
// element of another kind fails the whole call, and an empty list gives an empty vector, not an
// error.
TEST(ValueToF64Vector, ConvertsNumericListsOnly) {
  auto ok = value_to_f64_vector(Value::list({Value::int32(1), Value::float32(0.5f), Value::int64(2), Value::float64(3)}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<double>{1.0, 0.5, 2.0, 3.0}));
  EXPECT_EQ(value_to_f64_vector(Value::list({}))->size(), 0u);
  // UInt8 is refused although it is a number, and the Int64 before it does not lead to a partial
  // result.
  EXPECT_EQ(value_to_f64_vector(Value::list({Value::int64(1), Value::uint8(2)})).error(),
            "Expected numeric value in vector list, got UInt8(2)");
  EXPECT_EQ(value_to_f64_vector(Value::list({Value::null()})).error(),
            "Expected numeric value in vector list, got Null");
  EXPECT_EQ(value_to_f64_vector(Value::string("x")).error(), "Expected List value for vector, got String(\"x\")");
}

}  // namespace value_vector_test
}  // namespace tolv

namespace tolv {
namespace value_vector_test {
TEST(PhysicalTypeOf, EveryListedLogicalTypeHasOne) {
  // The counter is wider than the code it holds, because a uint8_t would wrap from 255 to 0 and
  // the loop would never end.
  for (uint16_t code = 0; code < 256; ++code) {
    if (logical_type_from_code(static_cast<uint8_t>(code))) {
      EXPECT_TRUE(physical_type_of_logical_code(static_cast<uint8_t>(code)).has_value()) << code;
    }
  }
}
}  // namespace value_vector_test
}  // namespace tolv
