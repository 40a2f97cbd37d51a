/*
 * Appends the text form of a value to a string, in the syntax used for CSV cells. append_csv_value
 * picks a writer by kind; the list, map and struct writers pass their children to append_item,
 * which calls append_csv_value again and quotes a scalar where its text would be ambiguous. Kinds
 * without a writer here, and second timestamps or times of day out of range for theirs, end in the
 * value's display string.
 */
#include "core/formats/csv/csv_value_text.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/common/int128.h"
#include "core/common/json/json_writer.h"
#include "core/common/text/ascii_case.h"
#include "core/formats/csv/csv_temporal.h"
#include "core/formats/csv/csv_text.h"

namespace tolv {

namespace {


// Year, month, day of a day count since 1970-01-01 (proleptic Gregorian).
void append_civil(std::string& out, int64_t days) {
  days += 719468;
  // Day 0 is now 0000-03-01, which puts the leap day last in its year. Negative counts are shifted
  // before dividing to get the floor, so doe stays in 0..146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // For 1970-01-01 the steps give era 4, doe 135080, yoe 369, doy 306 and mp 10, then day 1, month
  // 1 and, after the January correction, year 1970.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  // The sign is written apart because the width of 4 would count it: -5 becomes -0005, not -005.
  if (year < 0) {
    fmt::format_to(std::back_inserter(out), "-{:04}-{:02}-{:02}", -year, month, day);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", year, month, day);
  }
}

// Expects a count from 0 up to, but not including, one day; a negative one would put minus signs
// into the fields. 45296500000 gives 12:34:56.500000, and a zero fraction is left out.
void append_time_of_day(std::string& out, int64_t micros) {
  const int64_t seconds = micros / kMicrosPerSecond;
  const int64_t fraction = micros % kMicrosPerSecond;
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (fraction != 0) fmt::format_to(std::back_inserter(out), ".{:06}", fraction);
}

void append_timestamp(std::string& out, int64_t micros) {
  int64_t days = micros / kMicrosPerDay;
  // The remainder keeps the sign of micros, so times before 1970 borrow a day: -500000 becomes day
  // -1 with rest 86399500000, written 1969-12-31 23:59:59.500000.
  int64_t rest = micros % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    --days;
  }
  append_civil(out, days);
  out += ' ';
  append_time_of_day(out, rest);
}

bool is_nested(const Value& v) {
  switch (v.kind()) {
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Struct: return true;
    // A union counts as whatever it holds, so a list inside one is not quoted.
    case ValueKind::Union: return is_nested(*v.as_union().value);
    default: return false;
  }
}

void append_item(std::string& out, const Value& v) {
  // Null is written as the bare word; a string that spells null is quoted below, which keeps the
  // two apart.
  if (v.is_null()) {
    out += "null";
    return;
  }
  if (is_nested(v)) {
    append_csv_value(out, v);
    return;
  }
  std::string text;
  append_csv_value(text, v);
  const bool quote = text.empty() || is_csv_null_word(text) || trim_csv_text(text).size() != text.size() ||
                     text.find_first_of(",[]{}()=:\"") != std::string::npos;
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The reader trims a field and takes the word null as Null before it
// decodes the escapes: a space at either end and the first letter of a null
// word are escaped so that such bytes read back as themselves.
void append_blob(std::string& out, const Blob& bytes) {
  const bool null_word = bytes.size() == 4 && equal_ignoring_ascii_case(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "null");
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    const bool at_end = i == 0 || i + 1 == bytes.size();
    if (b >= 0x20 && b < 0x7F && b != '\\' && !(b == ' ' && at_end) && !(null_word && i == 0)) {
      out += static_cast<char>(b);
    } else {
      // The backslash itself comes out as \x5C, so a backslash in the output only ever starts an
      // escape. The four bytes of null become \x6Eull.
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", b);
    }
  }
}

template <typename List>
void append_list(std::string& out, const List& list) {
  out += '[';
  bool first = true;
  for (const Value& item : list) {
    if (!first) out += ',';
    first = false;
    append_item(out, item);
  }
  out += ']';
}

template <typename Map>
void append_map(std::string& out, const Map& map) {
  out += '{';
  bool first = true;
  for (const auto& [key, item] : map) {
    if (!first) out += ',';
    first = false;
    // Keys get the same quoting as values, so an equals sign inside a key does not look like the
    // separator.
    append_item(out, key);
    out += '=';
    append_item(out, item);
  }
  out += '}';
}

template <typename Struct>
void append_struct(std::string& out, const Struct& fields) {
  out += '{';
  bool first = true;
  for (const auto& [name, item] : fields) {
    if (!first) out += ',';
    first = false;
    out += name;
    out += ": ";
    append_item(out, item);
  }
  out += '}';
}

}  // namespace

void append_csv_value(std::string& out, const Value& v) {
  // In this switch return means the text is written, while break falls out to the display string
  // at the end.
  switch (v.kind()) {
    // Null adds nothing at the top level; inside a container append_item has already written the
    // word null.
    case ValueKind::Null: return;
    case ValueKind::UInt128: append_uint128(out, v.as_uint128()); return;
    case ValueKind::Int128: out += int128_to_string(v.as_int128()); return;
    case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case ValueKind::String: out += v.as_string(); return;
    case ValueKind::Blob: append_blob(out, v.as_blob()); return;
    case ValueKind::Date: append_civil(out, v.as_date().days); return;
    case ValueKind::Timestamp:
    case ValueKind::TimestampMs: append_timestamp(out, v.as_timestamp().value); return;
    case ValueKind::TimestampTz: append_timestamp(out, v.as_timestamp_tz().value); return;
    case ValueKind::TimestampSec: {
      int64_t micros = 0;
      if (__builtin_mul_overflow(v.as_timestamp().value, kMicrosPerSecond, &micros)) break;
      append_timestamp(out, micros);
      return;
    }
    case ValueKind::TimestampNs: {
      // Whole microseconds toward minus infinity: the reader's precision.
      const int64_t ns = v.as_timestamp().value;
      // Division truncates toward zero, so a negative remainder takes one more off: -1500 ns gives
      // -1 - 1 = -2 us.
      append_timestamp(out, ns / 1000 - (ns % 1000 < 0 ? 1 : 0));
      return;
    }
    case ValueKind::DTime:
      if (v.as_dtime() < 0 || v.as_dtime() >= kMicrosPerDay) break;
      append_time_of_day(out, v.as_dtime());
      return;
    case ValueKind::Interval: {
      const Interval& i = v.as_interval();
      fmt::format_to(std::back_inserter(out), "{} months {} days {} us", i.months, i.days, i.micros);
      return;
    }
    case ValueKind::Json: append_json(out, v.as_json()); return;
    case ValueKind::Union: append_csv_value(out, *v.as_union().value); return;
    case ValueKind::List: append_list(out, v.as_list()); return;
    case ValueKind::Map: append_map(out, v.as_map()); return;
    case ValueKind::Struct: append_struct(out, v.as_struct()); return;
    default: break;
  }
  out += v.to_display_string();
}

std::string csv_value_text(const Value& value) {
  std::string out;
  append_csv_value(out, value);
  return out;
}

}  // namespace tolv
