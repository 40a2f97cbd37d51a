#include "core/function/arithmetic/integer_math.h"

#include <limits>

namespace tolv {
namespace {

constexpr int64_t kSmallestInt64 = std::numeric_limits<int64_t>::min();

int64_t wrapping_abs(int64_t v) { return v < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(v)) : v; }

}  // namespace

std::optional<int64_t> gcd_i64(int64_t a, int64_t b) {
  while (b != 0) {
    if (a == kSmallestInt64 && b == -1) return std::nullopt;
    const int64_t r = a % b;
    a = b;
    b = r;
  }
  return wrapping_abs(a);
}

std::optional<int64_t> lcm_i64(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  const auto g = gcd_i64(a, b);
  if (!g) return std::nullopt;
  // g is positive here, or the minimum Int64 (which no quotient overflows).
  const int64_t quotient = wrapping_abs(a / *g);
  return static_cast<int64_t>(static_cast<uint64_t>(quotient) * static_cast<uint64_t>(wrapping_abs(b)));
}

int64_t factorial_i64(int64_t n) {
  // From 66 on the wrapped product is a multiple of 2^64.
  if (n >= 66) return 0;
  uint64_t product = 1;
  for (int64_t i = 2; i <= n; ++i) product *= static_cast<uint64_t>(i);
  return static_cast<int64_t>(product);
}

int64_t even_i64(int64_t n) {
  return static_cast<int64_t>(static_cast<uint64_t>(n) + static_cast<uint64_t>(n & 1));
}

}  // namespace tolv
