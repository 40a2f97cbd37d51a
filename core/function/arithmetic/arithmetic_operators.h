// The five arithmetic operators of the Arithmetic category (indexes 0..4)
// and `add_numeric_values`.
//
// When either operand is a Float both are read with `value_to_f64` and the
// result is a Double ("/" and "%" read the right operand first and refuse a
// zero divisor before reading the left). Otherwise only Int64, UInt64,
// Double (and String for "+") take part: Int64 wraps, UInt64 results that
// leave the UInt64 range are errors. Errors, exactly:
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
