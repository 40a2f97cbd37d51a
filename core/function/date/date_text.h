// Readers of date and timestamp texts, used by the casts to Date and
// Timestamp. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tolv {

// "YYYY-MM-DD" after trimming White_Space; leading zeros optional, each
// part an optional "+" and digits. Days since 1970-01-01, or, quoting the
// trimmed text:
//   "Cannot parse date '{}': expected YYYY-MM-DD"  not three "-" pieces
//   "Invalid year in '{}'"   not a 32-bit signed number
//   "Invalid month in '{}'"  not a 32-bit unsigned number, or outside 1..12
//   "Invalid day in '{}'"    not a number up to 255
//   "Invalid date '{}': year was not in range"  year outside -9999..9999
//   "Invalid date '{}': day was not in range"   day 0 or past the month
std::expected<int32_t, std::string> parse_date_text(std::string_view text);

// A date, optionally followed by a space and "HH:MM:SS[.ffffff]", after
// trimming White_Space. Microseconds since 1970-01-01 00:00:00, or the
// date part's error unchanged, or, quoting the time part:
//   "Cannot parse time '{}': expected HH:MM:SS"  not three ":" pieces
//   "Invalid hour in '{}'", "Invalid minute in '{}'", "Invalid second in '{}'"
//       a field that is not "+"-optional digits up to 255
//   "Invalid time '{}': hour was not in range"  (minute, second likewise)
// The fraction's first six characters, padded with zeros on the right, are
// the microseconds; a fraction that does not read as a number gives 0.
std::expected<int64_t, std::string> parse_time_text(std::string_view text);

}  // namespace tolv
