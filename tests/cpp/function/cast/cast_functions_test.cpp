/*
 * Checks conversions between value kinds and the functions that build intervals from integers.
 * Every row names a category, a numeric id, the arguments and the exact result or error text, and
 * expect_cases runs them. In the cast category the id chooses the target kind, so the same input
 * can succeed under one id and fail under another. Only the NaN cast is checked outside the
 * tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace cast_functions_test {

using namespace tolv::testing;

// Target ids are 0 text, 1 Int64, 2 Int32, 3 Double, 4 Float, 5 Bool, 6 Date, 7 Timestamp and 8
// Interval.
constexpr auto K = FunctionCategory::Cast;
constexpr auto I = FunctionCategory::Interval;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(CastFunctionsTest, ToText) {
  // The double and bool rows take their expected text from to_display_string, so they tie the cast
  // to that method without fixing its format.
  expect_cases({
      // A text stays itself; other values give their display text.
      {"text", K, 0, {str("abc")}, str("abc")},
      {"int", K, 0, {i64(5)}, str("5")},
      {"double", K, 0, {f64(1.5)}, str(f64(1.5).to_display_string())},
      {"bool", K, 0, {Value::boolean(true)}, str(Value::boolean(true).to_display_string())},
      {"no argument", K, 0, {}, err("Cast requires an argument")},
  });
}

// Integer casts keep the low bits: 4294967297 is 2^32 + 1 and becomes Int32 1, and the largest
// UInt64 becomes -1. Floating values are cut toward zero and clamped to the target's range, with
// NaN giving 0. Text is strict instead: spaces, a lone sign and out-of-range numbers are errors.
// Digits are read left to right, so a number that overflows before its bad character reports the
// overflow.
TEST(CastFunctionsTest, ToNumbers) {
  // Each target accepts its own set of kinds: Bool and UInt8 convert to Int64 but not to Int32,
  // and Double refuses UInt32. Floating text that is too large or too small is no error; it
  // becomes an infinity or a signed zero. 16777217 is 2^24 + 1, halfway between two Floats, and
  // rounds to 16777216. 3.4028236e38 lies past the midpoint above the largest Float, so it becomes
  // infinity, while 3.4028235e38 rounds down to that maximum.
  expect_cases({
      {"text", K, 1, {str("42")}, i64(42)},
      {"signed text", K, 1, {str("-42")}, i64(-42)},
      {"leading space", K, 1, {str(" 42")}, err("Cannot cast string to int: invalid digit found in string")},
      {"empty", K, 1, {str("")}, err("Cannot cast string to int: cannot parse integer from empty string")},
      {"lone sign", K, 1, {str("-")}, err("Cannot cast string to int: invalid digit found in string")},
      {"too large", K, 1, {str("9223372036854775808")},
       err("Cannot cast string to int: number too large to fit in target type")},
      {"minimum", K, 1, {str("-9223372036854775808")}, i64(kMin)},
      {"too small", K, 1, {str("-9223372036854775809")},
       err("Cannot cast string to int: number too small to fit in target type")},
      {"overflow before a bad digit", K, 1, {str("99999999999999999999x")},
       err("Cannot cast string to int: number too large to fit in target type")},
      {"3.9", K, 1, {f64(3.9)}, i64(3)},
      {"-3.9", K, 1, {f64(-3.9)}, i64(-3)},
      {"1e300", K, 1, {f64(1e300)}, i64(kMax)},
      {"-inf float", K, 1, {f32(-INFINITY)}, i64(kMin)},
      {"NaN", K, 1, {f64(NAN)}, i64(0)},
      {"bool", K, 1, {Value::boolean(true)}, i64(1)},
      {"uint max", K, 1, {u64(std::numeric_limits<uint64_t>::max())}, i64(-1)},
      {"uint8", K, 1, {Value::uint8(200)}, i64(200)},
      {"int16", K, 1, {Value::int16(-7)}, i64(-7)},
      {"null", K, 1, {Value()}, err("Cannot cast to Int64")},
      {"date", K, 1, {Value::date(1)}, err("Cannot cast to Int64")},
      {"int32 low bits", K, 2, {i64(4294967297)}, Value::int32(1)},
      {"int32 saturates", K, 2, {f64(1e10)}, Value::int32(std::numeric_limits<int32_t>::max())},
      {"int32 text", K, 2, {str("2147483648")},
       err("Cannot cast string to int32: number too large to fit in target type")},
      {"int32 of bool", K, 2, {Value::boolean(true)}, err("Cannot cast to Int32")},
      {"int32 of uint8", K, 2, {Value::uint8(1)}, err("Cannot cast to Int32")},
      {"double of int", K, 3, {i64(3)}, f64(3.0)},
      {"double of float", K, 3, {f32(0.5f)}, f64(0.5)},
      {"double of uint32", K, 3, {Value::uint32(7)}, err("Cannot cast to Double")},
      {"double of bool", K, 3, {Value::boolean(true)}, err("Cannot cast to Double")},
      {"double text", K, 3, {str("1.5e3")}, f64(1500.0)},
      {"double text inf", K, 3, {str("-Infinity")}, f64(-INFINITY)},
      {"double text too large", K, 3, {str("1e400")}, f64(INFINITY)},
      {"double text too small", K, 3, {str("-1e-400")}, f64(-0.0)},
      {"double text subnormal", K, 3, {str("4.9e-324")}, f64(4.9e-324)},
      {"double text empty", K, 3, {str("")}, err("Cannot cast string to double: cannot parse float from empty string")},
      {"double text space", K, 3, {str(" 1")}, err("Cannot cast string to double: invalid float literal")},
      {"double text hex", K, 3, {str("0x10")}, err("Cannot cast string to double: invalid float literal")},
      {"double text nan payload", K, 3, {str("nan(1)")}, err("Cannot cast string to double: invalid float literal")},
      {"float of int", K, 4, {i64(16777217)}, f32(16777216.0f)},
      {"float of double", K, 4, {f64(1e300)}, f32(INFINITY)},
      {"float of int16", K, 4, {Value::int16(1)}, err("Cannot cast to Float")},
      {"float text", K, 4, {str("0.1")}, f32(0.1f)},
      {"float text near the maximum", K, 4, {str("3.4028235e38")}, f32(std::numeric_limits<float>::max())},
      {"float text above half way", K, 4, {str("3.4028236e38")}, f32(INFINITY)},
      {"float text subnormal", K, 4, {str("1e-45")}, f32(1e-45f)},
      {"float text underflow", K, 4, {str("-1e-46")}, f32(-0.0f)},
      {"float text overflow", K, 4, {str("1e39")}, f32(INFINITY)},
      {"float text bad", K, 4, {str("1e")}, err("Cannot cast string to float: invalid float literal")},
  });
  // Kept out of the table because NaN is unequal to itself, so isnan has to decide.
  const auto nan = call(K, 3, {str("NaN")});
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->as_double()));
}

// Words are matched without regard to case, but the error quotes the text as it was given. Any
// non-zero integer is true, as -2 shows, whereas a Double is refused even when it is exactly 1.0.
TEST(CastFunctionsTest, ToBool) {
  expect_cases({
      {"YES", K, 5, {str("YES")}, Value::boolean(true)},
      {"False", K, 5, {str("False")}, Value::boolean(false)},
      {"0", K, 5, {str("0")}, Value::boolean(false)},
      {"y", K, 5, {str("y")}, err("Cannot cast string 'y' to Bool")},
      {"shown before lowering", K, 5, {str("TRUTH")}, err("Cannot cast string 'TRUTH' to Bool")},
      {"int", K, 5, {i64(-2)}, Value::boolean(true)},
      {"int32 zero", K, 5, {Value::int32(0)}, Value::boolean(false)},
      {"double", K, 5, {f64(1.0)}, err("Cannot cast to Bool")},
  });
}

// Dates count days and timestamps count microseconds from 1970, so day 19783 times 86400000000 is
// 1709251200000000. Turning a timestamp into a date rounds down, not toward zero: -1 microsecond
// already belongs to day -1. The minimum timestamp is about -106751991.17 days and gives
// -106751992.
TEST(CastFunctionsTest, ToDateTimestampAndInterval) {
  // The largest Int32 day count would need about 1.9e20 microseconds, far beyond Int64, so that
  // cast fails and does not wrap. An integer cast to an interval lands in the microsecond field.
  expect_cases({
      {"date text", K, 6, {str("2024-03-01")}, Value::date(19783)},
      {"invalid day", K, 6, {str("2023-02-29")}, err("Invalid date '2023-02-29': day was not in range")},
      {"date itself", K, 6, {Value::date(-5)}, Value::date(-5)},
      // A timestamp gives its calendar day, also before 1970.
      {"one microsecond before 1970", K, 6, {Value::timestamp(-1)}, Value::date(-1)},
      {"midnight before 1970", K, 6, {Value::timestamp(-86400000000)}, Value::date(-1)},
      {"after 1970", K, 6, {Value::timestamp(86400000000 + 5)}, Value::date(1)},
      {"minimum timestamp", K, 6, {Value::timestamp(kMin)}, Value::date(-106751992)},
      {"timestamp_ms", K, 6, {Value::timestamp_ms(0)}, err("Cannot cast to Date")},
      {"timestamp text", K, 7, {str("2024-03-01")}, Value::timestamp(1709251200000000)},
      {"date to timestamp", K, 7, {Value::date(19783)}, Value::timestamp(1709251200000000)},
      {"far date", K, 7, {Value::date(std::numeric_limits<int32_t>::max())},
       err("Cannot cast to Timestamp: date out of range")},
      {"timestamp itself", K, 7, {Value::timestamp(3)}, Value::timestamp(3)},
      {"timestamp of int", K, 7, {i64(3)}, err("Cannot cast to Timestamp")},
      {"interval of int", K, 8, {i64(7)}, Value::interval(0, 0, 7)},
      {"interval itself", K, 8, {Value::interval(1, 2, 3)}, Value::interval(1, 2, 3)},
      {"interval of text", K, 8, {str("1")}, err("Cannot cast to Interval")},
  });
}

// An interval holds months, days and microseconds separately. Years become months (2 gives 24),
// days stay days, and hours and smaller units become microseconds, so one hour is 3600000000.
TEST(IntervalFunctionsTest, Builders) {
  // Out-of-range input is not an error: 4294967297 months keeps its low 32 bits and becomes 1, and
  // hours wrap modulo 2^64. The expected wrapped value is multiplied as unsigned because signed
  // overflow is undefined in C++.
  expect_cases({
      {"to_years", I, 0, {i64(2)}, Value::interval(24, 0, 0)},
      {"to_months", I, 1, {i64(-3)}, Value::interval(-3, 0, 0)},
      {"to_months keeps low 32 bits", I, 1, {i64(4294967297)}, Value::interval(1, 0, 0)},
      {"to_days", I, 2, {i64(5)}, Value::interval(0, 5, 0)},
      {"to_hours", I, 3, {i64(1)}, Value::interval(0, 0, 3600000000)},
      {"to_minutes", I, 4, {i64(2)}, Value::interval(0, 0, 120000000)},
      {"to_seconds", I, 5, {i64(-1)}, Value::interval(0, 0, -1000000)},
      {"to_milliseconds", I, 6, {i64(3)}, Value::interval(0, 0, 3000)},
      {"to_microseconds", I, 7, {i64(kMax)}, Value::interval(0, 0, kMax)},
      {"to_hours wraps", I, 3, {i64(kMax)}, Value::interval(0, 0, static_cast<int64_t>(
                                                                      static_cast<uint64_t>(kMax) * 3600000000u))},
      {"to_days of double", I, 2, {f64(1.5)}, err("Interval functions require integer argument")},
  });
}

}  // namespace cast_functions_test
}  // namespace tolv
