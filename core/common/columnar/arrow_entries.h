// The pieces `values_to_arrow` builds columns from (values_to_arrow.cpp):
// the loss policy of lenient and strict builds, validity and offset
// buffers, and the conversion of one `Value` into the entry of a
// fixed-width column (nullopt: the column cannot take it). Internal to
// that build; the contract is in arrow_vector.h.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <arrow/api.h>
#include <arrow/buffer_builder.h>
#include <fmt/format.h>

#include "core/common/columnar/arrow_status.h"
#include "core/common/numeric_cast.h"
#include "core/common/value.h"

namespace tolv::arrow_entries {

// How a build treats a value its type cannot take. Lenient builds (the
// in-query contract) write a null entry; strict builds (writers) also keep
// the description of the first such value, which fails the build. Strict
// builds refuse integer conversions that would wrap or drop bits.
class Losses {
 public:
  // `wide_intervals`: a column holding an interval past month_day_nano's
  // nanoseconds is built under "tolv.interval" instead of losing it.
  explicit Losses(bool strict, bool wide_intervals) : strict_(strict), wide_intervals_(wide_intervals) {}
  bool strict() const { return strict_; }
  bool wide_intervals() const { return wide_intervals_; }
  bool failed() const { return first_.has_value(); }
  const std::optional<std::string>& first() const { return first_; }

  // `value` (not Null) became a null entry of a column of `type`.
  void note(const Value& value, const arrow::DataType& type) {
    if (!strict_ || first_) return;
    if (value.kind() == ValueKind::Interval && type.id() == arrow::Type::INTERVAL_MONTH_DAY_NANO) {
      first_ = fmt::format("an Interval of {} microseconds does not fit {} (its nanoseconds overflow 64 bits)",
                           value.as_interval().micros, type.ToString());
      return;
    }
    const std::string_view kind = value_kind_name(value.kind());
    const bool vowel = !kind.empty() && std::string_view("AEIO").find(kind.front()) != std::string_view::npos;
    first_ = fmt::format("{} {} value cannot be written into a column of type {}", vowel ? "an" : "a", kind,
                         type.ToString());
  }

 private:
  bool strict_;
  bool wide_intervals_;
  std::optional<std::string> first_;
};

// One validity bit per entry; no buffer at all when every entry is valid.
class ValidityBuilder {
 public:
  explicit ValidityBuilder(int64_t capacity) { throw_if_error(bits_.Reserve(capacity)); }
  void append(bool valid) {
    throw_if_error(bits_.Append(valid));
    if (!valid) ++null_count_;
  }
  int64_t null_count() const { return null_count_; }
  std::shared_ptr<arrow::Buffer> finish() {
    auto buffer = value_or_throw(bits_.Finish());
    return null_count_ == 0 ? nullptr : buffer;
  }

 private:
  arrow::TypedBufferBuilder<bool> bits_;
  int64_t null_count_ = 0;
};

// 32-bit offsets of a list or map; refuses to pass Arrow's limit.
class OffsetsBuilder {
 public:
  explicit OffsetsBuilder(int64_t entries) {
    throw_if_error(offsets_.Reserve(entries + 1));
    throw_if_error(offsets_.Append(0));
  }
  void append(size_t total) {
    if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      throw std::runtime_error("list column holds more than 2^31 - 1 elements");
    }
    throw_if_error(offsets_.Append(static_cast<int32_t>(total)));
  }
  std::shared_ptr<arrow::Buffer> finish() { return value_or_throw(offsets_.Finish()); }

 private:
  arrow::TypedBufferBuilder<int32_t> offsets_;
};


// The integer kinds as one wide signed value; UInt128 only when it fits.
inline std::optional<Int128> wide_integer(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return v.as_int64();
    case ValueKind::Int32: return v.as_int32();
    case ValueKind::Int16: return v.as_int16();
    case ValueKind::Int8: return v.as_int8();
    case ValueKind::UInt64: return static_cast<Int128>(v.as_uint64());
    case ValueKind::UInt32: return v.as_uint32();
    case ValueKind::UInt16: return v.as_uint16();
    case ValueKind::UInt8: return v.as_uint8();
    case ValueKind::Int128: return v.as_int128();
    case ValueKind::UInt128:
      if (v.as_uint128() > static_cast<UInt128>(kInt128Max)) return std::nullopt;
      return static_cast<Int128>(v.as_uint128());
    default: return std::nullopt;
  }
}

// An integer of any kind, when it fits T exactly.
template <typename T>
std::optional<T> fitting(const Value& v) {
  auto wide = wide_integer(v);
  if (!wide) return std::nullopt;
  if (*wide < static_cast<Int128>(std::numeric_limits<T>::min()) ||
      *wide > static_cast<Int128>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(*wide);
}

// `exact`: only conversions that keep the value (strict builds).
inline std::optional<int64_t> to_int64_entry(const Value& v, bool exact) {
  if (exact) {
    switch (v.kind()) {
      case ValueKind::UInt64:
      case ValueKind::Int128:
      case ValueKind::UInt128: return fitting<int64_t>(v);
      case ValueKind::InternalID: return std::nullopt;  // the table id would be dropped
      default: break;
    }
  }
  switch (v.kind()) {
    case ValueKind::Int64: return v.as_int64();
    case ValueKind::UInt64: return static_cast<int64_t>(v.as_uint64());
    case ValueKind::Timestamp:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec: return v.as_timestamp().value;
    case ValueKind::TimestampTz: return v.as_timestamp_tz().value;
    case ValueKind::DTime: return v.as_dtime();
    case ValueKind::Date: return v.as_date().days;
    case ValueKind::Int128: return static_cast<int64_t>(v.as_int128());
    case ValueKind::UInt128: return static_cast<int64_t>(v.as_uint128());
    case ValueKind::InternalID: return static_cast<int64_t>(v.as_internal_id().offset);
    default: return fitting<int64_t>(v);
  }
}

inline std::optional<int32_t> to_int32_entry(const Value& v, bool exact) {
  if (v.kind() == ValueKind::Int64 && !exact) return static_cast<int32_t>(v.as_int64());
  return fitting<int32_t>(v);
}

inline std::optional<double> to_double_entry(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Double: return v.as_double();
    case ValueKind::Float: return static_cast<double>(v.as_float());
    case ValueKind::Int64: return static_cast<double>(v.as_int64());
    default: return std::nullopt;
  }
}

inline std::optional<float> to_float_entry(const Value& v) {
  if (v.kind() == ValueKind::Float) return v.as_float();
  if (v.kind() == ValueKind::Double) return round_to_float(v.as_double());
  return std::nullopt;
}

inline std::optional<arrow::MonthDayNanoIntervalType::MonthDayNanos> to_interval_entry(const Value& v) {
  if (v.kind() != ValueKind::Interval) return std::nullopt;
  const Interval& iv = v.as_interval();
  int64_t nanos = 0;
  if (__builtin_mul_overflow(iv.micros, int64_t{1000}, &nanos)) return std::nullopt;
  return arrow::MonthDayNanoIntervalType::MonthDayNanos{iv.months, iv.days, nanos};
}

}  // namespace tolv::arrow_entries
