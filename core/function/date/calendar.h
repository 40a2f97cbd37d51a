// Proleptic Gregorian calendar arithmetic on day counts since 1970-01-01.
// Pure, constexpr, thread-safe.
#pragma once

#include <cstdint>

namespace tolv {

inline constexpr int32_t kMinCalendarYear = -9999;
inline constexpr int32_t kMaxCalendarYear = 9999;

constexpr bool is_leap_year(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in `month` (1..12) of `year`.
constexpr uint32_t days_in_month(int64_t year, uint32_t month) {
  constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a valid date (any year that fits 32 bits).
constexpr int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;                                       // [0, 399]
  const int64_t month_index = month > 2 ? month - 3 : month + 9;                   // March = 0
  const int64_t day_of_year = (153 * month_index + 2) / 5 + day - 1;               // [0, 365]
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace tolv
