/*
 * Runs tables of calls against the scalar functions of the Date category and pins both their
 * results and their exact error texts. A row holds a label, the category, the function's index in
 * it, the arguments and the expected outcome, so renumbering the functions breaks these tables
 * even if the behaviour stays the same. The helpers build day counts and microsecond counts from
 * calendar fields, and both rest on days_from_civil, which means a wrong day count there would
 * shift arguments and expected dates alike. The last test skips the function table and asks the
 * calendar type for ISO weeks directly.
 */
#include "core/function/date/date_functions.h"

#include <gtest/gtest.h>

#include "core/function/date/calendar.h"
#include "core/function/date/date_time.h"
#include "tests/cpp/function/function_test_support.h"

namespace tolv {
namespace date_functions_test {

using namespace tolv::testing;

constexpr auto D = FunctionCategory::Date;

// The value is a day count from 1970-01-01, narrowed to 32 bits without a check, so callers must
// pass years whose count fits.
Value date(int32_t y, uint32_t m, uint32_t d) { return Value::date(static_cast<int32_t>(days_from_civil(y, m, d))); }

// Microseconds of a calendar day and time.
int64_t micros(int32_t y, uint32_t m, uint32_t d, int64_t h = 0, int64_t min = 0, int64_t s = 0, int64_t us = 0) {
  // Whole seconds are summed before scaling and the microseconds are added last. For 1970-01-02
  // 00:00:05 this gives (1 * 86400 + 5) * 1000000 = 86405000000. Fields are not range-checked, so
  // an hour of 24 would simply roll into the next day.
  return ((days_from_civil(y, m, d) * 86400 + h * 3600 + min * 60 + s) * 1000000) + us;
}

// Plain timestamps count microseconds; tests of the second, millisecond and nanosecond kinds pass
// a raw count to the matching Value factory instead.
Value ts(int32_t y, uint32_t m, uint32_t d, int64_t h = 0, int64_t min = 0, int64_t s = 0, int64_t us = 0) {
  return Value::timestamp(micros(y, m, d, h, min, s, us));
}

TEST(DateFunctionsTest, DatePartFields) {
  const Value t = ts(2024, 5, 20, 12, 0, 1, 250000);
  // Index 0 takes the part name first and the date or timestamp second. Sub-second parts exclude
  // the whole seconds: 12:00:01.25 yields 250 and 250000, not 1250. Sunday is 7 for "dow". Weeks
  // follow ISO, so 2021-01-01 still lies in week 53 of 2020. The part name is echoed in lower case
  // by the unknown-part error. Day 3000000 overflows because 9999-12-31 is day 2932896.
  expect_cases({
      {"year", D, 0, {str("year"), t}, i64(2024)},
      {"parts are lower-cased", D, 0, {str("YEAR"), t}, i64(2024)},
      {"quarter", D, 0, {str("quarter"), t}, i64(2)},
      {"millisecond is the fraction only", D, 0, {str("millisecond"), t}, i64(250)},
      {"microsecond", D, 0, {str("microsecond"), t}, i64(250000)},
      {"second", D, 0, {str("second"), t}, i64(1)},
      {"dayofyear", D, 0, {str("dayofyear"), date(2024, 12, 31)}, i64(366)},
      {"dow sunday", D, 0, {str("dow"), date(2024, 1, 7)}, i64(7)},
      {"isodow monday", D, 0, {str("isodow"), date(2024, 1, 1)}, i64(1)},
      {"iso week 53", D, 0, {str("week"), date(2021, 1, 1)}, i64(53)},
      {"iso week 1 of next year", D, 0, {str("weekofyear"), date(2024, 12, 30)}, i64(1)},
      {"epoch seconds", D, 0, {str("epoch"), ts(1970, 1, 2, 0, 0, 5)}, i64(86405)},
      {"unknown part", D, 0, {str("Fortnight"), t}, err("Unknown date_part: fortnight")},
      {"part kind", D, 0, {i64(1), t}, err("Expected string, got Int64")},
      {"value kind", D, 0, {str("year"), str("2024-01-01")}, err("Expected date/timestamp, got String")},
      {"null value", D, 0, {str("year"), Value()}, err("Expected date/timestamp, got Any")},
      {"arity", D, 0, {str("year")}, err("date_part requires 2 arguments")},
      {"date overflow", D, 0, {str("year"), Value::date(3000000)}, err("Date overflow")},
      {"timestamp range", D, 0, {str("year"), Value::timestamp(INT64_MAX)},
       err("Timestamp error: timestamp was not in range")},
  });
}

TEST(DateFunctionsTest, TimestampKindsAreReadInTheirOwnUnit) {
  // The division is exact because no microseconds were passed, which lets the rows below scale one
  // instant, 10:30:15, to the other units.
  const int64_t seconds = micros(2024, 3, 1, 10, 30, 15) / 1000000;
  // Indexes 6 to 11 extract year, month, day, hour, minute and second. Extraction floors: -1 ms is
  // 23:59:59.999 on the day before the epoch, hence second 59. Conversion by to_epoch_ms (index
  // 19) truncates towards zero instead: -1999 microseconds become -1, where flooring would give
  // -2. Scaling INT64_MAX / 100 seconds by 1000 does not fit in 64 bits and must come back as an
  // error, not as a wrapped number.
  expect_cases({
      {"sec", D, 9, {Value::timestamp_sec(seconds)}, i64(10)},
      {"ms", D, 10, {Value::timestamp_ms(seconds * 1000 + 999)}, i64(30)},
      {"ns", D, 0, {str("microsecond"), Value::timestamp_ns(seconds * 1000000000 + 123456789)}, i64(123456)},
      {"tz", D, 8, {Value::timestamp_tz(micros(2024, 3, 1))}, i64(1)},
      {"sec of 1 is one second", D, 11, {Value::timestamp_sec(1)}, i64(1)},
      {"negative ms floors", D, 11, {Value::timestamp_ms(-1)}, i64(59)},
      {"sec beyond the calendar", D, 6, {Value::timestamp_sec(INT64_MAX)},
       err("Timestamp error: timestamp was not in range")},
      {"to_epoch_ms sec", D, 19, {Value::timestamp_sec(2)}, i64(2000)},
      {"to_epoch_ms ns", D, 19, {Value::timestamp_ns(2999999)}, i64(2)},
      {"to_epoch_ms ms", D, 19, {Value::timestamp_ms(-7)}, i64(-7)},
      {"to_epoch_ms micros", D, 19, {Value::timestamp(1999)}, i64(1)},
      {"to_epoch_ms truncates", D, 19, {Value::timestamp(-1999)}, i64(-1)},
      {"to_epoch_ms sec overflow", D, 19, {Value::timestamp_sec(INT64_MAX / 100)},
       err("Timestamp error: timestamp was not in range")},
      {"to_epoch_ms tz refused", D, 19, {Value::timestamp_tz(1)}, err("to_epoch_ms requires a timestamp argument")},
  });
}

TEST(DateFunctionsTest, TruncDiffAndAdd) {
  // Indexes 1, 2 and 3 are date_trunc, date_diff and date_add. All work on whole days: 23:59 to
  // the next midnight counts as 1 day or 24 hours although one minute passes, and adding days to a
  // timestamp yields a date. Month and year differences compare calendar fields, so January 31 to
  // February 1 is 1 month, while weeks divide days and truncate: -8 / 7 = -1. Adding months clamps
  // the day to the month's end. The amount 2^32 would become 0 if cut to 32 bits, so its row
  // proves the full width is checked.
  expect_cases({
      {"trunc week", D, 1, {str("week"), date(2024, 1, 7)}, date(2024, 1, 1)},
      {"trunc quarter", D, 1, {str("quarter"), date(2024, 5, 20)}, date(2024, 4, 1)},
      {"trunc month of timestamp", D, 1, {str("month"), ts(2024, 5, 20, 13)}, date(2024, 5, 1)},
      {"trunc year", D, 1, {str("year"), date(1969, 7, 4)}, date(1969, 1, 1)},
      {"trunc hour", D, 1, {str("hour"), date(2024, 1, 1)}, err("date_trunc not supported for: hour")},
      {"diff day by dates", D, 2, {str("day"), ts(2024, 1, 31, 23, 59), ts(2024, 2, 1)}, i64(1)},
      {"diff hour by dates", D, 2, {str("hour"), ts(2024, 1, 31, 23, 59), ts(2024, 2, 1)}, i64(24)},
      {"diff month calendar", D, 2, {str("month"), date(2024, 1, 31), date(2024, 2, 1)}, i64(1)},
      {"diff year calendar", D, 2, {str("year"), date(2023, 12, 31), date(2024, 1, 1)}, i64(1)},
      {"diff week truncates", D, 2, {str("week"), date(2024, 1, 9), date(2024, 1, 1)}, i64(-1)},
      {"diff microsecond", D, 2, {str("microsecond"), date(2024, 1, 1), date(2024, 1, 2)}, i64(86400000000)},
      {"diff unknown", D, 2, {str("decade"), date(2024, 1, 1), date(2024, 1, 2)},
       err("date_diff not supported for: decade")},
      {"diff arity", D, 2, {str("day"), date(2024, 1, 1)}, err("date_diff requires 3 arguments")},
      {"add month clamps", D, 3, {str("month"), i64(1), date(2024, 1, 31)}, date(2024, 2, 29)},
      {"add month backwards over year", D, 3, {str("month"), i64(-2), date(2024, 1, 15)}, date(2023, 11, 15)},
      {"add year clamps", D, 3, {str("year"), i64(1), date(2024, 2, 29)}, date(2025, 2, 28)},
      {"add day to timestamp gives date", D, 3, {str("day"), Value::int32(2), ts(2024, 1, 1, 10)}, date(2024, 1, 3)},
      {"add week", D, 3, {str("week"), i64(-1), date(2024, 1, 1)}, date(2023, 12, 25)},
      {"add hour", D, 3, {str("hour"), i64(1), date(2024, 1, 1)}, err("date_add not supported for: hour")},
      {"add double amount", D, 3, {str("day"), f64(1), date(2024, 1, 1)}, err("Expected numeric value for date operation")},
      {"add years out of range", D, 3, {str("year"), i64(8000), date(2024, 1, 1)}, err("Date error: year was not in range")},
      {"add huge months refused", D, 3, {str("month"), i64(int64_t{1} << 32), date(2024, 1, 1)},
       err("Date error: year was not in range")},
      {"add huge days refused", D, 3, {str("week"), i64(INT64_MAX), date(2024, 1, 1)},
       err("Date error: year was not in range")},
      {"add arity", D, 3, {str("day"), i64(1)}, err("date_add requires 3 arguments")},
  });
}

TEST(DateFunctionsTest, FieldsNamesAndBuilders) {
  // Centuries have no zero: 2000 gives (2000 - 1) / 100 + 1 = 20 and 2001 gives 21, while years 0
  // and -100 give -1 and -2. Month 257 would turn into 1 if narrowed to 8 bits before the check,
  // so make_date must validate the 64-bit value. It also insists on Int64 and refuses an Int32
  // month. Out-of-range input is treated differently by two neighbours: epoch_ms reports an error,
  // whereas to_timestamp saturates a huge double at INT64_MAX. Index 20 is the first one past the
  // known functions.
  expect_cases({
      {"year", D, 6, {date(-44, 3, 15)}, i64(-44)},
      {"month", D, 7, {date(2024, 2, 29)}, i64(2)},
      {"day", D, 8, {date(2024, 2, 29)}, i64(29)},
      {"hour of date", D, 9, {date(2024, 2, 29)}, i64(0)},
      {"minute", D, 10, {ts(2024, 1, 1, 5, 6, 7)}, i64(6)},
      {"dayname", D, 12, {date(2024, 1, 7)}, str("Sunday")},
      {"monthname", D, 13, {date(2024, 9, 1)}, str("September")},
      {"last_day leap", D, 14, {date(2024, 2, 10)}, date(2024, 2, 29)},
      {"last_day december", D, 14, {date(2023, 12, 5)}, date(2023, 12, 31)},
      {"century 2000", D, 16, {date(2000, 6, 1)}, i64(20)},
      {"century 2001", D, 16, {date(2001, 1, 1)}, i64(21)},
      {"century 0", D, 16, {date(0, 1, 1)}, i64(-1)},
      {"century -100", D, 16, {date(-100, 1, 1)}, i64(-2)},
      {"single arity", D, 6, {}, err("year requires 1 argument")},
      {"make_date", D, 15, {i64(2024), i64(2), i64(29)}, date(2024, 2, 29)},
      {"make_date day", D, 15, {i64(2024), i64(2), i64(30)}, err("Invalid date: day was not in range")},
      {"make_date month", D, 15, {i64(2024), i64(13), i64(1)}, err("Invalid month: 13")},
      {"make_date month not wrapped", D, 15, {i64(2024), i64(257), i64(1)}, err("Invalid month: 257")},
      {"make_date year", D, 15, {i64(10000), i64(1), i64(1)}, err("Invalid date: year was not in range")},
      {"make_date kind", D, 15, {i64(2024), Value::int32(1), i64(1)}, err("make_date month must be integer")},
      {"make_date arity", D, 15, {i64(2024), i64(1)}, err("make_date requires 3 arguments (year, month, day)")},
      {"epoch_ms", D, 17, {i64(1500)}, Value::timestamp(1500000)},
      {"epoch_ms overflow", D, 17, {i64(INT64_MAX)}, err("Timestamp error: timestamp was not in range")},
      {"epoch_ms kind", D, 17, {f64(1)}, err("epoch_ms requires integer milliseconds")},
      {"to_timestamp fraction", D, 18, {f64(1.5)}, Value::timestamp(1500000)},
      {"to_timestamp int", D, 18, {i64(-2)}, Value::timestamp(-2000000)},
      {"to_timestamp saturates", D, 18, {f64(1e300)}, Value::timestamp(INT64_MAX)},
      {"to_timestamp kind", D, 18, {str("1")}, err("to_timestamp requires numeric seconds")},
      {"unknown index", D, 20, {date(2024, 1, 1)}, err("Unknown Date function index 20")},
  });
}

TEST(DateFunctionsTest, LastDayOfTheLastSupportedMonthFails) {
  // The expected outcome is an error even though 9999-12-31 is itself a supported date; December
  // of an earlier year, such as 2023, returns its 31st normally.
  expect_cases({{"december 9999", D, 14, {date(9999, 12, 5)}, err("Date error: year was not in range")}});
}

TEST(DateFunctionsTest, ClockReadsAreConsistent) {
  const ScalarResult today = call(D, 4, {});
  const ScalarResult now = call(D, 5, {});
  // Both results are dereferenced below, which is only defined when they hold a value, so a
  // failure has to end the test here.
  ASSERT_TRUE(today.has_value() && now.has_value());
  ASSERT_EQ(today->kind(), ValueKind::Date);
  ASSERT_EQ(now->kind(), ValueKind::Timestamp);
  // Dividing by the microseconds in a day drops the time of day. Truncation equals flooring here
  // as long as the clock is past 1970.
  const int64_t now_days = now->as_timestamp().value / 86400000000;
  // The two clock reads are separate calls, so midnight may fall between them; a difference of one
  // day is therefore accepted.
  EXPECT_LE(std::abs(now_days - today->as_date().days), 1);
}

TEST(DateTimeTest, IsoWeeksAroundYearEnds) {
  // (date, week): years starting on Thursday have 53 weeks, and so do leap
  // years starting on Wednesday.
  const std::tuple<int32_t, uint32_t, uint32_t, uint32_t> cases[] = {
      {2020, 12, 31, 53}, {2021, 1, 3, 53}, {2021, 1, 4, 1}, {2026, 1, 1, 1},
      {2015, 12, 31, 53}, {2008, 12, 29, 1}, {1970, 1, 1, 1}, {2010, 1, 3, 53}, {1, 1, 1, 1},
  };
  // The week belongs to the year that holds its Thursday. 2008-12-29 is the Monday before Thursday
  // 2009-01-01, so it is already week 1, while Sunday 2021-01-03 closes week 53 of 2020 and the
  // next day opens week 1.
  for (const auto& [y, m, d, week] : cases) {
    // The comparison prints week numbers alone, so the trace is what tells which date failed.
    SCOPED_TRACE(::testing::PrintToString(std::make_tuple(y, m, d)));
    EXPECT_EQ(date_time_from_days(static_cast<int32_t>(days_from_civil(y, m, d))).iso_week(), week);
  }
}

}  // namespace date_functions_test
}  // namespace tolv
