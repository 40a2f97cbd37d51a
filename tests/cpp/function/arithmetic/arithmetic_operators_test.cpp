/*
 * Exercises the five binary arithmetic operators on dynamically typed values, covering result
 * kinds, overflow rules and exact error texts. Most checks are table rows handed to expect_cases,
 * each with a label, a function category, a numeric id, the arguments and the expected value or
 * error. The last two tests call divide_values, modulo_values and add_numeric_values directly.
 */
#include "core/function/arithmetic/arithmetic_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace arithmetic_operators_test {

using namespace tolv::testing;

// The category and the number after it together select the function: 0 adds, 1 subtracts, 2
// multiplies, 3 divides and 4 takes the remainder.
constexpr auto A = FunctionCategory::Arithmetic;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();

// Int64 results wrap, so kMax + 1 is kMin, while UInt64 reports overflow and underflow as errors.
// Smaller integers widen first: Int8 -5 plus UInt16 2 is Int64 -3. An Int64 paired with a UInt64
// gives UInt64 in these rows, and adding -1 to an unsigned value is refused. A Float or Double
// operand makes a numeric result Double.
TEST(ArithmeticOperatorsTest, AddSubtractMultiply) {
  // Subtracting a negative Int64 from a UInt64 adds its magnitude: 3 - (-5) is 8, and 1 - kMin is
  // 2^63 + 1, although 2^63 itself does not fit in Int64. kMax * 2 is 2^64 - 2, which wraps to -2.
  expect_cases({
      {"wrapping add", A, 0, {i64(kMax), i64(1)}, i64(kMin)},
      {"int + double", A, 0, {i64(1), f64(2.5)}, f64(3.5)},
      {"double + int", A, 0, {f64(2.5), i64(1)}, f64(3.5)},
      {"text + text", A, 0, {str("ab"), str("cd")}, str("abcd")},
      {"text + int", A, 0, {str("ab"), i64(1)}, err("Cannot add String and Int64")},
      {"int32 + int32", A, 0, {Value::int32(5), Value::int32(2)}, i64(7)},
      {"int32 + int64", A, 0, {Value::int32(5), i64(2)}, i64(7)},
      {"int8 + uint16", A, 0, {Value::int8(-5), Value::uint16(2)}, i64(-3)},
      {"uint32 + uint64", A, 0, {Value::uint32(5), u64(2)}, u64(7)},
      {"bool + int", A, 0, {Value::boolean(true), i64(1)}, err("Cannot add Bool and Int64")},
      {"negative int + uint", A, 0, {i64(-1), u64(1)}, err("Cannot add Int64 and UInt64")},
      {"int + uint", A, 0, {i64(2), u64(3)}, u64(5)},
      {"uint overflow", A, 0, {u64(kUMax), u64(1)}, err("UInt64 addition overflow")},
      {"uint + double", A, 0, {u64(1), f64(1.0)}, f64(2.0)},
      {"int128 + int", A, 0, {Value::int128(Int128{}), i64(1)}, err("Cannot add Int128 and Int64")},
      {"int32 + float", A, 0, {Value::int32(5), f32(2.0f)}, f64(7.0)},
      {"float + text", A, 0, {f32(1.0f), str("x")}, err("Expected numeric value")},
      {"wrapping subtract", A, 1, {i64(kMin), i64(1)}, i64(kMax)},
      {"int - double", A, 1, {i64(1), f64(2.5)}, f64(-1.5)},
      {"double - int16", A, 1, {f64(1.5), Value::int16(2)}, f64(-0.5)},
      {"text - int", A, 1, {str("x"), i64(2)}, err("Cannot subtract non-numeric")},
      {"int - float", A, 1, {i64(1), f32(2.5f)}, f64(-1.5)},
      {"int32 - int32", A, 1, {Value::int32(5), Value::int32(2)}, i64(3)},
      {"uint - int underflow", A, 1, {u64(3), i64(5)}, err("UInt64 subtraction underflow")},
      {"uint - negative int", A, 1, {u64(3), i64(-5)}, u64(8)},
      {"uint - minimum int", A, 1, {u64(1), i64(kMin)}, u64((uint64_t{1} << 63) + 1)},
      {"uint - negative overflow", A, 1, {u64(kUMax), i64(-1)}, err("UInt64 subtraction overflow")},
      {"int - uint", A, 1, {i64(5), u64(3)}, u64(2)},
      {"negative int - uint", A, 1, {i64(-5), u64(3)}, err("Cannot subtract non-numeric")},
      {"wrapping multiply", A, 2, {i64(kMax), i64(2)}, i64(-2)},
      {"int * double", A, 2, {i64(2), f64(1.5)}, f64(3.0)},
      {"int32 * uint8", A, 2, {Value::int32(-2), Value::uint8(3)}, i64(-6)},
      {"bool * int", A, 2, {Value::boolean(true), i64(3)}, err("Cannot multiply non-numeric")},
      {"int * float", A, 2, {i64(2), f32(1.5f)}, f64(3.0)},
      {"uint overflow", A, 2, {u64(kUMax), i64(2)}, err("UInt64 multiplication overflow")},
      {"one argument", A, 1, {i64(1)}, err("Binary arithmetic requires 2 arguments")},
      {"no argument", A, 0, {}, err("Arithmetic requires at least one argument")},
  });
}

// Integer division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
// is -3, -7 % 3 is -1 and 7 % -3 is 1. Dividing kMin by -1 would give 2^63, one more than kMax, so
// both division and modulo report overflow there, while 5 % -1 is simply 0.
TEST(ArithmeticOperatorsTest, DivideAndModulo) {
  // A zero divisor is an error only between integers; one floating operand moves the row to IEEE
  // rules, so Int64 -7 / 0.0 is negative infinity. The modulo error depends on the kinds too:
  // Int64 7 % 0 reports a zero divisor, but UInt64 7 % Int64 0 reports a non-integer.
  expect_cases({
      {"7 / 2", A, 3, {i64(7), i64(2)}, i64(3)},
      {"-7 / 2", A, 3, {i64(-7), i64(2)}, i64(-3)},
      {"7 / 0", A, 3, {i64(7), i64(0)}, err("Division by zero")},
      // Floating division is IEEE 754: a zero divisor gives an infinity or NaN.
      {"7.0 / 0.0", A, 3, {f64(7.0), f64(0.0)}, f64(std::numeric_limits<double>::infinity())},
      {"7.0 / -0.0", A, 3, {f64(7.0), f64(-0.0)}, f64(-std::numeric_limits<double>::infinity())},
      {"-7 / 0.0", A, 3, {i64(-7), f64(0.0)}, f64(-std::numeric_limits<double>::infinity())},
      {"int32 / 0", A, 3, {Value::int32(7), Value::int16(0)}, err("Division by zero")},
      {"7.0 / NaN", A, 3, {f64(1.0), f64(std::numeric_limits<double>::quiet_NaN())},
       f64(std::numeric_limits<double>::quiet_NaN())},
      {"minimum / -1", A, 3, {i64(kMin), i64(-1)}, err("Int64 division overflow")},
      {"int / uint", A, 3, {i64(7), u64(2)}, u64(3)},
      {"negative int / uint", A, 3, {i64(-7), u64(2)}, err("Cannot divide non-numeric")},
      {"uint / negative int", A, 3, {u64(7), i64(-2)}, err("Cannot divide non-numeric")},
      {"uint / uint 0", A, 3, {u64(7), u64(0)}, err("Division by zero")},
      {"int / double", A, 3, {i64(7), f64(2.0)}, f64(3.5)},
      {"text / float 0", A, 3, {str("x"), f32(0.0f)}, err("Expected numeric value")},
      {"text / int", A, 3, {str("x"), i64(2)}, err("Cannot divide non-numeric")},
      {"float 1 / text", A, 3, {f32(1.0f), str("x")}, err("Expected numeric value")},
      {"7 % -3", A, 4, {i64(7), i64(-3)}, i64(1)},
      {"-7 % 3", A, 4, {i64(-7), i64(3)}, i64(-1)},
      {"7 % 0", A, 4, {i64(7), i64(0)}, err("Modulo by zero")},
      {"minimum % -1", A, 4, {i64(kMin), i64(-1)}, err("Int64 modulo overflow")},
      {"5 % -1", A, 4, {i64(5), i64(-1)}, i64(0)},
      {"7.5 % 2.0", A, 4, {f64(7.5), f64(2.0)}, f64(1.5)},
      {"7 % 2.5", A, 4, {i64(7), f64(2.5)}, f64(2.0)},
      {"text % int", A, 4, {str("x"), i64(2)}, err("Cannot modulo non-integer")},
      {"float remainder", A, 4, {f32(-7.5f), f64(2.0)}, f64(-1.5)},
      {"uint % int", A, 4, {u64(7), i64(4)}, u64(3)},
      {"uint % 0", A, 4, {u64(7), i64(0)}, err("Cannot modulo non-integer")},
  });
}

// The divisor is an Int64 zero, yet the floating left operand keeps it from being an integer
// division error. 0.0 / 0, 0.0 % 0 and 1.0f % 0 must all be NaN.
TEST(ArithmeticOperatorsTest, FloatingZeroDivisorGivesNaN) {
  for (const auto& [a, b] : {std::pair{f64(0.0), i64(0)}, std::pair{f32(1.0f), i64(0)}}) {
    for (auto* op : {&divide_values, &modulo_values}) {
      const auto got = (*op)(a, b);
      ASSERT_TRUE(got.has_value()) << got.error();
      // Only the second pair has kind Float, since f64(0.0) is a Double. Its quotient has still
      // been checked for success above.
      if (op == &divide_values && a.kind() == ValueKind::Float) continue;  // 1.0 / 0 is +inf
      // The kind is tested first so that as_double runs only on a Double. isnan is needed because
      // NaN never compares equal to itself.
      EXPECT_TRUE(got->kind() == ValueKind::Double && std::isnan(got->as_double())) << got->to_debug_string();
    }
  }
}

// Unlike function 0, which widens Int32 5 + Int32 2 to Int64 7, this helper leaves such a pair
// unadded.
TEST(ArithmeticOperatorsTest, AddNumericValues) {
  EXPECT_EQ(add_numeric_values(i64(kMax), i64(1)), i64(kMin));
  EXPECT_EQ(add_numeric_values(i64(1), f64(0.5)), f64(1.5));
  EXPECT_EQ(add_numeric_values(f64(0.5), i64(1)), f64(1.5));
  // Any other pair keeps the left operand.
  EXPECT_EQ(add_numeric_values(Value::int32(1), i64(1)), Value::int32(1));
  // A null on the left therefore stays null and the 1 is dropped.
  EXPECT_EQ(add_numeric_values(Value(), i64(1)), Value());
}

}  // namespace arithmetic_operators_test
}  // namespace tolv
