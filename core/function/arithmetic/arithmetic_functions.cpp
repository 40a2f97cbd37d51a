/*
 * A function number picks a row of one compile-time table, and that row's kernel reads the
 * arguments and builds the result or an error text. evaluate_arithmetic does the lookup and the
 * first argument count check, and the small templates adapt functions of one value, one double or
 * two values to the kernel signature. Kernels that read only their first argument rely on that
 * first check, while those that need two check again themselves. The double functions come from
 * double_map_of, which also serves arithmetic_double_map, so both routes run the same computation.
 * Errors travel as the unexpected side of ScalarResult.
 */
#include "core/function/arithmetic/arithmetic_functions.h"

#include <array>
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
  // A value that cannot be read as a double ends here with value_to_f64's own error text, so f
  // runs on a successfully read number only.
  const auto x = value_to_f64(v);
  if (!x) return std::unexpected(x.error());
  return Value::float64(f(*x));
}

// The five operators share their argument check.
template <ScalarResult (*Operator)(const Value&, const Value&)>
ScalarResult binary_operator(Args args) {
  // The table asks for just one argument of these rows, so a call with a single operand gets this
  // far; without this test args[1] would be read past the end of the span.
  if (args.size() < 2) return scalar_failure("Binary arithmetic requires 2 arguments");
  return Operator(args[0], args[1]);
}

// Keeps the kind of its input: Int64 stays Int64, UInt64 is returned as it is, and Double stays
// Double.
ScalarResult absolute(const Value& v) {
  switch (v.kind()) {
    case K::Int64: {
      const int64_t n = v.as_int64();
      // The magnitude of the smallest Int64 is one more than the largest, so negating it would be
      // undefined overflow. It is clamped instead: -9223372036854775808 gives 9223372036854775807.
      if (n == std::numeric_limits<int64_t>::min()) return Value::int64(std::numeric_limits<int64_t>::max());
      return Value::int64(n < 0 ? -n : n);
    }
    case K::UInt64: return v;
    case K::Double: return Value::float64(std::fabs(v.as_double()));
    default: return scalar_failure("Abs requires numeric");
  }
}

// Shared body of ceiling and flooring, with f as the rounding step and refusal as the error text
// for other kinds.
template <typename F>
ScalarResult rounding(const Value& v, std::string_view refusal, F f) {
  // An Int64 is already whole, so f is skipped, but the result is still a Double. Beyond 2^53 the
  // conversion may round: 9007199254740993 becomes 9007199254740992.
  if (v.kind() == K::Int64) return Value::float64(static_cast<double>(v.as_int64()));
  if (v.kind() == K::Double) return Value::float64(f(v.as_double()));
  return scalar_failure(refusal);
}

// Every signed integer width gives an Int64 (the smaller ones cannot
// overflow), Float a Double.
ScalarResult negate(const Value& v) {
  switch (v.kind()) {
    // Subtracting from zero in unsigned arithmetic wraps where a signed minus would be undefined.
    // The smallest Int64 therefore negates to itself, and every other value gives its ordinary
    // negative.
    case K::Int64: return Value::int64(static_cast<int64_t>(0 - static_cast<uint64_t>(v.as_int64())));
    case K::Int32: return Value::int64(-static_cast<int64_t>(v.as_int32()));
    case K::Int16: return Value::int64(-static_cast<int64_t>(v.as_int16()));
    case K::Int8: return Value::int64(-static_cast<int64_t>(v.as_int8()));
    // The widening must come before the minus. Negating the unsigned value first would wrap, so 1
    // would become 4294967295 instead of -1.
    case K::UInt32: return Value::int64(-static_cast<int64_t>(v.as_uint32()));
    case K::UInt16: return Value::int64(-static_cast<int64_t>(v.as_uint16()));
    case K::UInt8: return Value::int64(-static_cast<int64_t>(v.as_uint8()));
    case K::Double: return Value::float64(-v.as_double());
    case K::Float: return Value::float64(-static_cast<double>(v.as_float()));
    default: return scalar_failure("Cannot negate non-numeric");
  }
}

// Gives a Double even for two integers: 2 and 10 give 1024.0, and 2 and -1 give 0.5. The base is
// read first, so when neither argument can be read the error is the one for the base.
ScalarResult power(Args args) {
  if (args.size() < 2) return scalar_failure("Power requires 2 arguments");
  const auto x = value_to_f64(args[0]);
  if (!x) return std::unexpected(x.error());
  const auto y = value_to_f64(args[1]);
  if (!y) return std::unexpected(y.error());
  return Value::float64(std::pow(*x, *y));
}

// The first argument is the y coordinate and the second the x, as in std::atan2. Swapping them
// changes the answer: (1, 0) gives about 1.5708, while (0, 1) gives 0.
ScalarResult arc_tangent2(Args args) {
  if (args.size() < 2) return scalar_failure("Atan2 requires 2 arguments");
  const auto y = value_to_f64(args[0]);
  if (!y) return std::unexpected(y.error());
  const auto x = value_to_f64(args[1]);
  if (!x) return std::unexpected(x.error());
  return Value::float64(std::atan2(*y, *x));
}

// Returns an Int64 of -1, 0 or 1 whatever kind the input had.
ScalarResult sign(const Value& v) {
  const auto x = value_to_f64(v);
  if (!x) return std::unexpected(x.error());
  // NaN fails both comparisons and so gives 0, as do 0.0 and -0.0.
  return Value::int64(*x > 0.0 ? 1 : (*x < 0.0 ? -1 : 0));
}

ScalarResult even(const Value& v) {
  if (v.kind() == K::Int64) return Value::int64(even_i64(v.as_int64()));
  // The fraction is removed upwards before the conversion, so even_i64 receives a whole number:
  // 2.1 reaches it as 3.
  if (v.kind() == K::Double) return Value::int64(even_i64(saturating_to_i64(std::ceil(v.as_double()))));
  return scalar_failure("Even requires numeric argument");
}

// One body for both functions; lcm selects the computation and the matching error texts. Both
// operands have to be Int64 exactly, with no widening of narrower integers.
ScalarResult gcd_or_lcm(Args args, bool lcm) {
  if (args.size() < 2) return scalar_failure(lcm ? "Lcm requires 2 arguments" : "Gcd requires 2 arguments");
  if (args[0].kind() != K::Int64 || args[1].kind() != K::Int64) {
    return scalar_failure(lcm ? "Lcm requires integer arguments" : "Gcd requires integer arguments");
  }
  const int64_t a = args[0].as_int64();
  const int64_t b = args[1].as_int64();
  const auto r = lcm ? lcm_i64(a, b) : gcd_i64(a, b);
  // An empty result from the helper is reported as overflow, so the dereference below happens only
  // when there is a value.
  if (!r) return scalar_failure(lcm ? "Lcm overflow" : "Gcd overflow");
  return Value::int64(*r);
}

ScalarResult factorial(const Value& v) {
  if (v.kind() != K::Int64) return scalar_failure("Factorial requires integer argument");
  // Negative input is refused here, so factorial_i64 is called with zero or more.
  if (v.as_int64() < 0) return scalar_failure("Factorial requires non-negative integer");
  return Value::int64(factorial_i64(v.as_int64()));
}

// Run for its side effect on the random state; the Int32 zero it returns carries no information.
ScalarResult set_seed(const Value& v) {
  double seed;
  if (v.kind() == K::Int64) {
    // Seeds are doubles, so Int64 seeds beyond 2^53 can coincide: 9007199254740992 and
    // 9007199254740993 set the same one.
    seed = static_cast<double>(v.as_int64());
  } else if (v.kind() == K::Double) {
    seed = v.as_double();
  } else {
    return scalar_failure("SetSeed requires numeric argument");
  }
  set_random_seed(seed);
  return Value::int32(0);
}

using AF = ArithmeticFunction;

// The two error texts of one bit operation: too few arguments, and an operand that is not Int64.
struct BitOperation {
  std::string_view count_text;
  std::string_view kind_text;
};

// Evaluated at compile time by bit_operation. The default case holds the right-shift texts, so a
// further bit operation needs its own case or it would report itself as a right shift.
constexpr BitOperation bit_operation_texts(AF f) {
  switch (f) {
    case AF::BitwiseAnd: return {"Bitwise AND requires 2 arguments", "Bitwise AND requires integer arguments"};
    case AF::BitwiseOr: return {"Bitwise OR requires 2 arguments", "Bitwise OR requires integer arguments"};
    case AF::BitwiseXor: return {"Bitwise XOR requires 2 arguments", "Bitwise XOR requires integer arguments"};
    case AF::ShiftLeft: return {"Bit shift left requires 2 arguments", "Bit shift left requires integer arguments"};
    default: return {"Bit shift right requires 2 arguments", "Bit shift right requires integer arguments"};
  }
}

// Shift counts use the low 6 bits of the second operand.
template <AF F>
ScalarResult bit_operation(Args args) {
  constexpr BitOperation op = bit_operation_texts(F);
  if (args.size() < 2) return scalar_failure(op.count_text);
  // Both operands must be Int64 exactly; narrower integers and UInt64 are refused rather than
  // widened.
  if (args[0].kind() != K::Int64 || args[1].kind() != K::Int64) return scalar_failure(op.kind_text);
  const int64_t a = args[0].as_int64();
  const int64_t b = args[1].as_int64();
  // Masking keeps the count in 0 to 63, since shifting a 64-bit value by 64 or more is undefined.
  // A count of 65 shifts by 1, and -1 shifts by 63.
  const unsigned shift = static_cast<unsigned>(b & 63);
  if constexpr (F == AF::BitwiseAnd) return Value::int64(a & b);
  if constexpr (F == AF::BitwiseOr) return Value::int64(a | b);
  if constexpr (F == AF::BitwiseXor) return Value::int64(a ^ b);
  // The shift is done unsigned so that bits pushed past the top are dropped: 1 shifted by 63 gives
  // the smallest Int64.
  if constexpr (F == AF::ShiftLeft) return Value::int64(static_cast<int64_t>(static_cast<uint64_t>(a) << shift));
  // Reached for the right shift, the one operation without a branch above. -8 shifted by 1 gives
  // -4.
  return Value::int64(a >> shift);  // arithmetic: the sign bit is copied
}

// A function of the first argument alone.
template <auto F>
ScalarResult on_first(Args args) {
  // There is no size check here: the row's min_args of 1, tested in evaluate_arithmetic,
  // guarantees args[0]. A caller that takes the kernel straight from the table must make that test
  // itself.
  return F(args[0]);
}

// Gives rounding a named function that can be passed to on_first as a template argument. 2.1 gives
// 3.0 and -2.1 gives -2.0.
ScalarResult ceiling(const Value& v) {
  return rounding(v, "Ceil requires numeric", [](double d) { return std::ceil(d); });
}

// The downward counterpart of ceiling: 2.9 gives 2.0 and -2.1 gives -3.0.
ScalarResult flooring(const Value& v) {
  return rounding(v, "Floor requires numeric", [](double d) { return std::floor(d); });
}

// As an example, 2.5 gives 3.0 and -2.5 gives -3.0.
ScalarResult round_half_away(const Value& v) {
  if (v.kind() != K::Double) return scalar_failure("Round requires numeric");
  return Value::float64(std::round(v.as_double()));  // halves away from zero
}

// The functions that are a Double computed from their one argument read as
// binary64 (`value_to_f64`); null for every other.
constexpr DoubleMap double_map_of(AF f) {
  // The lambdas capture nothing, which lets them convert to plain function pointers. None of them
  // checks its domain: the square root of -1 is NaN and the logarithm of 0 is negative infinity,
  // and both come back as ordinary Doubles, not as errors.
  switch (f) {
    case AF::Sqrt: return [](double x) { return std::sqrt(x); };
    case AF::Ln: return [](double x) { return std::log(x); };
    case AF::Exp: return [](double x) { return std::exp(x); };
    case AF::Sin: return [](double x) { return std::sin(x); };
    case AF::Cos: return [](double x) { return std::cos(x); };
    case AF::Tan: return [](double x) { return std::tan(x); };
    case AF::Asin: return [](double x) { return std::asin(x); };
    case AF::Acos: return [](double x) { return std::acos(x); };
    case AF::Atan: return [](double x) { return std::atan(x); };
    case AF::Sinh: return [](double x) { return std::sinh(x); };
    case AF::Cosh: return [](double x) { return std::cosh(x); };
    case AF::Tanh: return [](double x) { return std::tanh(x); };
    case AF::Degrees: return [](double x) { return x * 57.29577951308232; };
    case AF::Radians: return [](double x) { return x * 0.017453292519943295; };
    case AF::Cbrt: return [](double x) { return std::cbrt(x); };
    // At x = 0 the tangent is 0 and the division gives infinity.
    case AF::Cot: return [](double x) { return 1.0 / std::tan(x); };
    case AF::Log2: return [](double x) { return std::log2(x); };
    case AF::Gamma: return gamma_function;
    case AF::LogGamma: return log_gamma_function;
    case AF::Log10: return [](double x) { return std::log10(x); };
    default: return nullptr;
  }
}

// A function of the first argument read as a double, giving a Double.
template <AF F>
ScalarResult on_first_double(Args args) {
  // The map is fixed at compile time. F must have a case in double_map_of, because a null map
  // would be called without a test.
  constexpr DoubleMap map = double_map_of(F);
  return unary_double(args[0], map);
}

using ArithmeticRow = BuiltinScalar<AF>;

// Every arithmetic function but pi and rand takes at least one argument.
constexpr std::array kArithmeticFunctions{
    ArithmeticRow{AF::Add, {"+"}, 1, binary_operator<add_values>, 2},
    ArithmeticRow{AF::Subtract, {"-"}, 1, binary_operator<subtract_values>, 2},
    ArithmeticRow{AF::Multiply, {"*"}, 1, binary_operator<multiply_values>, 2},
    ArithmeticRow{AF::Divide, {"/"}, 1, binary_operator<divide_values>, 2},
    ArithmeticRow{AF::Modulo, {"%"}, 1, binary_operator<modulo_values>, 2},
    ArithmeticRow{AF::Abs, {"abs"}, 1, on_first<absolute>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Ceil, {"ceil", "ceiling"}, 1, on_first<ceiling>, 1, {LogicalType::Double, LogicalType::Double}},
    ArithmeticRow{AF::Floor, {"floor"}, 1, on_first<flooring>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Round, {"round"}, 1, on_first<round_half_away>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Negate, {}, 1, on_first<negate>, 1},
    ArithmeticRow{AF::Power, {"^", "pow"}, 1, power, 2},
    ArithmeticRow{AF::Sqrt, {"sqrt"}, 1, on_first_double<AF::Sqrt>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Ln, {"log", "ln"}, 1, on_first_double<AF::Ln>, 1, {LogicalType::Double, LogicalType::Any}},
    ArithmeticRow{AF::Exp, {"exp"}, 1, on_first_double<AF::Exp>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Sin, {"sin"}, 1, on_first_double<AF::Sin>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Cos, {"cos"}, 1, on_first_double<AF::Cos>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Tan, {"tan"}, 1, on_first_double<AF::Tan>, 1, {LogicalType::Double}},
    ArithmeticRow{AF::Asin, {"asin"}, 1, on_first_double<AF::Asin>, 1},
    ArithmeticRow{AF::Acos, {"acos"}, 1, on_first_double<AF::Acos>, 1},
    ArithmeticRow{AF::Atan, {"atan"}, 1, on_first_double<AF::Atan>, 1},
    ArithmeticRow{AF::Atan2, {"atan2"}, 1, arc_tangent2, 2},
    ArithmeticRow{AF::Sinh, {"sinh"}, 1, on_first_double<AF::Sinh>, 1},
    ArithmeticRow{AF::Cosh, {"cosh"}, 1, on_first_double<AF::Cosh>, 1},
    ArithmeticRow{AF::Tanh, {"tanh"}, 1, on_first_double<AF::Tanh>, 1},
    ArithmeticRow{AF::Degrees, {"degrees"}, 1, on_first_double<AF::Degrees>, 1},
    ArithmeticRow{AF::Radians, {"radians"}, 1, on_first_double<AF::Radians>, 1},
    ArithmeticRow{AF::Sign, {"sign"}, 1, on_first<sign>, 1},
    ArithmeticRow{AF::Pi, {"pi"}, 0, [](Args) -> ScalarResult { return Value::float64(3.141592653589793); }, 0},
    ArithmeticRow{AF::Rand, {"rand"}, 0, [](Args) -> ScalarResult { return Value::float64(next_random()); }, 0},
    ArithmeticRow{AF::Cbrt, {"cbrt"}, 1, on_first_double<AF::Cbrt>, 1},
    ArithmeticRow{AF::Cot, {"cot"}, 1, on_first_double<AF::Cot>, 1},
    ArithmeticRow{AF::Log2, {"log2"}, 1, on_first_double<AF::Log2>, 1},
    ArithmeticRow{AF::Even, {"even"}, 1, on_first<even>, 1},
    ArithmeticRow{AF::Gcd, {"gcd"}, 1, [](Args args) { return gcd_or_lcm(args, false); }, 2},
    ArithmeticRow{AF::Lcm, {"lcm"}, 1, [](Args args) { return gcd_or_lcm(args, true); }, 2},
    ArithmeticRow{AF::Factorial, {"factorial"}, 1, on_first<factorial>, 1},
    ArithmeticRow{AF::Gamma, {"gamma"}, 1, on_first_double<AF::Gamma>, 1},
    ArithmeticRow{AF::LogGamma, {"lgamma"}, 1, on_first_double<AF::LogGamma>, 1},
    ArithmeticRow{AF::SetSeed, {"set_seed"}, 1, on_first<set_seed>, 1},
    ArithmeticRow{AF::BitwiseAnd, {"bitwise_and", "&"}, 1, bit_operation<AF::BitwiseAnd>, 2},
    ArithmeticRow{AF::BitwiseOr, {"bitwise_or", "|"}, 1, bit_operation<AF::BitwiseOr>, 2},
    ArithmeticRow{AF::BitwiseXor, {"bitwise_xor", "#"}, 1, bit_operation<AF::BitwiseXor>, 2},
    ArithmeticRow{AF::ShiftLeft, {"bit_shift_left", "<<"}, 1, bit_operation<AF::ShiftLeft>, 2},
    ArithmeticRow{AF::ShiftRight, {"bit_shift_right", ">>"}, 1, bit_operation<AF::ShiftRight>, 2},
    ArithmeticRow{AF::Log10, {"log10"}, 1, on_first_double<AF::Log10>, 1},
};
// Rows are found by position, so row k has to describe function number k: Add is 0 and Abs is 5. A
// new function therefore needs its row at the same place as its enumerator.
static_assert(in_number_order(kArithmeticFunctions));

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run.
std::span<const BuiltinScalar<ArithmeticFunction>> arithmetic_functions() { return kArithmeticFunctions; }

DoubleMap arithmetic_double_map(uint8_t index) {
  // The bound is tested before the cast, so that an index past the table yields null. Callers must
  // test for null in any case, since functions such as Add have no map.
  if (index >= kArithmeticFunctions.size()) return nullptr;
  return double_map_of(static_cast<AF>(index));
}

// Dispatches by table position, with the argument count tested before the index is reported as
// unknown.
ScalarResult evaluate_arithmetic(uint8_t index, Args args) {
  const bool known = index < kArithmeticFunctions.size();
  // An unknown index counts as needing one argument, so with no arguments it gets the count error
  // and with one or more the unknown-index error. For Add, one argument passes here and is then
  // refused by its kernel.
  if (args.size() < (known ? kArithmeticFunctions[index].min_args : 1)) {
    return scalar_failure("Arithmetic requires at least one argument");
  }
  if (!known) return std::unexpected(fmt::format("Unknown Arithmetic function index {}", index));
  // The index is known to be within the table here, and args holds at least min_args values.
  return kArithmeticFunctions[index].kernel(args);
}

}  // namespace tolv
