#include "core/function/date/date_functions.h"

#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/common/numeric_cast.h"
#include "core/function/date/date_part_functions.h"
#include "core/function/date/date_time.h"

namespace tolv {
namespace {


constexpr std::array<std::string_view, 7> kDayNames = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};

// The names of indexes 6..19, for the one-argument count message.
constexpr std::array<std::string_view, 14> kSingleNames = {
    "year",     "month",     "day",      "hour",    "minute",   "second",       "dayname",
    "monthname", "last_day", "make_date", "century", "epoch_ms", "to_timestamp", "to_epoch_ms"};


int64_t century_of(int64_t year) { return year >= 1 ? (year - 1) / 100 + 1 : -((-year) / 100) - 1; }

// A one-value function of the date-time of its argument.
template <typename Field>
ScalarResult field_of(const Value& value, Field field) {
  auto dt = value_to_date_time(value);
  if (!dt) return std::unexpected<std::string>(std::move(dt.error()));
  return field(*dt);
}

ScalarResult epoch_ms(const Value& value) {
  if (value.kind() != ValueKind::Int64) return std::unexpected<std::string>("epoch_ms requires integer milliseconds");
  int64_t micros = 0;
  if (__builtin_mul_overflow(value.as_int64(), int64_t{1000}, &micros)) return std::unexpected<std::string>(std::string(kTimestampRange));
  return Value::timestamp(micros);
}

ScalarResult to_timestamp(const Value& value) {
  double seconds = 0;
  switch (value.kind()) {
    case ValueKind::Int64: seconds = static_cast<double>(value.as_int64()); break;
    case ValueKind::Double: seconds = value.as_double(); break;
    default: return std::unexpected<std::string>("to_timestamp requires numeric seconds");
  }
  return Value::timestamp(saturating_to_i64(seconds * 1000000.0));
}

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
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

ScalarResult single_value_function(uint8_t index, const Value& v) {
  switch (index) {
    case 6: return field_of(v, [](const DateTime& dt) { return Value::int64(dt.year); });
    case 7: return field_of(v, [](const DateTime& dt) { return Value::int64(dt.month); });
    case 8: return field_of(v, [](const DateTime& dt) { return Value::int64(dt.day); });
    case 9: return field_of(v, [](const DateTime& dt) { return Value::int64(dt.hour); });
    case 10: return field_of(v, [](const DateTime& dt) { return Value::int64(dt.minute); });
    case 11: return field_of(v, [](const DateTime& dt) { return Value::int64(dt.second); });
    case 12:
      return field_of(v, [](const DateTime& dt) { return Value::string(std::string(kDayNames[dt.iso_weekday() - 1])); });
    case 13:
      return field_of(v, [](const DateTime& dt) { return Value::string(std::string(kMonthNames[dt.month - 1])); });
    case 14: return last_day(v);
    case 16: return field_of(v, [](const DateTime& dt) { return Value::int64(century_of(dt.year)); });
    case 17: return epoch_ms(v);
    case 18: return to_timestamp(v);
    default: return to_epoch_ms(v);
  }
}

}  // namespace

ScalarResult evaluate_date_function(uint8_t index, std::span<const Value> args) {
  switch (index) {
    case 0:
      if (args.size() < 2) return std::unexpected<std::string>("date_part requires 2 arguments");
      return date_part(args);
    case 1:
      if (args.size() < 2) return std::unexpected<std::string>("date_trunc requires 2 arguments");
      return date_trunc(args);
    case 2:
      if (args.size() < 3) return std::unexpected<std::string>("date_diff requires 3 arguments");
      return date_diff(args);
    case 3:
      if (args.size() < 3) return std::unexpected<std::string>("date_add requires 3 arguments");
      return date_add(args);
    case 4: {
      const int64_t micros = now_micros();
      const int64_t day = micros / 86400000000 - (micros % 86400000000 < 0 ? 1 : 0);
      return Value::date(static_cast<int32_t>(day));
    }
    case 5: return Value::timestamp(now_micros());
    case 15:
      if (args.size() < 3) return std::unexpected<std::string>("make_date requires 3 arguments (year, month, day)");
      return make_date(args);
    default: break;
  }
  if (index > 19) return std::unexpected<std::string>(fmt::format("Unknown Date function index {}", index));
  if (args.empty()) return std::unexpected<std::string>(fmt::format("{} requires 1 argument", kSingleNames[index - 6]));
  return single_value_function(index, args[0]);
}

}  // namespace tolv
