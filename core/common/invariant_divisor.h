// `InvariantDivisor`: the remainder of many unsigned 64-bit dividends by one
// divisor, by a multiplication and shifts in place of the hardware's
// division (Granlund and Montgomery's method for divisors not known when
// compiling): exact for every dividend and every non-zero divisor.
//
// A power of two takes a mask; a divisor above 2^63 leaves at most one
// subtraction; any other gets a multiplier m and a shift l (2^(l-1) < d <
// 2^l) with q = (t + ((n - t) >> 1)) >> (l - 1), t = high half of m * n.
#pragma once

#include <bit>
#include <cstdint>

namespace tolv {

class InvariantDivisor {
 public:
  // `divisor` must not be 0.
  explicit InvariantDivisor(uint64_t divisor) : divisor_(divisor) {
    if (std::has_single_bit(divisor)) {
      form_ = Form::Mask;
    } else if (divisor > (uint64_t{1} << 63)) {
      form_ = Form::Large;
    } else {
      form_ = Form::Multiply;
      shift_ = 64 - static_cast<unsigned>(std::countl_zero(divisor - 1));  // ceil(log2 divisor), 2..63
      const auto numerator = static_cast<unsigned __int128>((uint64_t{1} << shift_) - divisor) << 64;
      multiplier_ = static_cast<uint64_t>(numerator / divisor) + 1;
    }
  }

  uint64_t divisor() const { return divisor_; }

  uint64_t remainder(uint64_t n) const {
    switch (form_) {
      case Form::Mask: return n & (divisor_ - 1);
      case Form::Large: return n >= divisor_ ? n - divisor_ : n;
      case Form::Multiply: break;
    }
    return n - quotient_by_multiply(n) * divisor_;
  }

  // The same over a run, with the form chosen once: out[i] = f(in[i]) where
  // f gives the signed-or-unsigned remainder through `apply(n, r)`.
  template <typename Apply>
  void for_each(int64_t count, Apply&& apply) const {
    switch (form_) {
      case Form::Mask: {
        const uint64_t mask = divisor_ - 1;
        for (int64_t i = 0; i < count; ++i) apply(i, [mask](uint64_t n) { return n & mask; });
        return;
      }
      case Form::Large: {
        const uint64_t d = divisor_;
        for (int64_t i = 0; i < count; ++i) apply(i, [d](uint64_t n) { return n >= d ? n - d : n; });
        return;
      }
      case Form::Multiply: {
        for (int64_t i = 0; i < count; ++i) {
          apply(i, [this](uint64_t n) { return n - quotient_by_multiply(n) * divisor_; });
        }
        return;
      }
    }
  }

 private:
  enum class Form : uint8_t { Mask, Large, Multiply };

  uint64_t quotient_by_multiply(uint64_t n) const {
    const auto t = static_cast<uint64_t>((static_cast<unsigned __int128>(multiplier_) * n) >> 64);
    return (t + ((n - t) >> 1)) >> (shift_ - 1);
  }

  uint64_t divisor_;
  uint64_t multiplier_ = 0;
  unsigned shift_ = 0;
  Form form_ = Form::Mask;
};

}  // namespace tolv
