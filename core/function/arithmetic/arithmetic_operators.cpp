/*
 * Computes the binary operators on two Values. Each operator first asks numeric_pair to bring both
 * operands to Int64, UInt64 or Double; a pair with a Double is computed in binary64, and an
 * integer pair goes to the operator's integer rules. When no pair can be formed, a Float operand
 * leads to float_left_first, two strings are joined by addition, and anything else is an error.
 * For addition, subtraction and multiplication, two Int64 operands wrap around, while pairs with a
 * UInt64 are range-checked and give a UInt64. add_numeric_values stands apart: it handles just
 * Int64 and Double and has no error result.
 */
#include "core/function/arithmetic/arithmetic_operators.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/function/evaluator/value_ops.h"

namespace tolv {
namespace {

using K = ValueKind;
// The one dividend that overflows when divided by -1; divide_integers tests for it.
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();


// Signed overflow is undefined in C++, so the sum is taken modulo 2^64 and converted back: the
// largest Int64 plus 1 gives the smallest.
int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Wraps in the same way: the smallest Int64 minus 1 gives the largest.
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// Keeps the low 64 bits of the product, which are the same for signed and unsigned factors: 2^62
// times 2 gives the smallest Int64.
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// |v| as unsigned; exact for the minimum Int64.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Asked after numeric_pair has failed, so a true result means a Float beside something that
// widened refuses.
bool involves_float(const Value& a, const Value& b) { return a.kind() == K::Float || b.kind() == K::Float; }

// A number as one of the three kinds the operators compute in: every
// integer width below 64 bits as Int64 (each fits), Float as Double; none
// for anything that is not a number (Int128 and UInt128 included).
std::optional<Value> widened(const Value& v) {
  // UInt64 keeps its kind because its upper half does not fit an Int64.
  switch (v.kind()) {
    case K::Int64:
    case K::UInt64:
    case K::Double: return v;
    case K::Int32: return Value::int64(v.as_int32());
    case K::Int16: return Value::int64(v.as_int16());
    case K::Int8: return Value::int64(v.as_int8());
    case K::UInt32: return Value::int64(v.as_uint32());
    case K::UInt16: return Value::int64(v.as_uint16());
    case K::UInt8: return Value::int64(v.as_uint8());
    case K::Float: return Value::float64(static_cast<double>(v.as_float()));
    default: return std::nullopt;
  }
}

// Expects a value that has been through widened, since the default case reads it as a Double.
// Integers beyond 2^53 may be rounded.
double as_double(const Value& v) {
  switch (v.kind()) {
    case K::Int64: return static_cast<double>(v.as_int64());
    case K::UInt64: return static_cast<double>(v.as_uint64());
    default: return v.as_double();
  }
}

// Two numbers widened to a common footing: both Double when either is a
// Double (IEEE 754 arithmetic, a zero divisor included), else integers.
struct Pair {
  Value a;
  Value b;
  // When this is false the two kinds may still differ, with an Int64 beside a UInt64; the integer
  // rules sort that out.
  bool floating = false;
};

// Int32 7 with Float 0.5 becomes the Doubles 7.0 and 0.5, and UInt8 200 with UInt8 100 becomes two
// Int64, so their sum is 300 and not a wrapped byte.
std::optional<Pair> numeric_pair(const Value& a, const Value& b) {
  auto x = widened(a);
  auto y = widened(b);
  if (!x || !y) return std::nullopt;
  if (x->kind() == K::Double || y->kind() == K::Double) {
    return Pair{Value::float64(as_double(*x)), Value::float64(as_double(*y)), true};
  }
  return Pair{std::move(*x), std::move(*y), false};
}

// Reads left then right with value_to_f64 and applies `op`.
template <typename Op>
ScalarResult float_left_first(const Value& a, const Value& b, Op op) {
  // The left operand is read first, so if neither can be read the caller sees the left one's
  // error.
  const auto x = value_to_f64(a);
  if (!x) return std::unexpected(x.error());
  const auto y = value_to_f64(b);
  if (!y) return std::unexpected(y.error());
  return Value::float64(op(*x, *y));
}

ScalarResult uint_add(uint64_t a, uint64_t b) {
  uint64_t r;
  // The builtin returns true when the exact sum does not fit, so r is used only when it is exact.
  if (__builtin_add_overflow(a, b, &r)) return scalar_failure("UInt64 addition overflow");
  return Value::uint64(r);
}
ScalarResult uint_sub(uint64_t a, uint64_t b) {
  // Tested beforehand because the unsigned difference would wrap to a huge number: 3 minus 5
  // fails, while 5 minus 5 gives 0.
  if (b > a) return scalar_failure("UInt64 subtraction underflow");
  return Value::uint64(a - b);
}
ScalarResult uint_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return scalar_failure("UInt64 multiplication overflow");
  return Value::uint64(r);
}


// The integer rules, on operands `numeric_pair` widened to Int64 or UInt64.
ScalarResult add_integers(const Value& a, const Value& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64 && kb == K::Int64) return Value::int64(wrap_add(a.as_int64(), b.as_int64()));
  // The case of two Int64 has returned already, so b is a UInt64 here. A non-negative Int64
  // converts to unsigned without change.
  if (ka == K::Int64 && a.as_int64() >= 0) return uint_add(static_cast<uint64_t>(a.as_int64()), b.as_uint64());
  if (ka == K::UInt64 && kb == K::Int64 && b.as_int64() >= 0) {
    return uint_add(a.as_uint64(), static_cast<uint64_t>(b.as_int64()));
  }
  if (ka == K::UInt64 && kb == K::UInt64) return uint_add(a.as_uint64(), b.as_uint64());
  // The empty text is a signal to add_values, which replaces it with a message naming both operand
  // types. Giving it a text here would bypass that message.
  return std::unexpected(std::string());  // a negative Int64 beside a UInt64
}

ScalarResult subtract_integers(const Value& a, const Value& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64) {
    if (kb == K::Int64) return Value::int64(wrap_sub(a.as_int64(), b.as_int64()));
    // The result is a UInt64 and has to be zero or more: Int64 5 minus UInt64 3 gives 2.
    if (a.as_int64() >= 0) return uint_sub(static_cast<uint64_t>(a.as_int64()), b.as_uint64());
    return scalar_failure("Cannot subtract non-numeric");
  }
  if (kb == K::UInt64) return uint_sub(a.as_uint64(), b.as_uint64());
  const int64_t v = b.as_int64();
  if (v >= 0) return uint_sub(a.as_uint64(), static_cast<uint64_t>(v));
  uint64_t r;
  // Subtracting a negative number adds its magnitude: UInt64 10 minus Int64 -3 gives 13. magnitude
  // is used because a plain minus would overflow for the smallest Int64.
  if (__builtin_add_overflow(a.as_uint64(), magnitude(v), &r)) return scalar_failure("UInt64 subtraction overflow");
  return Value::uint64(r);
}

ScalarResult multiply_integers(const Value& a, const Value& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64 && kb == K::Int64) return Value::int64(wrap_mul(a.as_int64(), b.as_int64()));
  if (ka == K::Int64 && a.as_int64() >= 0) return uint_mul(static_cast<uint64_t>(a.as_int64()), b.as_uint64());
  if (ka == K::UInt64 && kb == K::UInt64) return uint_mul(a.as_uint64(), b.as_uint64());
  // The earlier branches leave b as an Int64 whenever a is a UInt64, so reading it as signed is
  // valid.
  if (ka == K::UInt64 && b.as_int64() >= 0) return uint_mul(a.as_uint64(), static_cast<uint64_t>(b.as_int64()));
  return scalar_failure("Cannot multiply non-numeric");
}

// Division and remainder share their operand rules; `op` computes the
// result of two non-zero-divisor operands of one signedness.
template <typename IntOp, typename UIntOp>
ScalarResult divide_integers(const Value& a, const Value& b, std::string_view zero_text, std::string_view overflow_text,
                             std::string_view refused_text, IntOp int_op, UIntOp uint_op) {
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64 && kb == K::Int64) {
    const int64_t x = a.as_int64();
    const int64_t y = b.as_int64();
    if (y == 0) return scalar_failure(zero_text);
    // The quotient would be 2^63, one more than the largest Int64. C++ leaves the remainder
    // undefined for this pair as well, so both operators need the test.
    if (x == kInt64Min && y == -1) return scalar_failure(overflow_text);
    // C++ truncates towards zero and gives the remainder the dividend's sign: -7 and 2 give -3 and
    // -1.
    return Value::int64(int_op(x, y));
  }
  if (ka == K::Int64) {
    // In a mixed pair a negative operand or a zero divisor falls through to refused_text;
    // zero_text is for operands of the same kind.
    if (a.as_int64() >= 0 && b.as_uint64() != 0) return Value::uint64(uint_op(static_cast<uint64_t>(a.as_int64()), b.as_uint64()));
  } else if (kb == K::Int64) {
    if (b.as_int64() > 0) return Value::uint64(uint_op(a.as_uint64(), static_cast<uint64_t>(b.as_int64())));
  } else {
    if (b.as_uint64() == 0) return scalar_failure(zero_text);
    return Value::uint64(uint_op(a.as_uint64(), b.as_uint64()));
  }
  return scalar_failure(refused_text);
}

}  // namespace

// Any two numbers are widened by `numeric_pair` first: every integer width
// and Float, in either order and with either of the other kinds. Double
// arithmetic is IEEE 754 throughout: a zero divisor gives an infinity or
// NaN. Integer division and remainder by zero are errors.

ScalarResult add_values(const Value& a, const Value& b) {
  if (auto p = numeric_pair(a, b)) {
    if (p->floating) return Value::float64(p->a.as_double() + p->b.as_double());
    auto sum = add_integers(p->a, p->b);
    // A sum or an error with a text is final. An empty error falls through to the message at the
    // end, which names the operands' types as they were before widening.
    if (sum || !sum.error().empty()) return sum;
  } else if (involves_float(a, b)) {
    return float_left_first(a, b, [](double x, double y) { return x + y; });
  } else if (a.kind() == K::String && b.kind() == K::String) {
    std::string joined;
    // Reserving the full length lets both appends go into one buffer.
    joined.reserve(a.as_string().size() + b.as_string().size());
    joined += a.as_string();
    joined += b.as_string();
    return Value::string(std::move(joined));
  }
  return std::unexpected(fmt::format("Cannot add {} and {}", value_type_name(a), value_type_name(b)));
}

ScalarResult subtract_values(const Value& a, const Value& b) {
  // A pair always returns from inside this block, so the Float test below sees only operands that
  // could not be paired.
  if (auto p = numeric_pair(a, b)) {
    if (p->floating) return Value::float64(p->a.as_double() - p->b.as_double());
    return subtract_integers(p->a, p->b);
  }
  if (involves_float(a, b)) return float_left_first(a, b, [](double x, double y) { return x - y; });
  return scalar_failure("Cannot subtract non-numeric");
}

ScalarResult multiply_values(const Value& a, const Value& b) {
  if (auto p = numeric_pair(a, b)) {
    if (p->floating) return Value::float64(p->a.as_double() * p->b.as_double());
    return multiply_integers(p->a, p->b);
  }
  if (involves_float(a, b)) return float_left_first(a, b, [](double x, double y) { return x * y; });
  return scalar_failure("Cannot multiply non-numeric");
}

ScalarResult divide_values(const Value& a, const Value& b) {
  if (auto p = numeric_pair(a, b)) {
    // Two integers never get here, so Int64 7 by Int64 2 gives 3, while Int64 7 by Double 2.0
    // gives 3.5.
    if (p->floating) return Value::float64(p->a.as_double() / p->b.as_double());
    return divide_integers(
        p->a, p->b, "Division by zero", "Int64 division overflow", "Cannot divide non-numeric",
        [](int64_t x, int64_t y) { return x / y; }, [](uint64_t x, uint64_t y) { return x / y; });
  }
  if (involves_float(a, b)) return float_left_first(a, b, [](double x, double y) { return x / y; });
  return scalar_failure("Cannot divide non-numeric");
}

ScalarResult modulo_values(const Value& a, const Value& b) {
  if (auto p = numeric_pair(a, b)) {
    // std::fmod keeps the dividend's sign, as the integer remainder does: -7.5 and 2.0 give -1.5.
    // A zero divisor gives NaN.
    if (p->floating) return Value::float64(std::fmod(p->a.as_double(), p->b.as_double()));
    return divide_integers(
        p->a, p->b, "Modulo by zero", "Int64 modulo overflow", "Cannot modulo non-integer",
        [](int64_t x, int64_t y) { return x % y; }, [](uint64_t x, uint64_t y) { return x % y; });
  }
  if (involves_float(a, b)) return float_left_first(a, b, [](double x, double y) { return std::fmod(x, y); });
  return scalar_failure("Cannot modulo non-integer");
}

// Adds without any way to report failure. Two Int64 wrap on overflow, and an Int64 beside a Double
// is converted to Double first.
Value add_numeric_values(const Value& a, const Value& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64 && kb == K::Int64) return Value::int64(wrap_add(a.as_int64(), b.as_int64()));
  if (ka == K::Int64 && kb == K::Double) return Value::float64(static_cast<double>(a.as_int64()) + b.as_double());
  if (ka == K::Double && kb == K::Int64) return Value::float64(a.as_double() + static_cast<double>(b.as_int64()));
  if (ka == K::Double && kb == K::Double) return Value::float64(a.as_double() + b.as_double());
  // Every other combination of kinds returns a unchanged and leaves b out, even when b alone is an
  // Int64 or a Double.
  return a;
}

}  // namespace tolv
