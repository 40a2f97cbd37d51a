// The Arrow type of each `Value` kind, so that a value written into a chunk
// column reads back as the same kind.
//
//   Bool -> bool            Int8/16/32/64, UInt8/16/32/64 -> the same-width ints
//   Double -> float64       Float -> float32
//   String -> utf8          Blob -> binary
//   Date -> date32 (days)   DTime -> time64[us] (a time of day: [0, 86400000000))
//   Timestamp -> timestamp[us]        TimestampTz -> timestamp[us, tz "UTC"]
//   TimestampNs/Ms/Sec -> timestamp[ns]/[ms]/[s]
//   Interval -> month_day_nano interval (micros x 1000); a query's column
//               holding an interval whose nanoseconds overflow 64 bits:
//               extension "tolv.interval", storage fixed_size_binary(16),
//               LE months (int32), days (int32), micros (int64)
//   Int128 -> extension "tolv.int128", storage fixed_size_binary(16), LE two's complement
//   UInt128 -> extension "tolv.uint128", storage fixed_size_binary(16), LE
//   InternalID -> extension "tolv.internal_id", storage struct<table_id: uint64, offset: uint64>
//   Json -> canonical extension "arrow.json", storage utf8 (compact JSON text)
//   List -> list<item>      Map -> map<key, value>     Struct -> struct
//   Union -> dense_union, one child per member name
//
// The extension types are registered with Arrow once per process, so they
// survive IPC and Parquet schemas.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <arrow/type_fwd.h>

#include "core/common/value.h"

namespace tolv {

inline constexpr std::string_view kInt128ExtensionName = "tolv.int128";
inline constexpr std::string_view kUInt128ExtensionName = "tolv.uint128";
inline constexpr std::string_view kInternalIdExtensionName = "tolv.internal_id";
inline constexpr std::string_view kJsonExtensionName = "arrow.json";
inline constexpr std::string_view kWideIntervalExtensionName = "tolv.interval";

// The extension types (registered with Arrow on first use).
const std::shared_ptr<arrow::DataType>& int128_arrow_type();
const std::shared_ptr<arrow::DataType>& uint128_arrow_type();
const std::shared_ptr<arrow::DataType>& internal_id_arrow_type();
const std::shared_ptr<arrow::DataType>& json_arrow_type();
const std::shared_ptr<arrow::DataType>& wide_interval_arrow_type();

// The Arrow type of a scalar kind; nullptr for Null and for the nested kinds
// (Union, List, Map, Struct), whose type depends on their contents.
std::shared_ptr<arrow::DataType> arrow_type_of_kind(ValueKind kind);

// Whether a DTime count is a time of day that time64[us] can hold.
inline bool dtime_fits_time64(int64_t micros) { return micros >= 0 && micros < 86400000000; }

// The kind that `array_value_at` produces for entries of `type`; nullopt for
// types it does not read (large_utf8, foreign extensions, ...).
std::optional<ValueKind> kind_of_arrow_type(const arrow::DataType& type);

}  // namespace tolv
