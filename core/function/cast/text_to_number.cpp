/*
 * Reads a whole text as an integer or a floating-point number and returns either the value or a
 * description of the fault. Integers are built digit by digit with overflow checks. For
 * floating-point numbers the sign and the words for infinity and NaN are handled first, then
 * decimal_shape checks the grammar and estimates the magnitude, and std::from_chars computes the
 * value. The estimate is needed when from_chars reports a range error, which does not tell
 * overflow from underflow.
 */
#include "core/function/cast/text_to_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>

#include "core/common/numeric_cast.h"

namespace tolv {
namespace {

template <typename T>
std::expected<T, std::string> parse_integer(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  T value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const T digit = static_cast<T>(c - '0');
    // Negative numbers are built by subtracting digits, since the lowest value has no positive
    // counterpart: for int32, "-2147483648" ends with -214748364 * 10 - 8. The digit is applied
    // only if the multiplication fitted.
    if (__builtin_mul_overflow(value, T{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
      return std::unexpected(std::string(negative ? "number too small to fit in target type"
                                                  : "number too large to fit in target type"));
    }
  }
  return value;
}

// Only the text is folded, and only its ASCII letters, so the word must be passed in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The shape of a decimal number after its sign.
struct DecimalShape {
  bool valid = false;
  // Tells a true zero from a tiny number: "0e999" has a leading_exponent of 999 although its value
  // is zero.
  bool any_nonzero_digit = false;
  // Decimal exponent of the leading non-zero digit, saturated: > 0 means
  // the magnitude is at least 10, <= 0 below 10.
  int64_t leading_exponent = 0;
};

// Scans the number without computing it; each early return leaves valid false. With
// leading_exponent n, a non-zero value lies in [10^(n-1), 10^n). For "0.05e3" the 5 stands at
// position -2, so leading is -1, and the exponent 3 makes it 2: the value 50 lies in [10, 100).
DecimalShape decimal_shape(std::string_view s) {
  DecimalShape shape;
  size_t i = 0;
  size_t integer_digits = 0;
  size_t fraction_digits = 0;
  int64_t position = 0;  // decimal position of the last fraction digit read (-1 for the first)
  bool seen_nonzero = false;
  // The value lies in [10^(leading-1), 10^leading) before the exponent.
  int64_t leading = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    seen_nonzero = seen_nonzero || s[i] != '0';
    if (seen_nonzero) ++leading;
    ++integer_digits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      --position;
      if (!seen_nonzero && s[i] != '0') {
        seen_nonzero = true;
        leading = position + 1;
      }
      ++fraction_digits;
      ++i;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (integer_digits + fraction_digits == 0) return shape;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return shape;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return shape;
      // Growth stops once the exponent reaches 1000000000, so it stays below 10^10 and cannot
      // overflow, while the remaining characters are still checked to be digits.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return shape;
  shape.valid = true;
  shape.any_nonzero_digit = seen_nonzero;
  shape.leading_exponent = leading + exponent;
  return shape;
}

template <typename T>
std::expected<T, std::string> parse_floating(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
  const auto invalid = [] { return std::unexpected(std::string("invalid float literal")); };
  bool negative = false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const T sign = negative ? T{-1} : T{1};
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return sign * std::numeric_limits<T>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<T>::quiet_NaN();

  // Runs before from_chars, which accepts a minus sign of its own and would otherwise read the
  // rest of "+-5". A lone sign leaves an empty body and fails here too.
  const DecimalShape shape = decimal_shape(body);
  if (!shape.valid) return invalid();
  T value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Multiplying by the sign also keeps the sign of zero: "-0" gives -0.0.
  if (ec == std::errc() && end == body.data() + body.size()) return sign * value;
  if (ec != std::errc::result_out_of_range) return invalid();
  if constexpr (std::is_same_v<T, float>) {
    // Near the binary32 limits the reader refuses values that round to the
    // largest finite float or to a subnormal: round the binary64 instead.
    const auto wide = parse_floating<double>(text);
    if (!wide) return std::unexpected(wide.error());
    return round_to_float(*wide);
  } else {
    // Out of range: an infinity above the largest finite value, a zero below
    // the smallest subnormal.
    if (shape.any_nonzero_digit && shape.leading_exponent > 0) return sign * std::numeric_limits<T>::infinity();
    return sign * T{0};
  }
}

}  // namespace

std::expected<int64_t, std::string> parse_int64_text(std::string_view text) { return parse_integer<int64_t>(text); }
std::expected<int32_t, std::string> parse_int32_text(std::string_view text) { return parse_integer<int32_t>(text); }
std::expected<double, std::string> parse_double_text(std::string_view text) { return parse_floating<double>(text); }
std::expected<float, std::string> parse_float_text(std::string_view text) { return parse_floating<float>(text); }

}  // namespace tolv
