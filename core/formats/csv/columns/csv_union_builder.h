// Building the Arrow array of a UNION column straight from its cells' texts
// (CSV fields, Parquet texts), without a `Value` per cell.
//
// A text is read as `coerce_csv_field(text, type)` reads it (csv_coercion.h):
// the members are tried in declared order and the first one that reads the
// text to a non-Null value takes it. An item in double quotes is its
// unquoted text for a String member, and otherwise the trimmed unquoted text
// (an empty or null one reads as no member).
//
// The array is the one `values_to_arrow_strict` (arrow_vector.h) builds
// from the cells' values: a dense union with one child per member that took
// a cell, in the order the members were first chosen (type codes 0, 1, ...),
// named by the member and of the type of its values' kind; a null cell is a
// null entry of the first chosen member; with no member chosen at all, an
// int64 array of nulls.
//
// Only unions whose members all have a reader here are taken (`make`):
// Bool, Int64, Serial, Int32, Int16, Int8, UInt64, UInt32, UInt16, UInt8,
// Double, Float, Date, Timestamp, TimestampMs, TimestampSec, TimestampNs,
// TimestampTz and String members, at most 127 of them, under distinct
// names. Callers keep the cell-by-cell conversion for every other union.
//
// Thread safety: one builder per thread; builders share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <arrow/buffer_builder.h>

#include "core/common/column_type.h"
#include "core/common/value.h"

namespace tolv {

class CsvUnionBuilder {
 public:
  // The kind of the values a member of type `code` reads to; none when the
  // builder has no reader for it (Serial: Int64; TimestampMs: Timestamp,
  // microseconds as the CSV reader gives them).
  static std::optional<ValueKind> member_kind(LogicalType code);

  // A builder for a column of union type `type`; none when `type` is not a
  // union this builder takes (see above).
  static std::optional<CsvUnionBuilder> make(const ColumnType& type);

  // Room for `rows` entries.
  void reserve(int64_t rows);
  // A null entry.
  void append_null();
  // The entry a cell of text `text` (trimmed, not the null word) reads to;
  // false, with nothing appended, when no member reads it.
  bool append(std::string_view text);
  // The array of the entries appended; Arrow's error when a child could not
  // be built (out of memory, texts of 2 GiB or more).
  arrow::Result<std::shared_ptr<arrow::Array>> finish();

 private:
  struct Member {
    std::string name;
    ValueKind kind;
    std::unique_ptr<arrow::ArrayBuilder> values;
    int8_t type_code = -1;  // -1 until the member first takes a cell
  };

  CsvUnionBuilder() = default;
  // Whether member `m` reads `text` (as the member reads it: unquoted text
  // for a String member); appends the value when it does.
  bool read_member(Member& m, std::string_view text);
  void take(Member& m);

  std::vector<Member> members_;
  std::vector<size_t> chosen_;  // member indices by type code
  arrow::TypedBufferBuilder<int8_t> type_ids_;
  arrow::TypedBufferBuilder<int32_t> offsets_;
  int64_t leading_nulls_ = 0;  // null entries before the first chosen member
  std::string unquoted_;
  arrow::Status status_;
};

}  // namespace tolv
