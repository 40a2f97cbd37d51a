// The Arithmetic category of the scalar functions: the operators, numeric
// and trigonometric functions, rand/set_seed and the bit operations, one row
// each (name, fewest arguments, kernel) in arithmetic_functions.cpp, in the
// order of `ArithmeticFunction`. `Ln` is the natural logarithm (`log`,
// `ln`), `Log10` the base-10 one; `Negate`, the one-operand minus, has no
// name.
//
// Argument rules: with no arguments every function but pi and rand fails
// with "Arithmetic requires at least one argument"; the two-argument
// functions fail with their own "... requires 2 arguments" text; further
// arguments are ignored. The other error texts are listed with each
// function in arithmetic_functions.cpp and arithmetic_operators.h.
//
// Pure and thread-safe, except that rand and set_seed touch the calling
// thread's random state.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of the category (fixed: plans and tests name them).
enum class ArithmeticFunction : uint8_t {
  Add, Subtract, Multiply, Divide, Modulo, Abs, Ceil, Floor, Round, Negate, Power, Sqrt, Ln, Exp, Sin,
  Cos, Tan, Asin, Acos, Atan, Atan2, Sinh, Cosh, Tanh, Degrees, Radians, Sign, Pi, Rand, Cbrt,
  Cot, Log2, Even, Gcd, Lcm, Factorial, Gamma, LogGamma, SetSeed, BitwiseAnd, BitwiseOr, BitwiseXor, ShiftLeft,
  ShiftRight, Log10,
};

std::span<const BuiltinScalar<ArithmeticFunction>> arithmetic_functions();

// A function from binary64 to binary64.
using DoubleMap = double (*)(double);

// For the functions whose result is a Double computed from their first
// argument read with `value_to_f64` (sqrt, ln, exp, the trigonometric and
// hyperbolic ones, degrees, radians, cbrt, cot, log2, log10, gamma,
// lgamma), the computation itself, so that a caller mapping a whole column
// computes exactly what the function computes; null for every other index.
DoubleMap arithmetic_double_map(uint8_t index);

// Runs function `index` of the category; an index past the table fails
// with "Unknown Arithmetic function index {}".
ScalarResult evaluate_arithmetic(uint8_t index, std::span<const Value> args);

}  // namespace tolv
