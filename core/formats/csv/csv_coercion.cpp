#include "core/formats/csv/csv_coercion.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/common/text/unicode.h"
#include "core/formats/csv/csv_literals.h"
#include "core/formats/csv/csv_numbers.h"
#include "core/formats/csv/csv_temporal.h"
#include "core/formats/csv/csv_text.h"

namespace tolv {

namespace {

constexpr std::string_view kBoolReason = "expected true/false, 1/0, yes/no, or t/f";
constexpr std::string_view kTimestampReason = "expected YYYY-MM-DD HH:MM:SS[.ffffff] format";
constexpr std::string_view kIntervalReason =
    "expected duration format (e.g. '1 year 2 months 3 days 4 hours 5 minutes 6 seconds')";

std::unexpected<CsvCoercionFailure> failure(std::string_view text, std::string_view type_name,
                                            std::string_view reason) {
  return std::unexpected(CsvCoercionFailure{std::string(text), std::string(type_name), std::string(reason)});
}

std::unexpected<CsvCoercionFailure> number_failure(std::string_view text, std::string_view type_name) {
  return failure(text, type_name, fmt::format("cannot parse '{}' as {}", text, type_name));
}

template <typename T, Value (*Make)(T)>
std::expected<Value, CsvCoercionFailure> coerce_integer(std::string_view text, std::string_view type_name) {
  const auto parsed = parse_csv_integer<T>(text);
  if (!parsed) return number_failure(text, type_name);
  return Make(*parsed);
}

std::expected<Value, CsvCoercionFailure> coerce_bool(std::string_view text) {
  // The words are short ASCII; only a longer or non-ASCII text needs the
  // full lower-casing, and then only to be matched and quoted.
  char small[5];
  std::string_view lower;
  std::string full;
  bool ascii = text.size() <= sizeof(small);
  for (size_t i = 0; ascii && i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) ascii = false;
    small[i] = ascii_lower(text[i]);
  }
  if (ascii) {
    lower = std::string_view(small, text.size());
  } else {
    full = to_lower_full(text);
    lower = full;
  }
  if (lower == "1" || lower == "t" || lower == "true" || lower == "yes") return Value::boolean(true);
  if (lower == "0" || lower == "f" || lower == "false" || lower == "no") return Value::boolean(false);
  return failure(lower, "BOOL", kBoolReason);
}

std::expected<Value, CsvCoercionFailure> coerce_timestamp(std::string_view text, LogicalType type) {
  std::string_view name = "TIMESTAMP";
  if (type == LogicalType::TimestampSec) name = "TIMESTAMP_SEC";
  if (type == LogicalType::TimestampNs) name = "TIMESTAMP_NS";
  if (type == LogicalType::TimestampTz) name = "TIMESTAMP_TZ";
  const auto micros = parse_csv_timestamp(text);
  if (!micros) return failure(text, name, kTimestampReason);
  switch (type) {
    case LogicalType::TimestampSec: return Value::timestamp_sec(*micros / 1'000'000);  // towards zero
    case LogicalType::TimestampNs: {
      int64_t nanos;
      if (__builtin_mul_overflow(*micros, int64_t{1000}, &nanos)) return failure(text, name, kTimestampReason);
      return Value::timestamp_ns(nanos);
    }
    case LogicalType::TimestampTz: return Value::timestamp_tz(*micros);
    default: return Value::timestamp(*micros);  // Timestamp and TimestampMs alike
  }
}

}  // namespace

std::expected<Value, CsvCoercionFailure> coerce_csv_field(std::string_view field, LogicalType type) {
  const std::string_view text = trim_csv_text(field);
  if (is_csv_null_word(text)) return Value::null();
  switch (type) {
    case LogicalType::Bool: return coerce_bool(text);
    case LogicalType::Int64:
    case LogicalType::Serial: return coerce_integer<int64_t, Value::int64>(text, "INT64");
    case LogicalType::Int32: return coerce_integer<int32_t, Value::int32>(text, "INT32");
    case LogicalType::Int16: return coerce_integer<int16_t, Value::int16>(text, "INT16");
    case LogicalType::Int8: return coerce_integer<int8_t, Value::int8>(text, "INT8");
    case LogicalType::UInt64: return coerce_integer<uint64_t, Value::uint64>(text, "UINT64");
    case LogicalType::UInt32: return coerce_integer<uint32_t, Value::uint32>(text, "UINT32");
    case LogicalType::UInt16: return coerce_integer<uint16_t, Value::uint16>(text, "UINT16");
    case LogicalType::UInt8: return coerce_integer<uint8_t, Value::uint8>(text, "UINT8");
    case LogicalType::Double: {
      const auto v = parse_csv_double(text);
      if (!v) return number_failure(text, "DOUBLE");
      return Value::float64(*v);
    }
    case LogicalType::Float: {
      const auto v = parse_csv_float(text);
      if (!v) return number_failure(text, "FLOAT");
      return Value::float32(*v);
    }
    case LogicalType::Date: {
      const auto days = parse_csv_date(text);
      if (!days) return failure(text, "DATE", days.error());
      return Value::date(*days);
    }
    case LogicalType::Timestamp:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampSec:
    case LogicalType::TimestampNs:
    case LogicalType::TimestampTz: return coerce_timestamp(text, type);
    case LogicalType::Interval: {
      const auto interval = parse_csv_interval(text);
      if (!interval) return failure(text, "INTERVAL", kIntervalReason);
      return Value::interval(*interval);
    }
    case LogicalType::Blob: return parse_csv_blob(text);
    case LogicalType::List: return parse_csv_list(text);
    case LogicalType::Map: return parse_csv_map(text);
    case LogicalType::Struct:
    case LogicalType::Node:
    case LogicalType::Rel: return parse_csv_struct(text);
    default: return Value::string(std::string(text));
  }
}

}  // namespace tolv
