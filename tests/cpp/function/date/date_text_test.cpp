/*
 * Checks the text parsers for dates and for dates with an optional time, comparing day counts,
 * microsecond counts and exact error messages. Each table pairs an input with either a number or
 * an error text, and a shared template turns that choice into the right assertions. The rows also
 * fix which check reports first and which piece of the input the message quotes.
 */
#include "core/function/date/date_text.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/function/date/calendar.h"

namespace tolv {
namespace date_text_test {

using Expected = std::variant<int64_t, std::string>;

// The alternative held by the expectation decides whether success or failure is demanded. Results
// are widened to 64 bits so that one table type serves both parsers. A failed ASSERT leaves only
// this helper, so the caller's loop goes on to the next row.
template <typename T>
void expect_parse(std::expected<T, std::string> got, const Expected& want, std::string_view text) {
  SCOPED_TRACE(text);
  if (const auto* n = std::get_if<int64_t>(&want)) {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(static_cast<int64_t>(*got), *n);
  } else {
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error(), std::get<std::string>(want));
  }
}

TEST(DateTextTest, ParseDate) {
  // Surrounding whitespace is trimmed, and messages quote the trimmed text. Splitting at '-' must
  // give three pieces: a leading minus makes four and gets the format error, while "2023--01" has
  // an empty month. Numbers that cannot be read, such as year 2147483648, which is 2^31, give
  // "Invalid year", whereas 10000 is readable and fails the range check.
  const std::pair<std::string_view, Expected> cases[] = {
      {"1970-01-01", int64_t{0}},
      {" \t2023-1-5\n", int64_t{days_from_civil(2023, 1, 5)}},
      {"+2024-+02-+29", int64_t{days_from_civil(2024, 2, 29)}},
      {"0000-03-01", int64_t{days_from_civil(0, 3, 1)}},
      {"9999-12-31", int64_t{2932896}},
      {"2023-02-29", std::string("Invalid date '2023-02-29': day was not in range")},
      {"2023-04-00", std::string("Invalid date '2023-04-00': day was not in range")},
      {"10000-01-01", std::string("Invalid date '10000-01-01': year was not in range")},
      {"2023/01/01", std::string("Cannot parse date '2023/01/01': expected YYYY-MM-DD")},
      {"-2023-01-01", std::string("Cannot parse date '-2023-01-01': expected YYYY-MM-DD")},
      {" 2023-13-01 ", std::string("Invalid month in '2023-13-01'")},
      {"2023-4294967296-01", std::string("Invalid month in '2023-4294967296-01'")},
      {"2147483648-01-01", std::string("Invalid year in '2147483648-01-01'")},
      {"x-01-01", std::string("Invalid year in 'x-01-01'")},
      {"2023--01", std::string("Invalid month in '2023--01'")},
      {"2023-01-256", std::string("Invalid day in '2023-01-256'")},
      {"2023-01-01T10:00:00", std::string("Invalid day in '2023-01-01T10:00:00'")},
  };
  for (const auto& [text, want] : cases) expect_parse(parse_date_text(text), want, text);
}

TEST(DateTextTest, ParseTime) {
  constexpr int64_t kDay = 1672531200000000;  // 2023-01-01
  // Without a time the result is midnight. Fraction digits after the sixth are cut, not rounded,
  // so .1234567 adds 123456. The last microsecond of 1969 is -86400000000 + 86399999999 = -1. All
  // three fields are read before ranges are checked: "99:x:00" reports the minute, not the hour.
  // Errors quote only the date or the time piece they concern.
  const std::pair<std::string_view, Expected> cases[] = {
      {"2023-01-01", kDay},
      {"2023-01-01 10:00:00.5", kDay + 36000000000 + 500000},
      {"2023-01-01 10:00:00.1234567", kDay + 36000000000 + 123456},
      {"2023-01-01 00:00:01.", kDay + 1000000},
      {"2023-01-01 00:00:01.x", kDay + 1000000},  // unreadable fraction: 0
      {"2023-01-01 +1:+2:+3", kDay + 3723000000},
      {"1969-12-31 23:59:59.999999", int64_t{-1}},
      {"2023-01-01T10:00:00", std::string("Invalid day in '2023-01-01T10:00:00'")},
      {"2023-01-01 24:00:00", std::string("Invalid time '24:00:00': hour was not in range")},
      {"2023-01-01 23:60:00", std::string("Invalid time '23:60:00': minute was not in range")},
      {"2023-01-01 23:00:60", std::string("Invalid time '23:00:60': second was not in range")},
      {"2023-01-01 10:00", std::string("Cannot parse time '10:00': expected HH:MM:SS")},
      {"2023-01-01 1:2:3:4", std::string("Cannot parse time '1:2:3:4': expected HH:MM:SS")},
      {"2023-01-01 x:00:00", std::string("Invalid hour in 'x:00:00'")},
      {"2023-01-01 99:x:00", std::string("Invalid minute in '99:x:00'")},
      {"2023-01-01 00:00:", std::string("Invalid second in '00:00:'")},
      {"2023-02-30 00:00:00", std::string("Invalid date '2023-02-30': day was not in range")},
  };
  for (const auto& [text, want] : cases) expect_parse(parse_time_text(text), want, text);
}

}  // namespace date_text_test
}  // namespace tolv
