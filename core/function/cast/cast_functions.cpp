#include "core/function/cast/cast_functions.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/common/numeric_cast.h"
#include "core/common/text/unicode.h"
#include "core/function/cast/text_to_number.h"
#include "core/function/date/date_text.h"

namespace tolv {
namespace {

using K = ValueKind;

constexpr int64_t kMicrosPerDay = 86400000000;


// Truncates toward zero and saturates at the Int32 bounds; NaN gives 0.
int32_t saturating_to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

ScalarResult to_text(const Value& v) {
  if (v.kind() == K::String) return v;
  return Value::string(v.to_display_string());
}

ScalarResult to_int64(const Value& v) {
  switch (v.kind()) {
    case K::Bool: return Value::int64(v.as_bool() ? 1 : 0);
    case K::Int64: return v;
    case K::Int32: return Value::int64(v.as_int32());
    case K::Int16: return Value::int64(v.as_int16());
    case K::Int8: return Value::int64(v.as_int8());
    case K::UInt64: return Value::int64(static_cast<int64_t>(v.as_uint64()));  // same 64 bits
    case K::UInt32: return Value::int64(v.as_uint32());
    case K::UInt16: return Value::int64(v.as_uint16());
    case K::UInt8: return Value::int64(v.as_uint8());
    case K::Double: return Value::int64(saturating_to_i64(v.as_double()));
    case K::Float: return Value::int64(saturating_to_i64(v.as_float()));
    case K::String: {
      const auto n = parse_int64_text(v.as_string());
      if (!n) return std::unexpected(fmt::format("Cannot cast string to int: {}", n.error()));
      return Value::int64(*n);
    }
    default: return scalar_failure("Cannot cast to Int64");
  }
}

ScalarResult to_int32(const Value& v) {
  switch (v.kind()) {
    case K::Int64: return Value::int32(static_cast<int32_t>(static_cast<uint32_t>(v.as_int64())));  // low 32 bits
    case K::Int32: return v;
    case K::Int16: return Value::int32(v.as_int16());
    case K::Int8: return Value::int32(v.as_int8());
    case K::Double: return Value::int32(saturating_to_i32(v.as_double()));
    case K::Float: return Value::int32(saturating_to_i32(v.as_float()));
    case K::String: {
      const auto n = parse_int32_text(v.as_string());
      if (!n) return std::unexpected(fmt::format("Cannot cast string to int32: {}", n.error()));
      return Value::int32(*n);
    }
    default: return scalar_failure("Cannot cast to Int32");
  }
}

ScalarResult to_double(const Value& v) {
  switch (v.kind()) {
    case K::Int64: return Value::float64(static_cast<double>(v.as_int64()));
    case K::Int32: return Value::float64(v.as_int32());
    case K::Int16: return Value::float64(v.as_int16());
    case K::Int8: return Value::float64(v.as_int8());
    case K::Double: return v;
    case K::Float: return Value::float64(v.as_float());
    case K::String: {
      const auto d = parse_double_text(v.as_string());
      if (!d) return std::unexpected(fmt::format("Cannot cast string to double: {}", d.error()));
      return Value::float64(*d);
    }
    default: return scalar_failure("Cannot cast to Double");
  }
}

ScalarResult to_float(const Value& v) {
  switch (v.kind()) {
    case K::Int64: return Value::float32(static_cast<float>(v.as_int64()));  // one rounding
    case K::Int32: return Value::float32(static_cast<float>(v.as_int32()));
    case K::Double: return Value::float32(round_to_float(v.as_double()));
    case K::Float: return v;
    case K::String: {
      const auto f = parse_float_text(v.as_string());
      if (!f) return std::unexpected(fmt::format("Cannot cast string to float: {}", f.error()));
      return Value::float32(*f);
    }
    default: return scalar_failure("Cannot cast to Float");
  }
}

ScalarResult to_bool(const Value& v) {
  switch (v.kind()) {
    case K::Bool: return v;
    case K::Int64: return Value::boolean(v.as_int64() != 0);
    case K::Int32: return Value::boolean(v.as_int32() != 0);
    case K::String: {
      const std::string lowered = to_lower_full(v.as_string());
      if (lowered == "1" || lowered == "yes" || lowered == "true") return Value::boolean(true);
      if (lowered == "0" || lowered == "no" || lowered == "false") return Value::boolean(false);
      return std::unexpected(fmt::format("Cannot cast string '{}' to Bool", v.as_string()));
    }
    default: return scalar_failure("Cannot cast to Bool");
  }
}

ScalarResult to_date(const Value& v) {
  switch (v.kind()) {
    case K::String: {
      const auto days = parse_date_text(v.as_string());
      if (!days) return std::unexpected(days.error());
      return Value::date(*days);
    }
    case K::Date: return v;
    case K::Timestamp: {
      // The calendar day: floor division, so instants before 1970 that are
      // not at midnight stay on their own day.
      const int64_t t = v.get<K::Timestamp>().value;
      int64_t day = t / kMicrosPerDay;
      if (t % kMicrosPerDay < 0) --day;
      return Value::date(static_cast<int32_t>(day));  // |day| < 2^27
    }
    default: return scalar_failure("Cannot cast to Date");
  }
}

ScalarResult to_timestamp(const Value& v) {
  switch (v.kind()) {
    case K::String: {
      const auto micros = parse_time_text(v.as_string());
      if (!micros) return std::unexpected(micros.error());
      return Value::timestamp(*micros);
    }
    case K::Date: {
      int64_t micros;
      if (__builtin_mul_overflow(static_cast<int64_t>(v.as_date().days), kMicrosPerDay, &micros)) {
        return scalar_failure("Cannot cast to Timestamp: date out of range");
      }
      return Value::timestamp(micros);
    }
    case K::Timestamp: return v;
    default: return scalar_failure("Cannot cast to Timestamp");
  }
}

ScalarResult to_interval(const Value& v) {
  if (v.kind() == K::Int64) return Value::interval(0, 0, v.as_int64());
  if (v.kind() == K::Interval) return v;
  return scalar_failure("Cannot cast to Interval");
}

int64_t wrapping_multiply(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int32_t low_32_bits(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

ScalarResult evaluate_cast(uint8_t index, std::span<const Value> args) {
  if (args.empty()) return scalar_failure("Cast requires an argument");
  const Value& v = args[0];
  switch (index) {
    case 0: return to_text(v);
    case 1: return to_int64(v);
    case 2: return to_int32(v);
    case 3: return to_double(v);
    case 4: return to_float(v);
    case 5: return to_bool(v);
    case 6: return to_date(v);
    case 7: return to_timestamp(v);
    case 8: return to_interval(v);
    default: return std::unexpected(fmt::format("Unknown Cast function index {}", index));
  }
}

ScalarResult evaluate_interval(uint8_t index, std::span<const Value> args) {
  if (index > 7) return std::unexpected(fmt::format("Unknown Interval function index {}", index));
  if (args.empty()) return scalar_failure("Interval functions require an argument");
  if (args[0].kind() != K::Int64) return scalar_failure("Interval functions require integer argument");
  const int64_t n = args[0].as_int64();
  switch (index) {
    case 0: return Value::interval(low_32_bits(wrapping_multiply(n, 12)), 0, 0);
    case 1: return Value::interval(low_32_bits(n), 0, 0);
    case 2: return Value::interval(0, low_32_bits(n), 0);
    case 3: return Value::interval(0, 0, wrapping_multiply(n, 3600000000));
    case 4: return Value::interval(0, 0, wrapping_multiply(n, 60000000));
    case 5: return Value::interval(0, 0, wrapping_multiply(n, 1000000));
    case 6: return Value::interval(0, 0, wrapping_multiply(n, 1000));
    default: return Value::interval(0, 0, n);
  }
}

}  // namespace tolv
