// Dates, timestamps and durations of CSV fields. Proleptic Gregorian, no
// time zones. Every sum is checked: a value that does not fit its type fails
// the conversion instead of wrapping.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/common/value.h"

namespace tolv {

inline constexpr int64_t kMicrosPerSecond = 1'000'000;
inline constexpr int64_t kMicrosPerMinute = 60 * kMicrosPerSecond;
inline constexpr int64_t kMicrosPerHour = 60 * kMicrosPerMinute;
inline constexpr int64_t kMicrosPerDay = 24 * kMicrosPerHour;

// Days since 1970-01-01 of year, month (1..12) and day (1..31). A day past
// the end of its month runs on into the next month (2023-02-30 is
// 2023-03-02). std::nullopt when the count does not fit 32 bits.
std::optional<int32_t> csv_days_from_civil(int32_t year, uint32_t month, uint32_t day);

// "YYYY-MM-DD": three pieces split at every "-"; the year by the signed
// 32-bit integer rule, month and day by the unsigned 32-bit rule, with any
// number of digits. Failure reasons: "expected YYYY-MM-DD format",
// "invalid year" (also for a year whose day count does not fit),
// "invalid month", "invalid day", "invalid calendar date".
std::expected<int32_t, std::string_view> parse_csv_date(std::string_view text);

// Microseconds since 1970-01-01 00:00:00 of "DATE[ HH:MM[:SS[.ffffff]]]":
// the text is trimmed and split at its first space; the time has two or
// three ":"-pieces, hours, minutes and seconds without upper limits; the
// fraction's first six characters must be digits (fewer are padded with
// zeros, further characters are ignored). std::nullopt for any other text and
// when the count does not fit 64 bits.
std::optional<int64_t> parse_csv_timestamp(std::string_view text);

// A duration of number-unit word pairs ("1 year 2 months 3 days"), case
// ignored, words split at runs of white space. Fewer than two words give
// the zero interval; a trailing odd word is ignored; unknown units add
// nothing. std::nullopt when a number is not a signed 64-bit integer or a
// sum does not fit its field (months and days 32 bits, micros 64 bits).
std::optional<Interval> parse_csv_interval(std::string_view text);

}  // namespace tolv
