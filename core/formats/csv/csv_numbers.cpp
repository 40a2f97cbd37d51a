#include "core/formats/csv/csv_numbers.h"

#include <charconv>
#include <limits>
#include <type_traits>
#include <system_error>

#include "core/formats/csv/csv_text.h"

namespace tolv {

namespace {

bool equals_ascii_ci(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the first non-zero digit of a checked number text,
// saturated far beyond any float range. Only its sign matters: it tells an
// overflow from an underflow when the conversion reports the value out of
// range.
int64_t leading_exponent(std::string_view body) {
  int64_t integer_digits = 0;
  int64_t first_nonzero = -1;  // position among all mantissa digits
  int64_t position = 0;
  size_t i = 0;
  bool seen_point = false;
  for (; i < body.size() && (is_digit(body[i]) || body[i] == '.'); ++i) {
    if (body[i] == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++integer_digits;
    if (first_nonzero < 0 && body[i] != '0') first_nonzero = position;
    ++position;
  }
  int64_t exponent = 0;
  if (i < body.size()) {  // 'e' or 'E'
    ++i;
    bool negative = false;
    if (body[i] == '+' || body[i] == '-') negative = body[i++] == '-';
    for (; i < body.size(); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return integer_digits - first_nonzero - 1 + exponent;
}

template <typename F>
std::optional<F> parse_float_text(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ascii_ci(body, "inf") || equals_ascii_ci(body, "infinity")) {
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  }
  if (equals_ascii_ci(body, "nan")) {
    return negative ? -std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::quiet_NaN();
  }
  // Check the shape first: std::from_chars alone would accept a prefix.
  size_t i = 0;
  size_t digits = 0;
  bool seen_point = false;
  for (; i < body.size(); ++i) {
    if (is_digit(body[i])) {
      ++digits;
    } else if (body[i] == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exponent_start = i;
    while (i < body.size() && is_digit(body[i])) ++i;
    if (i == exponent_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  F value{};
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // A FLOAT column cannot hold a finite number past its range (a Double
    // written into it is refused the same way); a DOUBLE reads one as an
    // infinity.
    if constexpr (std::is_same_v<F, float>) {
      if (leading_exponent(body) > 0) return std::nullopt;
    }
    value = leading_exponent(body) > 0 ? std::numeric_limits<F>::infinity() : F{0};
  } else if (ec != std::errc{} || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_csv_double(std::string_view text) { return parse_float_text<double>(text); }
std::optional<float> parse_csv_float(std::string_view text) { return parse_float_text<float>(text); }

}  // namespace tolv
