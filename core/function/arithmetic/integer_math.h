// Integer helpers of the Arithmetic category. All wrap in two's complement
// where the result leaves the Int64 range; none has undefined behaviour.
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>

namespace tolv {

// Euclid's algorithm with the truncating remainder; the result is |a| of
// the last step, wrapping (gcd of the minimum Int64 and 0 stays the minimum
// Int64). gcd(0, 0) = 0, gcd(12, -18) = 6. nullopt when a remainder step
// would divide the minimum Int64 by -1 (gcd of the minimum Int64 and -1).
std::optional<int64_t> gcd_i64(int64_t a, int64_t b);

// 0 when a or b is 0; otherwise |a / g| * |b| with g = gcd_i64(a, b),
// wrapping. lcm(4, -6) = 12. nullopt where gcd_i64 is.
std::optional<int64_t> lcm_i64(int64_t a, int64_t b);

// n! for n >= 0 in wrapping 64-bit arithmetic: exact up to 20!, wrapped
// from 21!, and 0 from 66! on (the product then holds 64 factors of two).
// Constant time for large n. Precondition: n >= 0.
int64_t factorial_i64(int64_t n);

// n + (n AND 1), wrapping: the next even number at or above n.
int64_t even_i64(int64_t n);

}  // namespace tolv
