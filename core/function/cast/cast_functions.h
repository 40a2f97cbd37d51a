// The Cast and Interval categories of the scalar functions, one row each
// (names, fewest arguments, kernel) in cast_functions.cpp, in the order of
// their enumerations; an index past a table fails with "Unknown {Category}
// function index {}".
//
// Cast targets: text, Int64, Int32, Double, Float, Bool, Date, Timestamp,
// Interval (Int32, Float and Interval have no name). Each converts its first
// argument; none: "Cast requires an argument". A kind the target does not
// take fails with "Cannot cast to {target}" (Null included). Texts are
// parsed strictly ("Cannot cast string to int: {}", "... to int32: {}",
// "... to double: {}", "... to float: {}", "Cannot cast string '{}' to
// Bool"); dates and timestamps through `parse_date_text` /
// `parse_time_text`, whose texts pass through. Float-to-integer casts
// truncate toward zero and saturate (NaN gives 0).
// Cast to text: a String stays itself; any other value gives its display
// text. A Timestamp cast to Date gives its calendar day. A Date cast to
// Timestamp outside the Timestamp range fails with "Cannot cast to
// Timestamp: date out of range".
//
// Interval functions: to_years .. to_microseconds of one Int64 ("Interval
// functions require integer argument"; none: "Interval functions require
// an argument"), wrapping; months and days keep the low 32 bits.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of each category (fixed: plans and tests name them).
enum class CastFunction : uint8_t {
  ToText, ToInt64, ToInt32, ToDouble, ToFloat, ToBool, ToDate, ToTimestamp, ToInterval,
};
enum class IntervalFunction : uint8_t {
  ToYears, ToMonths, ToDays, ToHours, ToMinutes, ToSeconds, ToMilliseconds, ToMicroseconds,
};

std::span<const BuiltinScalar<CastFunction>> cast_functions();
std::span<const BuiltinScalar<IntervalFunction>> interval_functions();

ScalarResult evaluate_cast(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_interval(uint8_t index, std::span<const Value> args);

}  // namespace tolv
