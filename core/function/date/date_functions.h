// The Date category of the scalar functions, one row each (names, fewest
// arguments, kernel) in date_functions.cpp, in the order of `DateFunction`:
//   0 date_part(part, v)       Int64 field of v ("epoch": whole seconds
//                              since 1970-01-01, floored)
//   1 date_trunc(part, v)      Date starting v's day/week/month/quarter/year
//   2 date_diff(part, a, b)    Int64 distance between the dates of a and b
//   3 date_add(part, n, v)     Date: v's date moved by n days/weeks/months/years
//   4 current_date()           Date, UTC
//   5 current_timestamp()      Timestamp (microseconds), UTC
//   6..11 year month day hour minute second (v)   Int64
//   12 dayname, 13 monthname (v)                  String, English
//   14 last_day(v)             Date: the last day of v's month
//   15 make_date(y, m, d)      Date
//   16 century(v)              Int64
//   17 epoch_ms(ms)            Timestamp
//   18 to_timestamp(seconds)   Timestamp (Int64 or Double seconds)
//   19 to_epoch_ms(ts)         Int64 milliseconds of a Timestamp/Ns/Ms/Sec
// v is a Date or any timestamp kind, read by `value_to_date_time` (each
// timestamp kind in its own unit). Part names are read with
// `expect_string` and lower-cased with the full Unicode mapping.
//
// Errors (besides those of `expect_string` and `value_to_date_time`):
//   "date_part requires 2 arguments", "date_trunc requires 2 arguments",
//   "date_diff requires 3 arguments", "date_add requires 3 arguments",
//   "make_date requires 3 arguments (year, month, day)",
//   "{name} requires 1 argument" for the one-argument functions,
//   "Unknown date_part: {}", "date_trunc not supported for: {}",
//   "date_diff not supported for: {}", "date_add not supported for: {}",
//   "Expected numeric value for date operation" (date_add amount not
//   Int64/Int32), "Date error: year was not in range" (date_add or
//   last_day leaving -9999..9999), "make_date year must be integer" (month,
//   day likewise), "Invalid month: {}", "Invalid date: year was not in
//   range", "Invalid date: day was not in range",
//   "epoch_ms requires integer milliseconds", "to_timestamp requires
//   numeric seconds", "to_epoch_ms requires a timestamp argument",
//   "Timestamp error: timestamp was not in range" (a count that does not
//   fit the result's unit).
//
// Pure apart from the clock reads of current_date and current_timestamp;
// thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "core/common/value.h"
#include "core/function/registry/builtin_scalar.h"

namespace tolv {

// The function numbers of the category (fixed: plans and tests name them).
enum class DateFunction : uint8_t {
  DatePart, DateTrunc, DateDiff, DateAdd, CurrentDate, CurrentTimestamp, Year, Month, Day, Hour, Minute,
  Second, DayName, MonthName, LastDay, MakeDate, Century, EpochMs, ToTimestamp, ToEpochMs,
};

std::span<const BuiltinScalar<DateFunction>> date_functions();

ScalarResult evaluate_date_function(uint8_t index, std::span<const Value> args);

}  // namespace tolv
