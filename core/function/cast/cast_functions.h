// The Cast (indexes 0..8) and Interval (0..7) categories of the scalar
// functions.
//
// Cast targets by index: 0 text, 1 Int64, 2 Int32, 3 Double, 4 Float,
// 5 Bool, 6 Date, 7 Timestamp, 8 Interval. Each converts its first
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
#include "core/function/registry/scalar_function.h"

namespace tolv {

ScalarResult evaluate_cast(uint8_t index, std::span<const Value> args);
ScalarResult evaluate_interval(uint8_t index, std::span<const Value> args);

}  // namespace tolv
