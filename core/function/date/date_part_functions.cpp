/*
 * Evaluates the date functions that take a part name, plus the last day of a month and the
 * building of a date from numbers. The part-driven ones share one path: read and lower-case the
 * part, turn the value into a `DateTime`, then pick the calculation by comparing names. Errors
 * travel back as the unexpected side of the result, and the first one met ends the call. Date
 * arithmetic is range-checked in 64 bits before it is narrowed to the 32-bit day count of a Date.
 */
#include "core/function/date/date_part_functions.h"

#include <fmt/format.h>

#include "core/common/text/unicode.h"
#include "core/function/date/calendar.h"
#include "core/function/date/date_time.h"
#include "core/function/string/string_args.h"

namespace tolv {
namespace {

constexpr std::string_view kYearRange = "Date error: year was not in range";


// Returns an owned string, since lower-casing makes new text. "MONTH" and "month" therefore select
// the same branch, and error texts quote the lower-cased form.
std::expected<std::string, std::string> read_part(const Value& value) {
  auto text = expect_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return to_lower_full(*text);
}

// The date of `year`/`month` with `day` lowered to the month's length.
ScalarResult clamped_date(int64_t year, uint32_t month, uint32_t day) {
  // The check has to come before the cast below: a year beyond 32 bits would otherwise narrow to
  // some unrelated year that might pass.
  if (year < kMinCalendarYear || year > kMaxCalendarYear) return std::unexpected<std::string>(std::string(kYearRange));
  const auto y = static_cast<int32_t>(year);
  return Value::date(civil_to_days(y, month, std::min(day, days_in_month(y, month))));
}

// Weeks are passed as 7 days per unit, so one routine serves both parts. Adding 2 weeks to day 10
// gives delta 14 and day 24.
ScalarResult add_days(const DateTime& dt, int64_t amount, int64_t days_per_unit) {
  int64_t delta = 0;
  int64_t days = 0;
  // The order matters: `delta` is used only if the product fitted, and `days` is compared only if
  // the sum fitted. Overflow and leaving the supported years end in the same error.
  if (__builtin_mul_overflow(amount, days_per_unit, &delta) || __builtin_add_overflow(dt.days, delta, &days) ||
      days < min_supported_days() || days > max_supported_days()) {
    return std::unexpected<std::string>(std::string(kYearRange));
  }
  return Value::date(static_cast<int32_t>(days));
}

// Counts months from January of year 0, adds the amount, and splits the total back into year and
// month. 2023-01-31 plus 1 has base 24276 and total 24277, which is February 2023, and the day is
// lowered to 28.
ScalarResult add_months(const DateTime& dt, int64_t amount) {
  // Whole 64-bit arithmetic: a huge amount leaves the year range instead
  // of wrapping around to some date.
  const int64_t base = static_cast<int64_t>(dt.year) * 12 + (dt.month - 1);
  int64_t total = 0;
  if (__builtin_add_overflow(base, amount, &total)) return std::unexpected<std::string>(std::string(kYearRange));
  int64_t year = total / 12;
  int64_t month_index = total % 12;
  // Division truncates toward zero, so a total before year 0 needs correcting. Total -1 gives year
  // 0 and index -1, which becomes index 11 of year -1, its December.
  if (month_index < 0) {
    month_index += 12;
    year -= 1;
  }
  return clamped_date(year, static_cast<uint32_t>(month_index) + 1, dt.day);
}

// Keeps the month and day, so the clamp matters just for 29 February: 2024-02-29 plus 1 year gives
// 2025-02-28.
ScalarResult add_years(const DateTime& dt, int64_t amount) {
  int64_t year = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(dt.year), amount, &year)) return std::unexpected<std::string>(std::string(kYearRange));
  return clamped_date(year, dt.month, dt.day);
}

}  // namespace

ScalarResult date_part(std::span<const Value> args) {
  auto part = read_part(args[0]);
  if (!part) return std::unexpected<std::string>(std::move(part.error()));
  auto dt = value_to_date_time(args[1]);
  if (!dt) return std::unexpected<std::string>(std::move(dt.error()));
  // A view into the string held by `part`, which must stay alive while `p` is in use.
  const std::string_view p = *part;
  int64_t field = 0;
  // The sub-second parts count from the start of the second and leave the seconds out: nanosecond
  // 123456789 gives millisecond 123 and microsecond 123456. For the quarter, August gives (8 - 1)
  // / 3 + 1 = 3. An unknown name is reported after the value has been read, so a bad value wins
  // over it.
  if (p == "year") field = dt->year;
  else if (p == "month") field = dt->month;
  else if (p == "day") field = dt->day;
  else if (p == "hour") field = dt->hour;
  else if (p == "minute") field = dt->minute;
  else if (p == "second") field = dt->second;
  else if (p == "millisecond") field = dt->nanosecond / 1000000;
  else if (p == "microsecond") field = dt->nanosecond / 1000;
  else if (p == "quarter") field = (dt->month - 1) / 3 + 1;
  else if (p == "dayofyear") field = dt->day_of_year;
  else if (p == "dow" || p == "dayofweek" || p == "isodow") field = dt->iso_weekday();
  else if (p == "week" || p == "weekofyear") field = dt->iso_week();
  else if (p == "epoch") field = dt->epoch_seconds();
  else return std::unexpected<std::string>(fmt::format("Unknown date_part: {}", p));
  return Value::int64(field);
}

ScalarResult date_trunc(std::span<const Value> args) {
  auto part = read_part(args[0]);
  if (!part) return std::unexpected<std::string>(std::move(part.error()));
  auto dt = value_to_date_time(args[1]);
  if (!dt) return std::unexpected<std::string>(std::move(dt.error()));
  const std::string_view p = *part;
  // Each branch returns a Date, so a timestamp loses its time of day even for "day".
  if (p == "day") return Value::date(dt->days);
  // The Monday on or before (for -9999-01-01, a Sunday, a day of -10000).
  if (p == "week") return Value::date(dt->days - static_cast<int32_t>(dt->iso_weekday() - 1));
  if (p == "month") return Value::date(civil_to_days(dt->year, dt->month, 1));
  // Integer division drops to the quarter's first month: August gives (8 - 1) / 3 * 3 + 1 = 7,
  // July.
  if (p == "quarter") return Value::date(civil_to_days(dt->year, (dt->month - 1) / 3 * 3 + 1, 1));
  if (p == "year") return Value::date(civil_to_days(dt->year, 1, 1));
  return std::unexpected<std::string>(fmt::format("date_trunc not supported for: {}", p));
}

// Works on day counts and calendar fields, never on the time of day. From 23:00 to 01:00 the next
// day is therefore 24 hours, and the result is negative when the end lies before the start.
ScalarResult date_diff(std::span<const Value> args) {
  auto part = read_part(args[0]);
  if (!part) return std::unexpected<std::string>(std::move(part.error()));
  auto start = value_to_date_time(args[1]);
  if (!start) return std::unexpected<std::string>(std::move(start.error()));
  auto end = value_to_date_time(args[2]);
  if (!end) return std::unexpected<std::string>(std::move(end.error()));
  const std::string_view p = *part;
  // Supported day counts differ by less than 2^23: no overflow below.
  const int64_t d = static_cast<int64_t>(end->days) - start->days;
  if (p == "day") return Value::int64(d);
  // Counts full weeks and truncates toward zero, so both 13 and -13 days give a size of 1, with
  // the sign kept.
  if (p == "week") return Value::int64(d / 7);
  // Counts month boundaries crossed, not full months: 31 January to 1 February is 1. The year
  // below works the same way, so 31 December to 1 January is 1 year.
  if (p == "month") {
    return Value::int64((static_cast<int64_t>(end->year) - start->year) * 12 + end->month - start->month);
  }
  if (p == "year") return Value::int64(static_cast<int64_t>(end->year) - start->year);
  if (p == "hour") return Value::int64(d * 24);
  if (p == "minute") return Value::int64(d * 1440);
  if (p == "second") return Value::int64(d * 86400);
  if (p == "millisecond") return Value::int64(d * 86400000);
  if (p == "microsecond") return Value::int64(d * 86400000000);
  return std::unexpected<std::string>(fmt::format("date_diff not supported for: {}", p));
}

ScalarResult date_add(std::span<const Value> args) {
  auto part = read_part(args[0]);
  if (!part) return std::unexpected<std::string>(std::move(part.error()));
  int64_t amount = 0;
  // The amount is checked before the date value, so its error comes first when both are wrong.
  // Int32 widens to 64 bits, and a Double is refused rather than rounded.
  switch (args[1].kind()) {
    case ValueKind::Int64: amount = args[1].as_int64(); break;
    case ValueKind::Int32: amount = args[1].as_int32(); break;
    default: return std::unexpected<std::string>("Expected numeric value for date operation");
  }
  auto dt = value_to_date_time(args[2]);
  if (!dt) return std::unexpected<std::string>(std::move(dt.error()));
  const std::string_view p = *part;
  if (p == "day") return add_days(*dt, amount, 1);
  if (p == "week") return add_days(*dt, amount, 7);
  if (p == "month") return add_months(*dt, amount);
  if (p == "year") return add_years(*dt, amount);
  return std::unexpected<std::string>(fmt::format("date_add not supported for: {}", p));
}

// Takes the day from the month's length, so any moment in February 2024 gives 2024-02-29.
ScalarResult last_day(const Value& value) {
  auto dt = value_to_date_time(value);
  if (!dt) return std::unexpected<std::string>(std::move(dt.error()));
  // The day before the first of the next month; December 9999 has no next
  // month in the supported range.
  if (dt->month == 12 && dt->year == kMaxCalendarYear) return std::unexpected<std::string>(std::string(kYearRange));
  return Value::date(civil_to_days(dt->year, dt->month, days_in_month(dt->year, dt->month)));
}

ScalarResult make_date(std::span<const Value> args) {
  if (args[0].kind() != ValueKind::Int64) return std::unexpected<std::string>("make_date year must be integer");
  if (args[1].kind() != ValueKind::Int64) return std::unexpected<std::string>("make_date month must be integer");
  if (args[2].kind() != ValueKind::Int64) return std::unexpected<std::string>("make_date day must be integer");
  // Checked at full width: a month of 257 is refused, not read as January.
  const int64_t year = args[0].as_int64();
  const int64_t month = args[1].as_int64();
  const int64_t day = args[2].as_int64();
  // Month and year are settled before the day because the day's limit depends on both. Nothing is
  // clamped here, unlike in `date_add`: 2023, 2, 29 is an error.
  if (month < 1 || month > 12) return std::unexpected<std::string>(fmt::format("Invalid month: {}", month));
  if (year < kMinCalendarYear || year > kMaxCalendarYear) return std::unexpected<std::string>("Invalid date: year was not in range");
  const auto m = static_cast<uint32_t>(month);
  if (day < 1 || day > days_in_month(year, m)) return std::unexpected<std::string>("Invalid date: day was not in range");
  return Value::date(civil_to_days(static_cast<int32_t>(year), m, static_cast<uint32_t>(day)));
}

}  // namespace tolv
