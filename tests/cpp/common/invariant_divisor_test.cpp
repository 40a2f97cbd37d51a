// Remainders by one divisor for many dividends equal the hardware's, for
// every kind of divisor (powers of two, above 2^63, all others) and the
// dividends where a multiply-and-shift goes wrong first: the extremes, the
// multiples of the divisor and their neighbours.
#include "core/common/invariant_divisor.h"

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tolv {
namespace invariant_divisor_test {

constexpr uint64_t kMaxU = std::numeric_limits<uint64_t>::max();

std::vector<uint64_t> divisors() {
  std::vector<uint64_t> out = {1, 2, 3, 5, 7, 10, 11, 60, 100, 641, 1000, 6700417, 1'000'000'007,
                               (uint64_t{1} << 32) - 1, (uint64_t{1} << 32) + 1, uint64_t{1} << 63,
                               (uint64_t{1} << 63) - 1, (uint64_t{1} << 63) + 1, kMaxU - 1, kMaxU};
  for (unsigned k = 2; k < 64; k += 7) {
    out.push_back(uint64_t{1} << k);
    out.push_back((uint64_t{1} << k) - 1);
    out.push_back((uint64_t{1} << k) + 1);
  }
  std::mt19937_64 random(5);
  for (int i = 0; i < 200; ++i) out.push_back((random() >> (random() % 63)) | 1);
  return out;
}

TEST(InvariantDivisor, RemaindersEqualTheHardwaresForEveryDividendKind) {
  std::mt19937_64 random(9);
  for (const uint64_t d : divisors()) {
    const InvariantDivisor divisor(d);
    std::vector<uint64_t> dividends = {0, 1, 2, d - 1, d, kMaxU, kMaxU - 1, uint64_t{1} << 63, (uint64_t{1} << 63) - 1};
    for (uint64_t m : {uint64_t{1}, uint64_t{2}, uint64_t{3}, kMaxU / d, kMaxU / d - 1, (kMaxU / d) / 2}) {
      if (m == 0 || m > kMaxU / d) continue;
      for (int64_t delta : {-1, 0, 1}) dividends.push_back(m * d + static_cast<uint64_t>(delta));
    }
    for (int i = 0; i < 500; ++i) dividends.push_back(random() >> (random() % 64));
    for (const uint64_t n : dividends) {
      ASSERT_EQ(divisor.remainder(n), n % d) << n << " % " << d;
    }
    std::vector<uint64_t> run(dividends.size());
    divisor.for_each(static_cast<int64_t>(dividends.size()),
                     [&](int64_t i, auto remainder) { run[static_cast<size_t>(i)] = remainder(dividends[static_cast<size_t>(i)]); });
    for (size_t i = 0; i < dividends.size(); ++i) ASSERT_EQ(run[i], dividends[i] % d) << dividends[i] << " % " << d;
  }
}

}  // namespace invariant_divisor_test
}  // namespace tolv
