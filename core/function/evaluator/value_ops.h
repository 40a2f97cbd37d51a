// The numeric conversion, equality, order and kind names that the scalar
// functions share. All pure and thread-safe; messages are built only on
// failure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/common/value.h"

namespace tolv {

// Every integer kind up to 64 bits as the nearest binary64; Double as is;
// Float widened. Every other kind (Int128 and Null included) fails with
// "Expected numeric value".
std::expected<double, std::string> value_to_f64(const Value& value);

// The equality of "=" and "<>"; never fails. True when the values are
// structurally equal, both are NaN of one float kind, both are 8..64-bit
// integers of equal mathematical value, or both convert with `value_to_f64`
// to equal binary64 numbers (0 equals -0.0) or both to NaN. Otherwise false.
bool values_equal(const Value& a, const Value& b);

// The order of "<", "<=", ">", ">=", greatest and least: Bool with Bool;
// the 8..64-bit integers mutually by value; Double/Float with Double/Float
// and any of those integers with either as binary64 (NaN above every
// number, equal to NaN);
// String with String byte-wise; Date with Date and Timestamp with Timestamp
// by their counts. Every other pair fails with "Cannot compare types".
std::expected<SortOrder, std::string> compare_values(const Value& a, const Value& b);

// The name of the value's logical type: the kind's own name, except Null
// ("Any") and DTime ("Time").
std::string_view value_type_name(const Value& value);

}  // namespace tolv
