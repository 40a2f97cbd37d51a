// Number texts of CSV fields.
//
// Integer rule: an optional sign followed by one or more ASCII digits and
// nothing else; signed types accept "+" and "-", unsigned types only "+".
// Leading zeros are allowed; a value outside the type's range fails.
//
// Float rule: an optional sign, then either inf, infinity or nan in any
// letter case, or one or more digits with at most one decimal point among
// them followed by an optional exponent (e or E, an optional sign, one or
// more digits). The value is the nearest number of the type's own width;
// magnitudes beyond the largest finite number give infinity and those below
// the smallest give zero.
//
// Pure functions; std::nullopt on any text the rule refuses.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tolv {

template <typename T>
  requires std::is_integral_v<T>
std::optional<T> parse_csv_integer(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-'))) {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(text[i])) - '0';
    if (digit > 9) return std::nullopt;
    if (__builtin_mul_overflow(magnitude, 10u, &magnitude) || __builtin_add_overflow(magnitude, digit, &magnitude)) {
      return std::nullopt;
    }
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if constexpr (std::is_signed_v<T>) {
    if (negative) {
      if (magnitude > kMax + 1) return std::nullopt;
      // Two's-complement negation through the unsigned type (no overflow at the minimum).
      return static_cast<T>(static_cast<int64_t>(uint64_t{0} - magnitude));
    }
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<T>(magnitude);
}

// A number text (or inf, infinity, nan in any case, signed) in the type's
// width. Past the range, a DOUBLE reads an infinity and a FLOAT none (its
// column cannot hold the number); below it, zero.
std::optional<double> parse_csv_double(std::string_view text);
std::optional<float> parse_csv_float(std::string_view text);

}  // namespace tolv
