/*
 * Checks how the text of one CSV field becomes a value of its column's type. Surrounding white
 * space is trimmed and the null rule applied first, then the type's own parser runs and yields
 * either a value or a failure with the quoted text, a type name and a reason. Most tests are
 * tables of rows that two helpers run, one for accepted and one for refused texts. Limits are
 * tested on both sides, because out-of-range input must fail, except where the floating-point
 * rules turn it into infinity or zero.
 */
#include "core/formats/csv/csv_coercion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolv {
namespace csv_coercion_test {

// One accepted field. The expected value fixes the kind as well as the number, since values of
// different kinds are never equal.
struct Accepts {
  LogicalType type;
  std::string_view text;
  Value expected;
};

// One refused field, with the whole failure it must produce, so a change in wording or type name
// is caught too.
struct Refuses {
  LogicalType type;
  std::string_view text;
  CsvCoercionFailure expected;
};

// Runs each row and compares the result. The assertion stops the table at the first field that is
// refused, since there is no value to read then; a wrong value is only recorded and the remaining
// rows still run.
void expect_accepts(const std::vector<Accepts>& cases) {
  for (const Accepts& c : cases) {
    auto got = coerce_csv_field(c.text, c.type);
    ASSERT_TRUE(got.has_value()) << "'" << c.text << "': " << got.error().reason;
    EXPECT_EQ(*got, c.expected) << "'" << c.text << "' gave " << got->to_debug_string();
  }
}

// The mirror image: an accepted field ends the table, because there is no error to compare, while
// a wrong failure lets the rest go on.
void expect_refuses(const std::vector<Refuses>& cases) {
  for (const Refuses& c : cases) {
    auto got = coerce_csv_field(c.text, c.type);
    ASSERT_FALSE(got.has_value()) << "'" << c.text << "' gave " << got->to_debug_string();
    EXPECT_EQ(got.error(), c.expected) << "'" << c.text << "': " << got.error().reason;
  }
}

// Builds the usual failure, in which the text and the type name are repeated in the reason. The
// type is passed as text because it need not match the column: a Serial column reports INT64.
CsvCoercionFailure cannot_parse(std::string text, std::string type) {
  return {text, type, "cannot parse '" + text + "' as " + type};
}

TEST(CsvCoercion, NullRuleHoldsForEveryTypeBeforeConversion) {
  // These include types whose parsers would choke on an empty text, so the null rule has to come
  // before conversion.
  for (LogicalType type : {LogicalType::String, LogicalType::Int64, LogicalType::Bool, LogicalType::Date,
                           LogicalType::Blob, LogicalType::List, LogicalType::Interval, LogicalType::Uuid}) {
    // Empty, blank and any casing of the word null count as null, after trimming that also removes
    // a no-break space.
    for (std::string_view text : {"", "   ", "null", "NULL", "Null", " nUlL\t", "\xC2\xA0"}) {
      auto got = coerce_csv_field(text, type);
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(got->is_null()) << "'" << text << "' as type " << int(type);
    }
  }
  // Only the whole word is null; "nul" and "null!" stay strings. String columns are trimmed like
  // the others, so white space at their ends is not kept.
  expect_accepts({{LogicalType::String, "nul", Value::string("nul")},
                  {LogicalType::String, "null!", Value::string("null!")},
                  {LogicalType::String, "  ab \t", Value::string("ab")},
                  {LogicalType::String, "\xE3\x80\x80" "ab\xC2\xA0", Value::string("ab")}});
}

TEST(CsvCoercion, IntegersFollowTheStrictIntegerRule) {
  // An optional sign, then digits. Leading zeros do not count towards the range, so a 22-digit
  // text can still be the largest int64, and unsigned types take a plus. Serial columns give int64
  // values.
  expect_accepts({
      {LogicalType::Int64, " 42 ", Value::int64(42)},
      {LogicalType::Serial, "+7", Value::int64(7)},
      {LogicalType::Int64, "-9223372036854775808", Value::int64(std::numeric_limits<int64_t>::min())},
      {LogicalType::Int64, "0009223372036854775807", Value::int64(std::numeric_limits<int64_t>::max())},
      {LogicalType::Int32, "-2147483648", Value::int32(std::numeric_limits<int32_t>::min())},
      {LogicalType::Int16, "32767", Value::int16(32767)},
      {LogicalType::Int8, "-128", Value::int8(-128)},
      {LogicalType::UInt8, "255", Value::uint8(255)},
      {LogicalType::UInt8, "+0", Value::uint8(0)},
      {LogicalType::UInt16, "65535", Value::uint16(65535)},
      {LogicalType::UInt32, "4294967295", Value::uint32(4294967295u)},
      {LogicalType::UInt64, "18446744073709551615", Value::uint64(std::numeric_limits<uint64_t>::max())},
  });
  // No inner spaces, separators, fraction or exponent. Unsigned types refuse any minus, even in
  // "-0". The limits are exact: -128 passes for INT8 and -129 fails, and a number far too long for
  // 32 bits fails instead of wrapping.
  expect_refuses({
      {LogicalType::Int64, "4 2", cannot_parse("4 2", "INT64")},
      {LogicalType::Int64, "4_2", cannot_parse("4_2", "INT64")},
      {LogicalType::Int64, "42.0", cannot_parse("42.0", "INT64")},
      {LogicalType::Int64, "+", cannot_parse("+", "INT64")},
      {LogicalType::Int64, "1e3", cannot_parse("1e3", "INT64")},
      {LogicalType::Int64, "9223372036854775808", cannot_parse("9223372036854775808", "INT64")},
      {LogicalType::Int64, "-9223372036854775809", cannot_parse("-9223372036854775809", "INT64")},
      {LogicalType::Serial, "x", cannot_parse("x", "INT64")},
      {LogicalType::Int8, "-129", cannot_parse("-129", "INT8")},
      {LogicalType::UInt8, "256", cannot_parse("256", "UINT8")},
      {LogicalType::UInt8, "-1", cannot_parse("-1", "UINT8")},
      {LogicalType::UInt8, "-0", cannot_parse("-0", "UINT8")},
      {LogicalType::UInt64, "18446744073709551616", cannot_parse("18446744073709551616", "UINT64")},
      {LogicalType::Int32, "99999999999999999999999", cannot_parse("99999999999999999999999", "INT32")},
  });
}

TEST(CsvCoercion, FloatsParseInTheirOwnWidthAndSaturate) {
  const double inf = std::numeric_limits<double>::infinity();
  // A double too large becomes infinity and one too small becomes zero, but 1e-310 still fits as a
  // subnormal. A zero mantissa stays zero whatever its exponent. The long FLOAT text lies just
  // above the midpoint between 1 and the next float: rounded to a double first it would land on
  // the midpoint, and then round down to 1.
  expect_accepts({
      {LogicalType::Double, "1e3", Value::float64(1000.0)},
      {LogicalType::Double, "1.", Value::float64(1.0)},
      {LogicalType::Double, ".5", Value::float64(0.5)},
      {LogicalType::Double, "+1.5E-2", Value::float64(0.015)},
      {LogicalType::Double, "inf", Value::float64(inf)},
      {LogicalType::Double, "-Infinity", Value::float64(-inf)},
      {LogicalType::Double, "1e999", Value::float64(inf)},
      {LogicalType::Double, "-1e999", Value::float64(-inf)},
      {LogicalType::Double, "1e-999", Value::float64(0.0)},
      {LogicalType::Double, "1e-310", Value::float64(1e-310)},  // subnormal, not zero
      {LogicalType::Double, "0.000e999999999999999999999", Value::float64(0.0)},
      {LogicalType::Double, "0.1", Value::float64(0.1)},
      // Straight to 32 bits: no double rounding through binary64.
      {LogicalType::Float, "0.1", Value::float32(0.1f)},
      {LogicalType::Float, "1.00000005960464477539062500001", Value::float32(1.00000012f)},
      {LogicalType::Float, "inf", Value::float32(std::numeric_limits<float>::infinity())},
      {LogicalType::Float, "3.4028235e38", Value::float32(std::numeric_limits<float>::max())},
      {LogicalType::Float, "1e-50", Value::float32(0.0f)},
      {LogicalType::Float, "1e-45", Value::float32(1e-45f)},
  });
  // NaN is tested on its own with isnan, because values compare floats by representation and a
  // signed NaN need not have the same bits as the expected one.
  for (std::string_view text : {"NaN", "nan", "-NAN"}) {
    auto got = coerce_csv_field(text, LogicalType::Double);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(std::isnan(got->as_double()));
  }
  // One point at most, digits after an e, no hex, no decimal comma. FLOAT differs from DOUBLE at
  // the top: 1e39 is refused, where DOUBLE turns 1e999 into infinity, although the word "inf" is
  // accepted for both.
  expect_refuses({
      {LogicalType::Double, "1,5", cannot_parse("1,5", "DOUBLE")},
      {LogicalType::Double, ".", cannot_parse(".", "DOUBLE")},
      {LogicalType::Double, "1.2.3", cannot_parse("1.2.3", "DOUBLE")},
      {LogicalType::Double, "1e", cannot_parse("1e", "DOUBLE")},
      {LogicalType::Double, "0x10", cannot_parse("0x10", "DOUBLE")},
      {LogicalType::Double, "infinit", cannot_parse("infinit", "DOUBLE")},
      {LogicalType::Float, "--1", cannot_parse("--1", "FLOAT")},
      // A FLOAT column cannot hold a number past its range.
      {LogicalType::Float, "1e39", cannot_parse("1e39", "FLOAT")},
      {LogicalType::Float, "-3.5e38", cannot_parse("-3.5e38", "FLOAT")},
  });
}

TEST(CsvCoercion, BooleanWordsAndTheirLowerCasedQuote) {
  // The words are matched whole and without regard to case.
  expect_accepts({
      {LogicalType::Bool, "T", Value::boolean(true)},
      {LogicalType::Bool, "Yes", Value::boolean(true)},
      {LogicalType::Bool, "1", Value::boolean(true)},
      {LogicalType::Bool, "true", Value::boolean(true)},
      {LogicalType::Bool, "FALSE", Value::boolean(false)},
      {LogicalType::Bool, " no ", Value::boolean(false)},
      {LogicalType::Bool, "f", Value::boolean(false)},
      {LogicalType::Bool, "0", Value::boolean(false)},
  });
  const std::string reason = "expected true/false, 1/0, yes/no, or t/f";
  // Being an accepted letter does not follow from the word: "t" and "f" pass, "y" does not. The
  // failure quotes the lower-cased text, so "Maybe" comes back as "maybe", and the lowering covers
  // letters beyond ASCII.
  expect_refuses({
      {LogicalType::Bool, "y", {"y", "BOOL", reason}},
      {LogicalType::Bool, "on", {"on", "BOOL", reason}},
      {LogicalType::Bool, "Maybe", {"maybe", "BOOL", reason}},
      {LogicalType::Bool, "MAYBE NOT AT ALL", {"maybe not at all", "BOOL", reason}},
      {LogicalType::Bool, "ÄJA", {"äja", "BOOL", reason}},
  });
}

TEST(CsvCoercion, DatesRunOnPastMonthEndsAndNameTheFaultyPiece) {
  // Values are days since 1970-01-01. A day up to 31 is taken in any month and the surplus runs
  // on: 2023-02-29 is one day after 28 February, day 19416, so it gives 19417, which is 1 March.
  // Single-digit months and days are fine, and year 0 exists. The last row is the latest date a
  // 32-bit day count can hold.
  expect_accepts({
      {LogicalType::Date, "1970-01-01", Value::date(0)},
      {LogicalType::Date, "1969-12-31", Value::date(-1)},
      {LogicalType::Date, "2024-02-29", Value::date(19782)},
      {LogicalType::Date, "2023-02-29", Value::date(19417)},  // 2023-03-01
      {LogicalType::Date, "2023-04-31", Value::date(19478)},  // 2023-05-01
      {LogicalType::Date, "2024-1-5", Value::date(19727)},
      {LogicalType::Date, "+2024-01-05", Value::date(19727)},
      {LogicalType::Date, "0000-03-01", Value::date(-719468)},
      {LogicalType::Date, "5881580-07-11", Value::date(std::numeric_limits<int32_t>::max())},
  });
  // Dates use reasons of their own, which say what is wrong, in place of the general "cannot
  // parse" text.
  auto date_fault = [](std::string text, std::string reason) {
    return CsvCoercionFailure{text, "DATE", reason};
  };
  // The reason depends on how far the text gets. Wrong separators or an extra leading dash break
  // the format; a piece that is no number is named; numeric pieces out of range give an invalid
  // calendar date. A time after the date ends up in the day piece, hence "invalid day".
  expect_refuses({
      {LogicalType::Date, "2023-13-01", date_fault("2023-13-01", "invalid calendar date")},
      {LogicalType::Date, "2023-00-10", date_fault("2023-00-10", "invalid calendar date")},
      {LogicalType::Date, "2023-01-32", date_fault("2023-01-32", "invalid calendar date")},
      {LogicalType::Date, "2023-1x-01", date_fault("2023-1x-01", "invalid month")},
      {LogicalType::Date, "2023-01-01 10:00", date_fault("2023-01-01 10:00", "invalid day")},
      {LogicalType::Date, "y2k-01-01", date_fault("y2k-01-01", "invalid year")},
      {LogicalType::Date, "2023/01/01", date_fault("2023/01/01", "expected YYYY-MM-DD format")},
      {LogicalType::Date, "-2023-01-01", date_fault("-2023-01-01", "expected YYYY-MM-DD format")},
      // The day count of these years does not fit 32 bits: no wrap-around.
      {LogicalType::Date, "5881580-07-12", date_fault("5881580-07-12", "invalid year")},
      {LogicalType::Date, "2147483647-12-31", date_fault("2147483647-12-31", "invalid year")},
  });
}

TEST(CsvCoercion, TimestampsInEveryUnit) {
  constexpr int64_t kDay = 86'400'000'000;
  // 19737 is the day number of 2024-01-15, and a day has 86,400 million microseconds.
  const int64_t jan15 = 19737 * kDay;
  // 10:30 is 37,800 seconds. A fraction is cut, not rounded, to six digits: .1234567 adds 123,456
  // microseconds and .5 adds 500,000. Clock parts are not held to their usual limits, so 25:70:61
  // adds 94,261 seconds. TimestampMs gives a plain timestamp in microseconds. Half a second before
  // 1970 is -500,000 microseconds, which truncates to 0 whole seconds and becomes -500,000,000
  // nanoseconds.
  expect_accepts({
      {LogicalType::Timestamp, "2024-01-15", Value::timestamp(jan15)},
      {LogicalType::Timestamp, "2024-01-15 10:30", Value::timestamp(jan15 + 37'800'000'000)},
      {LogicalType::Timestamp, "2024-01-15 10:30:00.1234567", Value::timestamp(jan15 + 37'800'123'456)},
      {LogicalType::Timestamp, "2024-01-15 10:30:00.5", Value::timestamp(jan15 + 37'800'500'000)},
      {LogicalType::Timestamp, "2024-01-15 10:30:00.", Value::timestamp(jan15 + 37'800'000'000)},
      {LogicalType::Timestamp, "2024-01-15 25:70:61", Value::timestamp(jan15 + (25 * 3600 + 70 * 60 + 61) * 1'000'000LL)},
      {LogicalType::TimestampMs, "1970-01-01 00:00:01", Value::timestamp(1'000'000)},
      {LogicalType::TimestampSec, "1969-12-31 23:59:59.5", Value::timestamp_sec(0)},
      {LogicalType::TimestampSec, "1969-12-31 23:59:58", Value::timestamp_sec(-2)},
      {LogicalType::TimestampNs, "1969-12-31 23:59:59.5", Value::timestamp_ns(-500'000'000)},
      {LogicalType::TimestampTz, "2024-01-15 10:30:00", Value::timestamp_tz(jan15 + 37'800'000'000)},
  });
  // Every timestamp fault shares this one reason, even a bad month that a DATE column would name
  // more closely.
  const std::string reason = "expected YYYY-MM-DD HH:MM:SS[.ffffff] format";
  // The type is passed in because it follows the column, except that TimestampMs reports
  // TIMESTAMP.
  auto fault = [&](std::string text, std::string type) { return CsvCoercionFailure{text, type, reason}; };
  // Exactly one space parts date and time, minutes are required, and a T, a Z or an offset is
  // refused, for TIMESTAMP columns as well as any text that is no date. Year 300000 has a day
  // count that fits 32 bits, but its microseconds do not fit 64; the nanosecond form already runs
  // out in 2262.
  expect_refuses({
      {LogicalType::Timestamp, "2024-01-15 10:30:00.12a", fault("2024-01-15 10:30:00.12a", "TIMESTAMP")},
      {LogicalType::Timestamp, "2024-01-15T10:30:00", fault("2024-01-15T10:30:00", "TIMESTAMP")},
      {LogicalType::Timestamp, "2024-01-15  10:30", fault("2024-01-15  10:30", "TIMESTAMP")},
      {LogicalType::Timestamp, "2024-01-15 10:30:00Z", fault("2024-01-15 10:30:00Z", "TIMESTAMP")},
      {LogicalType::Timestamp, "2024-01-15 10:30:00+02:00", fault("2024-01-15 10:30:00+02:00", "TIMESTAMP")},
      {LogicalType::Timestamp, "2024-01-15 10", fault("2024-01-15 10", "TIMESTAMP")},
      {LogicalType::TimestampMs, "2024-13-15", fault("2024-13-15", "TIMESTAMP")},
      {LogicalType::TimestampSec, "x", fault("x", "TIMESTAMP_SEC")},
      {LogicalType::TimestampTz, "x", fault("x", "TIMESTAMP_TZ")},
      // Sums that leave 64 bits fail instead of wrapping.
      {LogicalType::Timestamp, "300000-01-01", fault("300000-01-01", "TIMESTAMP")},
      {LogicalType::Timestamp, "2024-01-01 4294967295:4294967295:4294967295",
       fault("2024-01-01 4294967295:4294967295:4294967295", "TIMESTAMP")},
      {LogicalType::TimestampNs, "2263-01-01", fault("2263-01-01", "TIMESTAMP_NS")},
  });
}

TEST(CsvCoercion, DurationsAddWordPairsWithoutCarrying) {
  constexpr int64_t kSecond = 1'000'000;
  // Words are read as pairs of number and unit. Pairs with an unknown unit are dropped without an
  // error, so weeks, yr, mon and even ms add nothing, while us counts; a lone number or lone unit
  // is ignored too. One year and 2 months make 14 months, and 3 us + 2 milliseconds + 1
  // microsecond make 2004. Nothing carries over: 25 hours stay 90,000 seconds and do not become a
  // day.
  expect_accepts({
      {LogicalType::Interval, "1 year 2 months 3 days 4 hours 5 minutes 6 seconds",
       Value::interval(14, 3, (4 * 3600 + 5 * 60 + 6) * kSecond)},
      {LogicalType::Interval, "2 WEEKS", Value::interval(0, 0, 0)},
      {LogicalType::Interval, "5", Value::interval(0, 0, 0)},
      {LogicalType::Interval, "day", Value::interval(0, 0, 0)},
      {LogicalType::Interval, "1 day 7", Value::interval(0, 1, 0)},
      {LogicalType::Interval, "-3 days", Value::interval(0, -3, 0)},
      {LogicalType::Interval, "90 minutes", Value::interval(0, 0, 90 * 60 * kSecond)},
      {LogicalType::Interval, "25 hours 40 days", Value::interval(0, 40, 25 * 3600 * kSecond)},
      {LogicalType::Interval, "3 us 2 milliseconds 1 microseconds", Value::interval(0, 0, 2004)},
      {LogicalType::Interval, "1 yr 1 mon 1 hr 1 min 1 sec 1 ms", Value::interval(0, 0, 0)},
      {LogicalType::Interval, "1 secondsmilli 2 Years\t\t1\xE2\x80\x83" "DAY", Value::interval(24, 1, 0)},
      {LogicalType::Interval, "2147483647 days", Value::interval(0, 2147483647, 0)},
  });
  const std::string reason = "expected duration format (e.g. '1 year 2 months 3 days 4 hours 5 minutes 6 seconds')";
  auto fault = [&](std::string text) { return CsvCoercionFailure{text, "INTERVAL", reason}; };
  // A known unit needs a whole number in front, so "1.5 HOURS" and "x days" fail. Each field has
  // its own limit: 178956971 years are 2,147,483,652 months, 5 past the 32-bit maximum. The
  // largest int64 count of hours overflows when scaled to microseconds, and the same count of
  // microseconds overflows when one more is added.
  expect_refuses({
      {LogicalType::Interval, "1.5 HOURS", fault("1.5 HOURS")},
      {LogicalType::Interval, "1 day x days", fault("1 day x days")},
      // Overflow of any field fails instead of wrapping.
      {LogicalType::Interval, "2147483647 days 1 day", fault("2147483647 days 1 day")},
      {LogicalType::Interval, "178956971 years", fault("178956971 years")},
      {LogicalType::Interval, "9223372036854775807 hours", fault("9223372036854775807 hours")},
      {LogicalType::Interval, "9223372036854775807 us 1 us", fault("9223372036854775807 us 1 us")},
  });
}

// UInt128, Time and Json columns read their own values: a text kept as a
// String would be a value their scans cannot read.
TEST(CsvCoercion, UInt128TimeAndJsonReadTheirOwnKinds) {
  // The text is 2^128 - 1, the value with all bits set; one more is refused below.
  EXPECT_EQ(*coerce_csv_field(" 340282366920938463463374607431768211455 ", LogicalType::UInt128),
            Value::uint128(~static_cast<UInt128>(0)));
  EXPECT_FALSE(coerce_csv_field("340282366920938463463374607431768211456", LogicalType::UInt128).has_value());
  EXPECT_FALSE(coerce_csv_field("-1", LogicalType::UInt128).has_value());
  // The last microsecond of the day: 86,400,000,000 - 1.
  EXPECT_EQ(*coerce_csv_field("23:59:59.999999", LogicalType::Time), Value::dtime(86399999999));
  EXPECT_EQ(*coerce_csv_field("00:00:01", LogicalType::Time), Value::dtime(1000000));
  // Time columns are stricter than timestamps: the hour must stay below 24, seconds are required,
  // and a seventh fraction digit is an error instead of being cut off.
  for (const char* bad : {"24:00:00", "1:2", "12:00:00.1234567", "aa:00:00"}) {
    EXPECT_FALSE(coerce_csv_field(bad, LogicalType::Time).has_value()) << bad;
  }
  auto json = coerce_csv_field(" {\"a\": 1} ", LogicalType::Json);
  ASSERT_TRUE(json.has_value());
  // The kind is checked because a string holding the same text would also have passed the test
  // above it.
  EXPECT_EQ(json->kind(), ValueKind::Json);
  // A JSON column demands quoted keys; Node and Rel columns accept this very text.
  EXPECT_FALSE(coerce_csv_field("{a: 1}", LogicalType::Json).has_value());
}

TEST(CsvCoercion, TypesWithoutATextFormKeepTheTrimmedText) {
  // For these types the result is a string, with only the outer white space removed, even when the
  // text looks like JSON.
  for (LogicalType type : {LogicalType::Uuid, LogicalType::Any, LogicalType::Int128, LogicalType::Decimal,
                           LogicalType::Array, LogicalType::Union}) {
    auto got = coerce_csv_field("  {\"a\": 1} ", type);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, Value::string("{\"a\": 1}"));
  }
  // List items stay strings: the caller passes only the column's outer type, so nothing says what
  // the items should be.
  EXPECT_EQ(*coerce_csv_field(" [1, 2] ", LogicalType::List), Value::list({Value::string("1"), Value::string("2")}));
  // Node and Rel texts become structs, whose members are strings for the same reason.
  EXPECT_EQ(*coerce_csv_field("{a: 1}", LogicalType::Node),
            Value::struct_value({{"a", Value::string("1")}}));
  EXPECT_EQ(*coerce_csv_field("{a: 1}", LogicalType::Rel),
            Value::struct_value({{"a", Value::string("1")}}));
}

}  // namespace csv_coercion_test
}  // namespace tolv
