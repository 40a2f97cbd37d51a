/*
 * Converts a Value to another kind and builds intervals from integer counts. Each evaluate
 * function takes a function number, uses it as the index of a constexpr table row, checks the
 * argument count and calls the row's kernel. The cast kernels pass the first argument to a
 * converter that switches on its kind, returns a value already of the target kind unchanged, and
 * reports a failure as the error of its ScalarResult. The interval kernels share one template that
 * checks the argument and applies a small lambda. No state is kept between calls.
 */
#include "core/function/cast/cast_functions.h"

#include <array>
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

// 24 * 3600 * 1000000. It links the day count of a Date with the microsecond count of a Timestamp,
// in both directions.
constexpr int64_t kMicrosPerDay = 86400000000;

// Truncates toward zero and saturates at the Int32 bounds; NaN gives 0.
int32_t saturating_to_i32(double v) {
  // NaN compares false with both bounds, so without this test it would reach the static_cast,
  // which is undefined for a value that does not fit.
  if (std::isnan(v)) return 0;
  // Both bounds are exact as doubles, so whatever passes the two tests fits after truncation:
  // 2147483646.9 gives 2147483646, while 2147483647.5 stops here.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Has no list of accepted kinds, unlike the other converters: whatever is not a String goes
// through its display text, Null included.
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
    // Values from 2^63 up turn negative: 18446744073709551615 becomes -1. This wraps, whereas the
    // Double and Float cases below saturate.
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

// Accepts fewer kinds than to_int64: Bool and the unsigned kinds reach the default case and fail.
ScalarResult to_int32(const Value& v) {
  switch (v.kind()) {
    // Integers wrap here but floating values saturate: Int64 4294967297 gives 1, while Double
    // 4294967297.0 gives 2147483647.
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
    // A double holds integers exactly only up to 2^53, so larger ones may be rounded:
    // 9007199254740993 becomes 9007199254740992.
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
    // Going through double first could round twice. 2^60 + 2^36 + 1 lies just above the midpoint
    // of two floats and rounds up to 2^60 + 2^37; a double would lose the 1, and the remaining tie
    // would then go down to 2^60.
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
      // Letter case is ignored but spaces are not trimmed, so "YES" is true and " yes" fails. The
      // error quotes the text as it was given, not the lowered copy.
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
      // C++ division truncates toward zero, so a negative remainder means the quotient is one day
      // too late. For t = -1 the quotient is 0 and the remainder -1, giving day -1 (1969-12-31); t
      // = -86400000000 leaves no remainder and stays at day -1.
      int64_t day = t / kMicrosPerDay;
      if (t % kMicrosPerDay < 0) --day;
      // 2^63 / 86400000000 is about 106.8 million, so the narrowing loses nothing.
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
      // A 32-bit day count reaches far beyond what 64-bit microseconds can hold: day 106751991
      // still fits, day 106751992 overflows and is refused.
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
  // The integer fills the microsecond field, as in the to_microseconds row below: 1000000 is one
  // second.
  if (v.kind() == K::Int64) return Value::interval(0, 0, v.as_int64());
  if (v.kind() == K::Interval) return v;
  return scalar_failure("Cannot cast to Interval");
}

// Signed overflow is undefined in C++, while unsigned multiplication wraps modulo 2^64 and yields
// the same low bits, so the product is formed unsigned and converted back.
int64_t wrapping_multiply(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
// Drops the high half and reads the rest as signed. In to_years, 178956971 * 12 = 2147483652
// becomes -2147483644.
int32_t low_32_bits(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Turns a one-value converter into a kernel over the argument span. It reads args[0] without a
// check and relies on evaluate_cast having enforced the row's minimum of one argument.
template <ScalarResult (*F)(const Value&)>
ScalarResult cast_first(std::span<const Value> args) {
  return F(args[0]);
}

// `cast(x, 'STRING')`: the text of x. The second argument is read: a text
// naming any other kind is refused rather than ignored (the other kinds
// have functions of their own: int64, double, date, ...).
ScalarResult cast_to_text(std::span<const Value> args) {
  if (args.size() > 1) {
    const Value& target = args[1];
    // The name keeps its spelling for the error message, while the upper-cased copy serves the
    // comparison, so 'string' and 'String' are accepted too.
    std::string name = target.kind() == K::String ? target.as_string() : target.to_debug_string();
    std::string upper = name;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // The kind is tested as well as the text, so a value of another kind is refused even if its
    // debug text happens to read STRING.
    if (target.kind() != K::String || upper != "STRING") {
      return std::unexpected(fmt::format("Cast to '{}' is not supported: cast(x, 'STRING') gives the text of x", name));
    }
  }
  return to_text(args[0]);
}

using CastF = CastFunction;
using CastRow = BuiltinScalar<CastF>;

// Each converts its first argument ("Cast requires an argument").
constexpr std::array kCastFunctions{
    CastRow{CastF::ToText, {"CAST", "cast_string", "string", "blob"}, 1, cast_to_text, 2, {LogicalType::Any, LogicalType::Any, LogicalType::String, LogicalType::String}},
    CastRow{CastF::ToInt64, {"cast_int64", "int64", "int"}, 1, cast_first<to_int64>, 1, {LogicalType::Any, LogicalType::Int64, LogicalType::Int64}},
    CastRow{CastF::ToInt32, {}, 1, cast_first<to_int32>, 1},
    CastRow{CastF::ToDouble, {"cast_double", "float", "double"}, 1, cast_first<to_double>, 1, {LogicalType::Any, LogicalType::Double, LogicalType::Double}},
    CastRow{CastF::ToFloat, {}, 1, cast_first<to_float>, 1},
    CastRow{CastF::ToBool, {"cast_bool", "bool", "boolean"}, 1, cast_first<to_bool>, 1, {LogicalType::Any, LogicalType::Bool, LogicalType::Bool}},
    CastRow{CastF::ToDate, {"date"}, 1, cast_first<to_date>, 1, {LogicalType::Date}},
    CastRow{CastF::ToTimestamp, {"timestamp"}, 1, cast_first<to_timestamp>, 1, {LogicalType::Date}},
    CastRow{CastF::ToInterval, {}, 1, cast_first<to_interval>, 1},
};
// evaluate_cast indexes the table directly by function number, so a row out of place would run a
// different conversion. A new function needs its row at the position of its enumerator.
static_assert(in_number_order(kCastFunctions));

// One Int64, wrapping; months and days keep the low 32 bits.
template <Value (*F)(int64_t)>
ScalarResult interval_of(std::span<const Value> args) {
  // Only Int64 is accepted; an Int32 argument is refused, not widened.
  if (args[0].kind() != K::Int64) return scalar_failure("Interval functions require integer argument");
  return F(args[0].as_int64());
}

using IntervalF = IntervalFunction;
using IntervalRow = BuiltinScalar<IntervalF>;

// Each takes one argument ("Interval functions require an argument").
constexpr std::array kIntervalFunctions{
    IntervalRow{IntervalF::ToYears, {"to_years"}, 1,
                interval_of<[](int64_t n) { return Value::interval(low_32_bits(wrapping_multiply(n, 12)), 0, 0); }>, 1},
    IntervalRow{IntervalF::ToMonths, {"to_months"}, 1,
                interval_of<[](int64_t n) { return Value::interval(low_32_bits(n), 0, 0); }>, 1},
    IntervalRow{IntervalF::ToDays, {"to_days"}, 1,
                interval_of<[](int64_t n) { return Value::interval(0, low_32_bits(n), 0); }>, 1},
    IntervalRow{IntervalF::ToHours, {"to_hours"}, 1,
                interval_of<[](int64_t n) { return Value::interval(0, 0, wrapping_multiply(n, 3600000000)); }>, 1},
    IntervalRow{IntervalF::ToMinutes, {"to_minutes"}, 1,
                interval_of<[](int64_t n) { return Value::interval(0, 0, wrapping_multiply(n, 60000000)); }>, 1},
    IntervalRow{IntervalF::ToSeconds, {"to_seconds"}, 1,
                interval_of<[](int64_t n) { return Value::interval(0, 0, wrapping_multiply(n, 1000000)); }>, 1},
    IntervalRow{IntervalF::ToMilliseconds, {"to_milliseconds"}, 1,
                interval_of<[](int64_t n) { return Value::interval(0, 0, wrapping_multiply(n, 1000)); }>, 1},
    IntervalRow{IntervalF::ToMicroseconds, {"to_microseconds"}, 1,
                interval_of<[](int64_t n) { return Value::interval(0, 0, n); }>, 1},
};
static_assert(in_number_order(kIntervalFunctions));

}  // namespace

// The spans view constexpr tables with static storage, so callers may keep them for the life of
// the program.
std::span<const BuiltinScalar<CastFunction>> cast_functions() { return kCastFunctions; }
std::span<const BuiltinScalar<IntervalFunction>> interval_functions() { return kIntervalFunctions; }

// The argument count is checked before the index, with a minimum of 1 for an unknown index. An
// unknown number without arguments therefore reports the missing argument, and with one argument
// it reports the index. The array is read only when the index is known.
ScalarResult evaluate_cast(uint8_t index, std::span<const Value> args) {
  const bool known = index < kCastFunctions.size();
  if (args.size() < (known ? kCastFunctions[index].min_args : 1)) return scalar_failure("Cast requires an argument");
  if (!known) return std::unexpected(fmt::format("Unknown Cast function index {}", index));
  return kCastFunctions[index].kernel(args);
}

// Checks the index first, the reverse of evaluate_cast, so an unknown number is reported whatever
// the arguments are.
ScalarResult evaluate_interval(uint8_t index, std::span<const Value> args) {
  if (index >= kIntervalFunctions.size()) return std::unexpected(fmt::format("Unknown Interval function index {}", index));
  const IntervalRow& row = kIntervalFunctions[index];
  if (args.size() < row.min_args) return scalar_failure("Interval functions require an argument");
  return row.kernel(args);
}

}  // namespace tolv
