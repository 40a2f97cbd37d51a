#include "core/function/arithmetic/arithmetic_operators.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/function/evaluator/value_ops.h"

namespace tolv {
namespace {

using K = ValueKind;
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

ScalarResult fail(std::string_view text) { return std::unexpected(std::string(text)); }

int64_t wrap_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// |v| as unsigned; exact for the minimum Int64.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

bool involves_float(const Value& a, const Value& b) { return a.kind() == K::Float || b.kind() == K::Float; }

// Reads left then right with value_to_f64 and applies `op`.
template <typename Op>
ScalarResult float_left_first(const Value& a, const Value& b, Op op) {
  const auto x = value_to_f64(a);
  if (!x) return std::unexpected(x.error());
  const auto y = value_to_f64(b);
  if (!y) return std::unexpected(y.error());
  return Value::float64(op(*x, *y));
}

// Reads the divisor first and refuses a zero one before reading the left.
template <typename Op>
ScalarResult float_divisor_first(const Value& a, const Value& b, std::string_view zero_text, Op op) {
  const auto y = value_to_f64(b);
  if (!y) return std::unexpected(y.error());
  if (*y == 0.0) return fail(zero_text);
  const auto x = value_to_f64(a);
  if (!x) return std::unexpected(x.error());
  return Value::float64(op(*x, *y));
}

ScalarResult uint_add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return fail("UInt64 addition overflow");
  return Value::uint64(r);
}
ScalarResult uint_sub(uint64_t a, uint64_t b) {
  if (b > a) return fail("UInt64 subtraction underflow");
  return Value::uint64(a - b);
}
ScalarResult uint_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return fail("UInt64 multiplication overflow");
  return Value::uint64(r);
}

}  // namespace

ScalarResult add_values(const Value& a, const Value& b) {
  if (involves_float(a, b)) return float_left_first(a, b, [](double x, double y) { return x + y; });
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64) {
    if (kb == K::Int64) return Value::int64(wrap_add(a.as_int64(), b.as_int64()));
    if (kb == K::UInt64 && a.as_int64() >= 0) return uint_add(static_cast<uint64_t>(a.as_int64()), b.as_uint64());
    if (kb == K::Double) return Value::float64(static_cast<double>(a.as_int64()) + b.as_double());
  } else if (ka == K::UInt64) {
    if (kb == K::Int64 && b.as_int64() >= 0) return uint_add(a.as_uint64(), static_cast<uint64_t>(b.as_int64()));
    if (kb == K::UInt64) return uint_add(a.as_uint64(), b.as_uint64());
  } else if (ka == K::Double) {
    if (kb == K::Int64) return Value::float64(a.as_double() + static_cast<double>(b.as_int64()));
    if (kb == K::Double) return Value::float64(a.as_double() + b.as_double());
  } else if (ka == K::String && kb == K::String) {
    std::string joined;
    joined.reserve(a.as_string().size() + b.as_string().size());
    joined += a.as_string();
    joined += b.as_string();
    return Value::string(std::move(joined));
  }
  return std::unexpected(fmt::format("Cannot add {} and {}", value_type_name(a), value_type_name(b)));
}

ScalarResult subtract_values(const Value& a, const Value& b) {
  if (involves_float(a, b)) return float_left_first(a, b, [](double x, double y) { return x - y; });
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64) {
    if (kb == K::Int64) return Value::int64(wrap_sub(a.as_int64(), b.as_int64()));
    if (kb == K::UInt64 && a.as_int64() >= 0) return uint_sub(static_cast<uint64_t>(a.as_int64()), b.as_uint64());
  } else if (ka == K::UInt64) {
    if (kb == K::UInt64) return uint_sub(a.as_uint64(), b.as_uint64());
    if (kb == K::Int64) {
      const int64_t v = b.as_int64();
      if (v >= 0) return uint_sub(a.as_uint64(), static_cast<uint64_t>(v));
      uint64_t r;
      if (__builtin_add_overflow(a.as_uint64(), magnitude(v), &r)) return fail("UInt64 subtraction overflow");
      return Value::uint64(r);
    }
  } else if (ka == K::Double && kb == K::Double) {
    return Value::float64(a.as_double() - b.as_double());
  }
  return fail("Cannot subtract non-numeric");
}

ScalarResult multiply_values(const Value& a, const Value& b) {
  if (involves_float(a, b)) return float_left_first(a, b, [](double x, double y) { return x * y; });
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64) {
    if (kb == K::Int64) return Value::int64(wrap_mul(a.as_int64(), b.as_int64()));
    if (kb == K::UInt64 && a.as_int64() >= 0) return uint_mul(static_cast<uint64_t>(a.as_int64()), b.as_uint64());
  } else if (ka == K::UInt64) {
    if (kb == K::UInt64) return uint_mul(a.as_uint64(), b.as_uint64());
    if (kb == K::Int64 && b.as_int64() >= 0) return uint_mul(a.as_uint64(), static_cast<uint64_t>(b.as_int64()));
  } else if (ka == K::Double && kb == K::Double) {
    return Value::float64(a.as_double() * b.as_double());
  }
  return fail("Cannot multiply non-numeric");
}

ScalarResult divide_values(const Value& a, const Value& b) {
  if (involves_float(a, b)) {
    return float_divisor_first(a, b, "Division by zero", [](double x, double y) { return x / y; });
  }
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64 && kb == K::Int64) {
    const int64_t x = a.as_int64();
    const int64_t y = b.as_int64();
    if (y == 0) return fail("Division by zero");
    if (x == kInt64Min && y == -1) return fail("Int64 division overflow");
    return Value::int64(x / y);
  }
  if (ka == K::Int64 && kb == K::UInt64) {
    if (a.as_int64() >= 0 && b.as_uint64() != 0) {
      return Value::uint64(static_cast<uint64_t>(a.as_int64()) / b.as_uint64());
    }
  } else if (ka == K::UInt64 && kb == K::Int64) {
    if (b.as_int64() > 0) return Value::uint64(a.as_uint64() / static_cast<uint64_t>(b.as_int64()));
  } else if (ka == K::UInt64 && kb == K::UInt64) {
    if (b.as_uint64() == 0) return fail("Division by zero");
    return Value::uint64(a.as_uint64() / b.as_uint64());
  } else if (ka == K::Double && kb == K::Double) {
    if (b.as_double() == 0.0) return fail("Division by zero");
    return Value::float64(a.as_double() / b.as_double());
  }
  return fail("Cannot divide non-numeric");
}

ScalarResult modulo_values(const Value& a, const Value& b) {
  if (involves_float(a, b)) {
    return float_divisor_first(a, b, "Modulo by zero", [](double x, double y) { return std::fmod(x, y); });
  }
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64 && kb == K::Int64) {
    const int64_t x = a.as_int64();
    const int64_t y = b.as_int64();
    if (y == 0) return fail("Modulo by zero");
    if (x == kInt64Min && y == -1) return fail("Int64 modulo overflow");
    return Value::int64(x % y);
  }
  if (ka == K::Int64 && kb == K::UInt64) {
    if (a.as_int64() >= 0 && b.as_uint64() != 0) {
      return Value::uint64(static_cast<uint64_t>(a.as_int64()) % b.as_uint64());
    }
  } else if (ka == K::UInt64 && kb == K::Int64) {
    if (b.as_int64() > 0) return Value::uint64(a.as_uint64() % static_cast<uint64_t>(b.as_int64()));
  } else if (ka == K::UInt64 && kb == K::UInt64) {
    if (b.as_uint64() == 0) return fail("Modulo by zero");
    return Value::uint64(a.as_uint64() % b.as_uint64());
  }
  return fail("Cannot modulo non-integer");
}

Value add_numeric_values(const Value& a, const Value& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  if (ka == K::Int64 && kb == K::Int64) return Value::int64(wrap_add(a.as_int64(), b.as_int64()));
  if (ka == K::Int64 && kb == K::Double) return Value::float64(static_cast<double>(a.as_int64()) + b.as_double());
  if (ka == K::Double && kb == K::Int64) return Value::float64(a.as_double() + static_cast<double>(b.as_int64()));
  if (ka == K::Double && kb == K::Double) return Value::float64(a.as_double() + b.as_double());
  return a;
}

}  // namespace tolv
