#include "core/function/arithmetic/arithmetic_functions.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/common/numeric_cast.h"
#include "core/function/arithmetic/arithmetic_operators.h"
#include "core/function/arithmetic/gamma.h"
#include "core/function/arithmetic/integer_math.h"
#include "core/function/arithmetic/random_state.h"
#include "core/function/evaluator/value_ops.h"

namespace tolv {
namespace {

using K = ValueKind;
using Args = std::span<const Value>;


// A function of one double read by value_to_f64.
template <typename F>
ScalarResult unary_double(const Value& v, F f) {
  const auto x = value_to_f64(v);
  if (!x) return std::unexpected(x.error());
  return Value::float64(f(*x));
}

ScalarResult binary_operator(uint8_t index, Args args) {
  if (args.size() < 2) return scalar_failure("Binary arithmetic requires 2 arguments");
  switch (index) {
    case 0: return add_values(args[0], args[1]);
    case 1: return subtract_values(args[0], args[1]);
    case 2: return multiply_values(args[0], args[1]);
    case 3: return divide_values(args[0], args[1]);
    default: return modulo_values(args[0], args[1]);
  }
}

ScalarResult absolute(const Value& v) {
  switch (v.kind()) {
    case K::Int64: {
      const int64_t n = v.as_int64();
      if (n == std::numeric_limits<int64_t>::min()) return Value::int64(std::numeric_limits<int64_t>::max());
      return Value::int64(n < 0 ? -n : n);
    }
    case K::UInt64: return v;
    case K::Double: return Value::float64(std::fabs(v.as_double()));
    default: return scalar_failure("Abs requires numeric");
  }
}

template <typename F>
ScalarResult rounding(const Value& v, std::string_view refusal, F f) {
  if (v.kind() == K::Int64) return Value::float64(static_cast<double>(v.as_int64()));
  if (v.kind() == K::Double) return Value::float64(f(v.as_double()));
  return scalar_failure(refusal);
}

// Every signed integer width gives an Int64 (the smaller ones cannot
// overflow), Float a Double.
ScalarResult negate(const Value& v) {
  switch (v.kind()) {
    case K::Int64: return Value::int64(static_cast<int64_t>(0 - static_cast<uint64_t>(v.as_int64())));
    case K::Int32: return Value::int64(-static_cast<int64_t>(v.as_int32()));
    case K::Int16: return Value::int64(-static_cast<int64_t>(v.as_int16()));
    case K::Int8: return Value::int64(-static_cast<int64_t>(v.as_int8()));
    case K::UInt32: return Value::int64(-static_cast<int64_t>(v.as_uint32()));
    case K::UInt16: return Value::int64(-static_cast<int64_t>(v.as_uint16()));
    case K::UInt8: return Value::int64(-static_cast<int64_t>(v.as_uint8()));
    case K::Double: return Value::float64(-v.as_double());
    case K::Float: return Value::float64(-static_cast<double>(v.as_float()));
    default: return scalar_failure("Cannot negate non-numeric");
  }
}

ScalarResult power(Args args) {
  if (args.size() < 2) return scalar_failure("Power requires 2 arguments");
  const auto x = value_to_f64(args[0]);
  if (!x) return std::unexpected(x.error());
  const auto y = value_to_f64(args[1]);
  if (!y) return std::unexpected(y.error());
  return Value::float64(std::pow(*x, *y));
}

ScalarResult arc_tangent2(Args args) {
  if (args.size() < 2) return scalar_failure("Atan2 requires 2 arguments");
  const auto y = value_to_f64(args[0]);
  if (!y) return std::unexpected(y.error());
  const auto x = value_to_f64(args[1]);
  if (!x) return std::unexpected(x.error());
  return Value::float64(std::atan2(*y, *x));
}

ScalarResult sign(const Value& v) {
  const auto x = value_to_f64(v);
  if (!x) return std::unexpected(x.error());
  return Value::int64(*x > 0.0 ? 1 : (*x < 0.0 ? -1 : 0));
}

ScalarResult even(const Value& v) {
  if (v.kind() == K::Int64) return Value::int64(even_i64(v.as_int64()));
  if (v.kind() == K::Double) return Value::int64(even_i64(saturating_to_i64(std::ceil(v.as_double()))));
  return scalar_failure("Even requires numeric argument");
}

ScalarResult gcd_or_lcm(Args args, bool lcm) {
  if (args.size() < 2) return scalar_failure(lcm ? "Lcm requires 2 arguments" : "Gcd requires 2 arguments");
  if (args[0].kind() != K::Int64 || args[1].kind() != K::Int64) {
    return scalar_failure(lcm ? "Lcm requires integer arguments" : "Gcd requires integer arguments");
  }
  const int64_t a = args[0].as_int64();
  const int64_t b = args[1].as_int64();
  const auto r = lcm ? lcm_i64(a, b) : gcd_i64(a, b);
  if (!r) return scalar_failure(lcm ? "Lcm overflow" : "Gcd overflow");
  return Value::int64(*r);
}

ScalarResult factorial(const Value& v) {
  if (v.kind() != K::Int64) return scalar_failure("Factorial requires integer argument");
  if (v.as_int64() < 0) return scalar_failure("Factorial requires non-negative integer");
  return Value::int64(factorial_i64(v.as_int64()));
}

ScalarResult set_seed(const Value& v) {
  double seed;
  if (v.kind() == K::Int64) {
    seed = static_cast<double>(v.as_int64());
  } else if (v.kind() == K::Double) {
    seed = v.as_double();
  } else {
    return scalar_failure("SetSeed requires numeric argument");
  }
  set_random_seed(seed);
  return Value::int32(0);
}

struct BitOperation {
  std::string_view count_text;
  std::string_view kind_text;
};

constexpr BitOperation kBitOperations[] = {
    {"Bitwise AND requires 2 arguments", "Bitwise AND requires integer arguments"},
    {"Bitwise OR requires 2 arguments", "Bitwise OR requires integer arguments"},
    {"Bitwise XOR requires 2 arguments", "Bitwise XOR requires integer arguments"},
    {"Bit shift left requires 2 arguments", "Bit shift left requires integer arguments"},
    {"Bit shift right requires 2 arguments", "Bit shift right requires integer arguments"},
};

// Indexes 39..43. Shift counts use the low 6 bits of the second operand.
ScalarResult bit_operation(uint8_t index, Args args) {
  const BitOperation& op = kBitOperations[index - 39];
  if (args.size() < 2) return scalar_failure(op.count_text);
  if (args[0].kind() != K::Int64 || args[1].kind() != K::Int64) return scalar_failure(op.kind_text);
  const int64_t a = args[0].as_int64();
  const int64_t b = args[1].as_int64();
  const unsigned shift = static_cast<unsigned>(b & 63);
  switch (index) {
    case 39: return Value::int64(a & b);
    case 40: return Value::int64(a | b);
    case 41: return Value::int64(a ^ b);
    case 42: return Value::int64(static_cast<int64_t>(static_cast<uint64_t>(a) << shift));
    default: return Value::int64(a >> shift);  // arithmetic: the sign bit is copied
  }
}

}  // namespace

ScalarResult evaluate_arithmetic(uint8_t index, Args args) {
  if (args.empty() && index != 27 && index != 28) return scalar_failure("Arithmetic requires at least one argument");
  switch (index) {
    case 0: case 1: case 2: case 3: case 4: return binary_operator(index, args);
    case 5: return absolute(args[0]);
    case 6: return rounding(args[0], "Ceil requires numeric", [](double d) { return std::ceil(d); });
    case 7: return rounding(args[0], "Floor requires numeric", [](double d) { return std::floor(d); });
    case 8:
      if (args[0].kind() != K::Double) return scalar_failure("Round requires numeric");
      return Value::float64(std::round(args[0].as_double()));  // halves away from zero
    case 9: return negate(args[0]);
    case 10: return power(args);
    case 11: return unary_double(args[0], [](double x) { return std::sqrt(x); });
    case 12: return unary_double(args[0], [](double x) { return std::log(x); });
    case 13: return unary_double(args[0], [](double x) { return std::exp(x); });
    case 14: return unary_double(args[0], [](double x) { return std::sin(x); });
    case 15: return unary_double(args[0], [](double x) { return std::cos(x); });
    case 16: return unary_double(args[0], [](double x) { return std::tan(x); });
    case 17: return unary_double(args[0], [](double x) { return std::asin(x); });
    case 18: return unary_double(args[0], [](double x) { return std::acos(x); });
    case 19: return unary_double(args[0], [](double x) { return std::atan(x); });
    case 20: return arc_tangent2(args);
    case 21: return unary_double(args[0], [](double x) { return std::sinh(x); });
    case 22: return unary_double(args[0], [](double x) { return std::cosh(x); });
    case 23: return unary_double(args[0], [](double x) { return std::tanh(x); });
    case 24: return unary_double(args[0], [](double x) { return x * 57.29577951308232; });
    case 25: return unary_double(args[0], [](double x) { return x * 0.017453292519943295; });
    case 26: return sign(args[0]);
    case 27: return Value::float64(3.141592653589793);
    case 28: return Value::float64(next_random());
    case 29: return unary_double(args[0], [](double x) { return std::cbrt(x); });
    case 30: return unary_double(args[0], [](double x) { return 1.0 / std::tan(x); });
    case 31: return unary_double(args[0], [](double x) { return std::log2(x); });
    case 32: return even(args[0]);
    case 33: return gcd_or_lcm(args, false);
    case 34: return gcd_or_lcm(args, true);
    case 35: return factorial(args[0]);
    case 36: return unary_double(args[0], gamma_function);
    case 37: return unary_double(args[0], log_gamma_function);
    case 38: return set_seed(args[0]);
    case 39: case 40: case 41: case 42: case 43: return bit_operation(index, args);
    case 44: return unary_double(args[0], [](double x) { return std::log10(x); });
    default: return std::unexpected(fmt::format("Unknown Arithmetic function index {}", index));
  }
}

}  // namespace tolv
