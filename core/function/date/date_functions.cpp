/*
 * Evaluates the date and time functions by number: evaluate_date_function checks the index and the
 * argument count against a table row, then calls the row's kernel. Rows that extract one field go
 * through date_field and field_of, so they share one conversion to DateTime and fail alike. The
 * epoch conversions work on the raw counts instead, and current_date and current_timestamp read
 * the system clock at each call.
 */
#include "core/function/date/date_functions.h"

#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/common/numeric_cast.h"
#include "core/function/date/date_part_functions.h"
#include "core/function/date/date_time.h"
#include "core/function/list/argument_text.h"

namespace tolv {
namespace {

// Indexed by iso_weekday() - 1, so Monday must stay first; the month names below are likewise
// indexed by month - 1.
constexpr std::array<std::string_view, 7> kDayNames = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// There is no century 0. Years 1 to 100 give 1, 2000 gives 20 and 2001 gives 21; years 0 to -99
// give -1 and -100 gives -2.
int64_t century_of(int64_t year) { return year >= 1 ? (year - 1) / 100 + 1 : -((-year) / 100) - 1; }

// A one-value function of the date-time of its argument.
template <typename Field>
ScalarResult field_of(const Value& value, Field field) {
  auto dt = value_to_date_time(value);
  // The error is wrapped anew because dt and the result are expected types with different value
  // types.
  if (!dt) return std::unexpected<std::string>(std::move(dt.error()));
  return field(*dt);
}

// Goes from milliseconds to a Timestamp, the opposite direction to to_epoch_ms: 1500 becomes
// 1500000 microseconds. A product beyond 64 bits is an error, not a wrapped instant.
ScalarResult epoch_ms(const Value& value) {
  if (value.kind() != ValueKind::Int64) return std::unexpected<std::string>("epoch_ms requires integer milliseconds");
  int64_t micros = 0;
  if (__builtin_mul_overflow(value.as_int64(), int64_t{1000}, &micros)) return std::unexpected<std::string>(std::string(kTimestampRange));
  return Value::timestamp(micros);
}

// Takes seconds, with fractions allowed for a Double: 1.5 becomes 1500000 microseconds. Int64
// input also passes through double, and a result beyond 64 bits saturates, whereas epoch_ms fails.
ScalarResult to_timestamp(const Value& value) {
  double seconds = 0;
  switch (value.kind()) {
    case ValueKind::Int64: seconds = static_cast<double>(value.as_int64()); break;
    case ValueKind::Double: seconds = value.as_double(); break;
    default: return std::unexpected<std::string>("to_timestamp requires numeric seconds");
  }
  return Value::timestamp(saturating_to_i64(seconds * 1000000.0));
}

// The unit of the stored count depends on the kind, so each kind has its own scale. The divisions
// truncate toward zero: -1500 microseconds gives -1. Only seconds are multiplied, so only that
// case can overflow and needs a check.
ScalarResult to_epoch_ms(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Timestamp: return Value::int64(value.as_timestamp().value / 1000);
    case ValueKind::TimestampNs: return Value::int64(value.as_timestamp().value / 1000000);
    case ValueKind::TimestampMs: return Value::int64(value.as_timestamp().value);
    case ValueKind::TimestampSec: {
      int64_t ms = 0;
      if (__builtin_mul_overflow(value.as_timestamp().value, int64_t{1000}, &ms)) {
        return std::unexpected<std::string>(std::string(kTimestampRange));
      }
      return Value::int64(ms);
    }
    default: return std::unexpected<std::string>("to_epoch_ms requires a timestamp argument");
  }
}

int64_t now_micros() {
  using namespace std::chrono;
  // The system_clock epoch is 1970-01-01 00:00 UTC, the same zero point as the Timestamp and Date
  // counts.
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Adapts a one-value function to the kernel signature. It reads args[0] unchecked, so a row using
// it must ask for at least one argument; the same holds for date_field.
template <auto F>
ScalarResult on_first_value(std::span<const Value> args) {
  return F(args[0]);
}

// A field of the date-time of the first argument.
template <auto Field>
ScalarResult date_field(std::span<const Value> args) {
  return field_of(args[0], Field);
}

ScalarResult current_date(std::span<const Value> /*args*/) {
  const int64_t micros = now_micros();
  // Floor division, so a clock set before 1970 still gives the day it is in. The day is counted in
  // UTC; no time zone is applied.
  const int64_t day = micros / 86400000000 - (micros % 86400000000 < 0 ? 1 : 0);
  return Value::date(static_cast<int32_t>(day));
}

// Its row has a minimum of 0 so that the general check in evaluate_date_function lets a short call
// through and this message is given instead. The count must be tested here, before make_date sees
// the arguments.
ScalarResult checked_make_date(std::span<const Value> args) {
  if (args.size() < 3) return std::unexpected<std::string>("make_date requires 3 arguments (year, month, day)");
  return make_date(args);
}

using DateF = DateFunction;
using DateRow = BuiltinScalar<DateF>;

// Fewer arguments than a row's count fail with "{name} requires 1
// argument" / "{name} requires {n} arguments"; make_date words its own.
constexpr std::array kDateFunctions{
    DateRow{DateF::DatePart, {"date_part"}, 2, date_part, 2},
    DateRow{DateF::DateTrunc, {"date_trunc"}, 2, date_trunc, 2},
    DateRow{DateF::DateDiff, {"date_diff"}, 3, date_diff, 3},
    DateRow{DateF::DateAdd, {"date_add"}, 3, date_add, 3},
    DateRow{DateF::CurrentDate, {"current_date"}, 0, current_date, 0},
    DateRow{DateF::CurrentTimestamp, {"current_timestamp"}, 0,
            [](std::span<const Value>) -> ScalarResult { return Value::timestamp(now_micros()); }, 0},
    DateRow{DateF::Year, {"year"}, 1, date_field<[](const DateTime& dt) { return Value::int64(dt.year); }>, 1},
    DateRow{DateF::Month, {"month"}, 1, date_field<[](const DateTime& dt) { return Value::int64(dt.month); }>, 1},
    DateRow{DateF::Day, {"day"}, 1, date_field<[](const DateTime& dt) { return Value::int64(dt.day); }>, 1},
    DateRow{DateF::Hour, {"hour"}, 1, date_field<[](const DateTime& dt) { return Value::int64(dt.hour); }>, 1},
    DateRow{DateF::Minute, {"minute"}, 1, date_field<[](const DateTime& dt) { return Value::int64(dt.minute); }>, 1},
    DateRow{DateF::Second, {"second"}, 1, date_field<[](const DateTime& dt) { return Value::int64(dt.second); }>, 1},
    DateRow{DateF::DayName, {"dayname"}, 1,
            date_field<[](const DateTime& dt) { return Value::string(std::string(kDayNames[dt.iso_weekday() - 1])); }>, 1},
    DateRow{DateF::MonthName, {"monthname"}, 1,
            date_field<[](const DateTime& dt) { return Value::string(std::string(kMonthNames[dt.month - 1])); }>, 1},
    DateRow{DateF::LastDay, {"last_day"}, 1, on_first_value<last_day>, 1},
    DateRow{DateF::MakeDate, {"make_date"}, 0, checked_make_date, 3},
    DateRow{DateF::Century, {"century"}, 1,
            date_field<[](const DateTime& dt) { return Value::int64(century_of(dt.year)); }>, 1},
    DateRow{DateF::EpochMs, {"epoch_ms"}, 1, on_first_value<epoch_ms>, 1},
    DateRow{DateF::ToTimestamp, {"to_timestamp"}, 1, on_first_value<to_timestamp>, 1},
    DateRow{DateF::ToEpochMs, {"to_epoch_ms"}, 1, on_first_value<to_epoch_ms>, 1},
};
// The function number is the array index, so a swapped pair of rows would answer for each other.
static_assert(in_number_order(kDateFunctions));

}  // namespace

std::span<const BuiltinScalar<DateFunction>> date_functions() { return kDateFunctions; }

// The index test must come first, since the row is read for its minimum. The message takes
// names[0], so a row with a non-zero minimum needs at least one name. Surplus arguments are not
// refused here but passed on to the kernel.
ScalarResult evaluate_date_function(uint8_t index, std::span<const Value> args) {
  if (index >= kDateFunctions.size()) {
    return std::unexpected<std::string>(fmt::format("Unknown Date function index {}", index));
  }
  const DateRow& row = kDateFunctions[index];
  if (args.size() < row.min_args) return std::unexpected(missing_arguments_text(row.names[0], row.min_args));
  return row.kernel(args);
}

}  // namespace tolv
