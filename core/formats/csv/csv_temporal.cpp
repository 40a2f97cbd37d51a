/*
 * Parses date, timestamp and interval text into day counts, microsecond counts and
 * month/day/microsecond triples. Dates and timestamps share one route: the text is cut at its
 * dashes, the pieces go through the integer parser, month and day are range-checked, and
 * csv_days_from_civil makes the day number. A timestamp then adds days, hours, minutes, seconds
 * and fraction as microseconds, while an interval adds each number-unit pair to one of its three
 * fields. Those sums run through the checked adders, so an overflow ends in an empty result.
 */
#include "core/formats/csv/csv_temporal.h"

#include <string>
#include <vector>

#include "core/common/text/unicode.h"
#include "core/common/text/utf8.h"
#include "core/formats/csv/csv_numbers.h"
#include "core/formats/csv/csv_text.h"

namespace tolv {

namespace {


struct DatePieces {
  std::string_view year;
  std::string_view month;
  std::string_view day;
};

// Exactly three pieces between the "-" signs, or nothing. One pass: the
// fields are short and this runs for every date and timestamp cell.
std::optional<DatePieces> split_date(std::string_view text) {
  // A third dash returns before it is stored, so the index stays within the two slots. For
  // 2024-02-30 the dashes are at 4 and 7, so the middle piece has 7 - 4 - 1 = 2 characters. A
  // piece may be empty; it is then up to the integer parser.
  size_t dashes[2];
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-') continue;
    if (count == 2) return std::nullopt;
    dashes[count++] = i;
  }
  if (count != 2) return std::nullopt;
  return DatePieces{text.substr(0, dashes[0]), text.substr(dashes[0] + 1, dashes[1] - dashes[0] - 1),
                    text.substr(dashes[1] + 1)};
}

// sum += count * unit; false when the product or the sum leaves 64 bits.
bool add_checked(int64_t& sum, int64_t count, int64_t unit) {
  int64_t product;
  if (__builtin_mul_overflow(count, unit, &product)) return false;
  // On overflow the builtin still stores the wrapped sum, so callers must drop the total once this
  // returns false, as both parsers do.
  return !__builtin_add_overflow(sum, product, &sum);
}

// As add_checked for a 32-bit field.
bool add_checked_32(int32_t& sum, int64_t count, int64_t unit) {
  int64_t product;
  if (__builtin_mul_overflow(count, unit, &product)) return false;
  if (product > INT32_MAX || product < INT32_MIN) return false;
  // Sum and product each fit 32 bits here, so the 64-bit addition cannot overflow. Unlike in
  // add_checked, a failure leaves sum untouched.
  const int64_t wide = int64_t{sum} + product;
  if (wide > INT32_MAX || wide < INT32_MIN) return false;
  sum = static_cast<int32_t>(wide);
  return true;
}

bool starts_with(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

// Splits the lower-cased text into words at runs of white space.
void split_words(std::string_view text, std::vector<std::string_view>& words) {
  // The words are views into text, so the caller keeps that string alive and unchanged while using
  // them.
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    bool space;
    if (b < 0x80) {
      space = b == ' ' || (b >= '\t' && b <= '\r');
    } else {
      // An invalid sequence counts as part of a word. The loop moves on by the decoded length, so
      // it relies on the decoder consuming at least one byte.
      Utf8Step step = decode_utf8_step(text.substr(i));
      length = step.length;
      space = step.valid && is_white_space(step.code_point);
    }
    if (space) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
}

}  // namespace

std::optional<int32_t> csv_days_from_civil(int32_t year, uint32_t month, uint32_t day) {
  // Counted from March so that the leap day ends the year; all in 64 bits,
  // then checked against the 32-bit result.
  const int64_t y = int64_t{year} - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted by 399 to get the floor, which
  // keeps yoe in 0..399: y = -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month > 2 ? int64_t{month} - 3 : int64_t{month} + 9;
  // 1970-01-01 has y = 1969, era 4, yoe 369 and mp 10: 584388 + 134685 + 92 - 3 + 306 + 1 - 719469
  // = 0.
  const int64_t days = 146097 * era + 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + int64_t{day} - 719469;
  if (days > INT32_MAX || days < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(days);
}

// The reasons are string literals, so the returned views stay valid after text is gone. Year,
// month and day are parsed in that order and the first bad one names the reason.
std::expected<int32_t, std::string_view> parse_csv_date(std::string_view text) {
  const auto pieces = split_date(text);
  if (!pieces) return std::unexpected("expected YYYY-MM-DD format");
  const auto year = parse_csv_integer<int32_t>(pieces->year);
  if (!year) return std::unexpected("invalid year");
  const auto month = parse_csv_integer<uint32_t>(pieces->month);
  if (!month) return std::unexpected("invalid month");
  const auto day = parse_csv_integer<uint32_t>(pieces->day);
  if (!day) return std::unexpected("invalid day");
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::unexpected("invalid calendar date");
  const auto days = csv_days_from_civil(*year, *month, *day);
  if (!days) return std::unexpected("invalid year");
  return *days;
}

std::optional<int64_t> parse_csv_timestamp(std::string_view text) {
  text = trim_csv_text(text);
  const size_t space = text.find(' ');
  const std::string_view date_text = text.substr(0, space);
  const std::string_view time_text = space == std::string_view::npos ? "00:00:00" : text.substr(space + 1);

  const auto pieces = split_date(date_text);
  if (!pieces) return std::nullopt;
  const auto year = parse_csv_integer<int32_t>(pieces->year);
  const auto month = parse_csv_integer<uint32_t>(pieces->month);
  const auto day = parse_csv_integer<uint32_t>(pieces->day);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  const auto days = csv_days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;

  const size_t colon1 = time_text.find(':');
  if (colon1 == std::string_view::npos) return std::nullopt;
  const size_t colon2 = time_text.find(':', colon1 + 1);
  if (colon2 != std::string_view::npos && time_text.find(':', colon2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto hour = parse_csv_integer<uint32_t>(time_text.substr(0, colon1));
  // With a single colon, colon2 is npos and the count wraps to a huge length that substr clamps,
  // so the minute piece runs to the end.
  const auto minute = parse_csv_integer<uint32_t>(time_text.substr(colon1 + 1, colon2 - colon1 - 1));
  if (!hour || !minute) return std::nullopt;
  uint32_t seconds = 0;
  int64_t fraction = 0;
  if (colon2 != std::string_view::npos) {
    const std::string_view seconds_piece = time_text.substr(colon2 + 1);
    const size_t point = seconds_piece.find('.');
    const auto whole = parse_csv_integer<uint32_t>(seconds_piece.substr(0, point));
    if (!whole) return std::nullopt;
    seconds = *whole;
    if (point != std::string_view::npos) {
      // Microsecond precision: six digits, padded on the right; later
      // characters are not read.
      const std::string_view digits = seconds_piece.substr(point + 1);
      for (size_t i = 0; i < 6; ++i) {
        int64_t digit = 0;
        if (i < digits.size()) {
          if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
          digit = digits[i] - '0';
        }
        // Missing places add a zero: .5 becomes 500000, and .1234567 becomes 123456.
        fraction = fraction * 10 + digit;
      }
    }
  }
  // The day count may be negative while the time parts only add: 1969-12-31 23:59:59.5 starts from
  // -86400000000 and ends at -500000. Hours past 23 carry into later days.
  int64_t micros = 0;
  if (!add_checked(micros, *days, kMicrosPerDay) || !add_checked(micros, *hour, kMicrosPerHour) ||
      !add_checked(micros, *minute, kMicrosPerMinute) || !add_checked(micros, seconds, kMicrosPerSecond) ||
      !add_checked(micros, fraction, 1)) {
    return std::nullopt;
  }
  return micros;
}

std::optional<Interval> parse_csv_interval(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string lower;
  if (ascii) {
    lower.assign(text);
    for (char& c : lower) c = ascii_lower(c);
  } else {
    lower = to_lower_full(text);
  }
  std::vector<std::string_view> words;
  split_words(lower, words);

  Interval result;
  // Pairs accumulate, so 1 year 2 months gives 12 + 2 = 14 months. The number is parsed before the
  // unit is looked at, so a bad number fails even beside an unknown unit.
  for (size_t i = 0; i + 1 < words.size(); i += 2) {
    const auto n = parse_csv_integer<int64_t>(words[i]);
    if (!n) return std::nullopt;
    const std::string_view unit = words[i + 1];
    bool ok = true;
    // This is the unit append_csv_value writes for the microseconds field, and it must match
    // exactly; the spelled-out units match by prefix, so their plurals pass too.
    if (unit == "us") {
      ok = add_checked(result.micros, *n, 1);
    } else if (unit == "day") {
      ok = add_checked_32(result.days, *n, 1);
    } else if (starts_with(unit, "year")) {
      ok = add_checked_32(result.months, *n, 12);
    } else if (starts_with(unit, "month")) {
      ok = add_checked_32(result.months, *n, 1);
    } else if (starts_with(unit, "day")) {
      ok = add_checked_32(result.days, *n, 1);
    } else if (starts_with(unit, "hour")) {
      ok = add_checked(result.micros, *n, kMicrosPerHour);
    } else if (starts_with(unit, "minute")) {
      ok = add_checked(result.micros, *n, kMicrosPerMinute);
    } else if (starts_with(unit, "second") && unit.find("milli") == std::string_view::npos &&
               unit.find("micro") == std::string_view::npos) {
      ok = add_checked(result.micros, *n, kMicrosPerSecond);
    } else if (starts_with(unit, "millisecond")) {
      ok = add_checked(result.micros, *n, 1000);
    } else if (starts_with(unit, "microsecond")) {
      ok = add_checked(result.micros, *n, 1);
    }
    if (!ok) return std::nullopt;
  }
  return result;
}

}  // namespace tolv
