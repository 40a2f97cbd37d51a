// The five arithmetic operators of the Arithmetic category (Add, Subtract,
// Multiply, Divide, Modulo) and `add_numeric_values`.
//
// Any two numbers take part, in either order: every integer width below 64
// bits is read as Int64, Float as Double. With a Double on either side the
// result is the Double computed by IEEE 754 (a zero divisor gives an
// infinity or NaN; "%" is `fmod`). Otherwise Int64 wraps and UInt64 results
// that leave the UInt64 range are errors; integer division and remainder by
// zero are errors. "+" also joins two Strings. A Float beside a non-number
// fails with "Expected numeric value". Errors, exactly:
//   "Expected numeric value", "Cannot add {left type} and {right type}",
//   "Cannot subtract non-numeric", "Cannot multiply non-numeric",
//   "Cannot divide non-numeric", "Cannot modulo non-integer",
//   "Division by zero", "Modulo by zero", "UInt64 addition overflow",
//   "UInt64 subtraction underflow", "UInt64 subtraction overflow",
//   "UInt64 multiplication overflow", and for the one quotient and
//   remainder that leave the Int64 range (minimum Int64 by -1)
//   "Int64 division overflow" / "Int64 modulo overflow".
// Pure and thread-safe.
#pragma once

#include "core/common/value.h"
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult add_values(const Value& a, const Value& b);
ScalarResult subtract_values(const Value& a, const Value& b);
ScalarResult multiply_values(const Value& a, const Value& b);
ScalarResult divide_values(const Value& a, const Value& b);
ScalarResult modulo_values(const Value& a, const Value& b);

// The addition of the aggregation and projection operators: Int64 + Int64
// wraps; Int64 with Double (either order) and Double + Double give Double;
// any other pair gives `a` unchanged. Never fails.
Value add_numeric_values(const Value& a, const Value& b);

}  // namespace tolv
