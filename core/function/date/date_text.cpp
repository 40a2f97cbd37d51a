/*
 * Turns date and timestamp texts into counts from 1970-01-01, days for a date and microseconds for
 * a timestamp. A timestamp is split at its first space; the left side goes through the date
 * reader, whose error is passed on, and the right side is split at its colons. Both readers check
 * the shape first, then that each field reads as a number, then the ranges. The small helpers
 * report failure as an empty optional, and the callers attach the message.
 */
#include "core/function/date/date_text.h"

#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/common/text/unicode.h"
#include "core/function/date/calendar.h"

namespace tolv {
namespace {

// An optional "+" and at least one ASCII digit, no larger than `max`.
std::optional<uint64_t> read_unsigned(std::string_view text, uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Refuses empty text and a lone "+". A second sign fails the digit test in the loop.
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `value` cannot pass `max` or wrap. With max 255 and value 25,
    // digit 5 gives 250 / 10 = 25 and is accepted, while digit 6 gives 249 / 10 = 24 and is
    // refused. This needs `max` to be at least 9, or `max - digit` could wrap.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// An optional sign and at least one ASCII digit, within Int64.
std::optional<int64_t> read_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further, to 2^63, the magnitude of the smallest Int64.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const auto magnitude = read_unsigned(text, limit);
  // `read_unsigned` would accept a "+" of its own, so a second sign as in "-+5" has to be refused
  // here.
  if (!magnitude || (!text.empty() && text.front() == '+')) return std::nullopt;
  // Negates while still unsigned, because 2^63 has no positive Int64 form to negate.
  return negative ? static_cast<int64_t>(0 - *magnitude) : static_cast<int64_t>(*magnitude);
}

// The first `count` code points of `text` (fewer when it is shorter).
std::string_view first_characters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Takes the lead byte, then the continuation bytes after it (top bits 10), so the cut does not
    // fall inside a UTF-8 character.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

std::expected<int32_t, std::string> parse_date_text(std::string_view text) {
  const std::string_view date = trim_white_space(text);
  std::string_view pieces[3];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dash = date.find('-', start);
    const std::string_view piece = date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    // Stores no more than three pieces but keeps counting, so "2024-01-02-03" is refused for
    // having four. A leading "-" makes an empty first piece, so "-5-01-01" is refused the same
    // way.
    if (count < 3) pieces[count] = piece;
    ++count;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::unexpected(fmt::format("Cannot parse date '{}': expected YYYY-MM-DD", date));

  const auto year = read_unsigned(pieces[0], static_cast<uint64_t>(std::numeric_limits<int32_t>::max()));
  if (!year) return std::unexpected(fmt::format("Invalid year in '{}'", date));
  const auto month = read_unsigned(pieces[1], std::numeric_limits<uint32_t>::max());
  if (!month) return std::unexpected(fmt::format("Invalid month in '{}'", date));
  // The cap decides the message: day 300 is an invalid day, while day 40 reads as a number and is
  // later reported as not in range.
  const auto day = read_unsigned(pieces[2], 255);
  if (!day) return std::unexpected(fmt::format("Invalid day in '{}'", date));

  if (*month < 1 || *month > 12) return std::unexpected(fmt::format("Invalid month in '{}'", date));
  // The upper bound is enough, since `read_unsigned` yields no negative year. Year 0 is accepted.
  if (*year > static_cast<uint64_t>(kMaxCalendarYear)) {
    return std::unexpected(fmt::format("Invalid date '{}': year was not in range", date));
  }
  const auto y = static_cast<int64_t>(*year);
  const auto m = static_cast<uint32_t>(*month);
  // Month and year are already within range here, as the month length needs. 2023-02-29 fails,
  // 2024-02-29 passes.
  if (*day < 1 || *day > days_in_month(y, m)) {
    return std::unexpected(fmt::format("Invalid date '{}': day was not in range", date));
  }
  return static_cast<int32_t>(days_from_civil(y, m, static_cast<uint32_t>(*day)));
}

std::expected<int64_t, std::string> parse_time_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  const size_t space = trimmed.find(' ');
  // Without a space, `substr` takes the whole text as the date and the time defaults to midnight.
  // A "T" separator therefore ends up in the day piece and fails there.
  const std::string_view date_part = trimmed.substr(0, space);
  const std::string_view time_part =
      space == std::string_view::npos ? std::string_view("00:00:00") : trimmed.substr(space + 1);

  const auto days = parse_date_text(date_part);
  if (!days) return std::unexpected(days.error());

  const size_t first = time_part.find(':');
  // Carries a missing first colon forward instead of searching from position npos + 1, which would
  // wrap to 0.
  const size_t second = first == std::string_view::npos ? first : time_part.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      time_part.find(':', second + 1) != std::string_view::npos) {
    return std::unexpected(fmt::format("Cannot parse time '{}': expected HH:MM:SS", time_part));
  }
  const std::string_view hour_text = time_part.substr(0, first);
  const std::string_view minute_text = time_part.substr(first + 1, second - first - 1);
  std::string_view second_text = time_part.substr(second + 1);

  int64_t micros = 0;
  if (const size_t dot = second_text.find('.'); dot != std::string_view::npos) {
    // Copied into a string because it may need padding. Extra digits are cut, not rounded: ".5"
    // gives 500000 and ".1234567" gives 123456.
    std::string fraction(first_characters(second_text.substr(dot + 1), 6));
    if (!fraction.empty()) {
      // Pads a short fraction on the right; a fraction holding anything but
      // ASCII digits and a sign reads as 0 whatever its length.
      if (fraction.size() < 6) fraction.resize(6, '0');
      micros = read_signed(fraction).value_or(0);
    }
    second_text = second_text.substr(0, dot);
  }

  const auto hour = read_unsigned(hour_text, 255);
  if (!hour) return std::unexpected(fmt::format("Invalid hour in '{}'", time_part));
  const auto minute = read_unsigned(minute_text, 255);
  if (!minute) return std::unexpected(fmt::format("Invalid minute in '{}'", time_part));
  const auto seconds = read_unsigned(second_text, 255);
  if (!seconds) return std::unexpected(fmt::format("Invalid second in '{}'", time_part));
  // Ranges are checked once all three fields have read as numbers, so "25:xx:00" reports the
  // minute, not the hour. Second 60 is refused.
  if (*hour > 23) return std::unexpected(fmt::format("Invalid time '{}': hour was not in range", time_part));
  if (*minute > 59) return std::unexpected(fmt::format("Invalid time '{}': minute was not in range", time_part));
  if (*seconds > 59) return std::unexpected(fmt::format("Invalid time '{}': second was not in range", time_part));

  // Widened to 64 bits before multiplying. 1970-01-02 01:00:00 gives 86400 + 3600 = 90000 seconds,
  // and even the end of 9999 stays far below the Int64 limit in microseconds.
  const int64_t whole_seconds = static_cast<int64_t>(*days) * 86400 + static_cast<int64_t>(*hour) * 3600 +
                                static_cast<int64_t>(*minute) * 60 + static_cast<int64_t>(*seconds);
  return whole_seconds * 1000000 + micros;
}

}  // namespace tolv
