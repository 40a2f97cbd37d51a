/*
 * Breaks day counts and timestamp counts into calendar and clock fields, and derives weekdays, ISO
 * weeks and epoch seconds from them. A count is split into whole seconds and a remainder, the
 * seconds into days and time of day, and the day count is range-checked before the calendar
 * conversion. Each split uses floor division, so moments before 1970 land on the right day with
 * non-negative clock fields.
 */
#include "core/function/date/date_time.h"

#include <chrono>

#include <fmt/format.h>

#include "core/function/date/calendar.h"
#include "core/function/evaluator/value_ops.h"

namespace tolv {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division and its non-negative remainder, for a positive divisor.
struct FloorDiv {
  int64_t quotient;
  int64_t remainder;
};
// Plain division truncates toward zero and would put second -1 on day 0. Here -1 by 86400 gives
// quotient -1 and remainder 86399, which is 23:59:59 on 1969-12-31.
constexpr FloorDiv floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  int64_t r = a % b;
  if (r < 0) {
    q -= 1;
    r += b;
  }
  return {q, r};
}

uint32_t weekday_of_days(int64_t days) {
  // 1970-01-01 was a Thursday (4).
  return static_cast<uint32_t>(floor_div(days + 3, 7).remainder) + 1;
}

// A year has 53 ISO weeks when it holds 53 Thursdays: it starts on a Thursday, or is a leap year
// starting on a Wednesday, as 2020 did.
uint32_t iso_weeks_in_year(int32_t year) {
  const uint32_t jan1 = weekday_of_days(days_from_civil(year, 1, 1));
  return jan1 == 4 || (jan1 == 3 && is_leap_year(year)) ? 53 : 52;
}

// Whole seconds and the nanoseconds beyond them, range-checked.
std::expected<DateTime, std::string> seconds_to_date_time(int64_t seconds, uint32_t nanosecond) {
  const FloorDiv day = floor_div(seconds, kSecondsPerDay);
  // Compared at 64 bits, before the cast below could turn a far-off day into a supported one.
  if (day.quotient < min_supported_days() || day.quotient > max_supported_days()) {
    return std::unexpected(std::string(kTimestampRange));
  }
  DateTime dt = date_time_from_days(static_cast<int32_t>(day.quotient));
  dt.hour = static_cast<uint32_t>(day.remainder / 3600);
  dt.minute = static_cast<uint32_t>(day.remainder / 60 % 60);
  dt.second = static_cast<uint32_t>(day.remainder % 60);
  dt.nanosecond = nanosecond;
  return dt;
}

// A count in units of 1/`per_second` of a second.
std::expected<DateTime, std::string> count_to_date_time(int64_t count, int64_t per_second) {
  const FloorDiv split = floor_div(count, per_second);
  // Scales the remainder to nanoseconds, so `per_second` must divide 1000000000 exactly.
  // Millisecond count -1 splits into second -1 and remainder 999, giving 999000000 nanoseconds.
  return seconds_to_date_time(split.quotient, static_cast<uint32_t>(split.remainder * (1000000000 / per_second)));
}

}  // namespace

uint32_t DateTime::iso_weekday() const { return weekday_of_days(days); }

uint32_t DateTime::iso_week() const {
  // Days near New Year can belong to a neighbouring year. Friday 2021-01-01 gives (1 - 5 + 10) / 7
  // = 0, so it takes the last week of 2020, 53. Tuesday 2024-12-31 gives (366 - 2 + 10) / 7 = 53,
  // beyond that year's 52, so it is week 1.
  const int64_t week = (static_cast<int64_t>(day_of_year) - iso_weekday() + 10) / 7;
  if (week < 1) return iso_weeks_in_year(year - 1);
  if (week > iso_weeks_in_year(year)) return 1;
  return static_cast<uint32_t>(week);
}

int64_t DateTime::epoch_seconds() const {
  // Leaving out the nanoseconds rounds down even before 1970, because they count forward from the
  // second.
  return static_cast<int64_t>(days) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

int32_t min_supported_days() { return static_cast<int32_t>(days_from_civil(kMinCalendarYear, 1, 1)); }
int32_t max_supported_days() { return static_cast<int32_t>(days_from_civil(kMaxCalendarYear, 12, 31)); }

int32_t civil_to_days(int32_t year, uint32_t month, uint32_t day) {
  return static_cast<int32_t>(days_from_civil(year, month, day));
}

DateTime date_time_from_days(int32_t days) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  DateTime dt;
  dt.days = days;
  dt.year = static_cast<int32_t>(ymd.year());
  dt.month = static_cast<unsigned>(ymd.month());
  dt.day = static_cast<unsigned>(ymd.day());
  dt.day_of_year = static_cast<uint32_t>(days - days_from_civil(dt.year, 1, 1)) + 1;
  return dt;
}

std::expected<DateTime, std::string> micros_to_date_time(int64_t micros) { return count_to_date_time(micros, 1000000); }

std::expected<DateTime, std::string> value_to_date_time(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Date: {
      const int32_t days = value.as_date().days;
      // Upholds the precondition of `date_time_from_days`, as a 32-bit day count can lie far
      // outside the supported years.
      if (days < min_supported_days() || days > max_supported_days()) return std::unexpected(std::string("Date overflow"));
      return date_time_from_days(days);
    }
    case ValueKind::Timestamp: return micros_to_date_time(value.as_timestamp().value);
    case ValueKind::TimestampTz: return micros_to_date_time(value.as_timestamp_tz().value);
    case ValueKind::TimestampNs: return count_to_date_time(value.as_timestamp().value, 1000000000);
    case ValueKind::TimestampMs: return count_to_date_time(value.as_timestamp().value, 1000);
    case ValueKind::TimestampSec: return seconds_to_date_time(value.as_timestamp().value, 0);
    default: return std::unexpected(fmt::format("Expected date/timestamp, got {}", value_type_name(value)));
  }
}

}  // namespace tolv
