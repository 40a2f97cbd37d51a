// Strict readers of numbers in text for the casts. The whole text must be
// the number: no surrounding spaces. Errors are the descriptions that the
// cast messages quote. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolv {

// An optional sign ("+" or "-") and one or more ASCII digits, read left to
// right. Errors: "cannot parse integer from empty string", "invalid digit
// found in string" (also for a lone sign), "number too large to fit in
// target type", "number too small to fit in target type" (the first fault
// met while reading decides).
std::expected<int64_t, std::string> parse_int64_text(std::string_view text);
std::expected<int32_t, std::string> parse_int32_text(std::string_view text);

// An optional sign and a decimal number (digits with an optional point and
// fraction, at least one digit, optional exponent e/E with optional sign
// and digits), or inf, infinity or nan in any letter case. The nearest
// binary64 / binary32 (overflow gives an infinity, underflow a zero).
// Errors: "cannot parse float from empty string", "invalid float literal".
std::expected<double, std::string> parse_double_text(std::string_view text);
std::expected<float, std::string> parse_float_text(std::string_view text);

}  // namespace tolv
