// The broken-down date-time the date functions work on, and the readers
// that make one from a value or a count.
//
// The calendar is the proleptic Gregorian one, supported from -9999-01-01
// to 9999-12-31, without time zones or leap seconds. Every timestamp kind
// is read in its own unit: Timestamp and TimestampTz count microseconds,
// TimestampNs nanoseconds, TimestampMs milliseconds, TimestampSec seconds.
// Pure and thread-safe.
#pragma once

#include <string_view>

#include <cstdint>
#include <expected>
#include <string>

#include "core/common/value.h"

namespace tolv {

// The error of every timestamp outside the supported years.
inline constexpr std::string_view kTimestampRange = "Timestamp error: timestamp was not in range";

struct DateTime {
  int32_t days = 0;         // days since 1970-01-01
  int32_t year = 1970;
  uint32_t month = 1;        // 1..12
  uint32_t day = 1;          // 1..31
  uint32_t day_of_year = 1;  // 1..366
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t nanosecond = 0;   // 0..999999999

  // 1 (Monday) to 7 (Sunday).
  uint32_t iso_weekday() const;
  // The ISO 8601 week number, 1..53 (week 1 holds the year's first
  // Thursday).
  uint32_t iso_week() const;
  // Whole seconds since 1970-01-01 00:00:00.
  int64_t epoch_seconds() const;
};

// Day counts of the first and last supported days.
int32_t min_supported_days();
int32_t max_supported_days();

// The date of a supported day count at midnight (precondition: within
// [min_supported_days(), max_supported_days()]).
DateTime date_time_from_days(int32_t days);

// Days since 1970-01-01 of a valid calendar day.
int32_t civil_to_days(int32_t year, uint32_t month, uint32_t day);

// A count of microseconds. Fails with "Timestamp error: timestamp was not
// in range" outside the supported years.
std::expected<DateTime, std::string> micros_to_date_time(int64_t micros);

// A Date at midnight ("Date overflow" outside the supported range); any
// timestamp kind by its own unit ("Timestamp error: timestamp was not in
// range" outside it); every other kind fails with "Expected date/timestamp,
// got {}" naming its logical type (String, Any for Null, ...).
std::expected<DateTime, std::string> value_to_date_time(const Value& value);

}  // namespace tolv
