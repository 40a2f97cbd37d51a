// `DataChunk`: the batch of rows that plan operators hand to one another.
//
// A chunk is a list of Arrow arrays (`columns`), one `PhysicalType` per
// column (`column_types`), the column names (`field_names`, empty unless the
// producer names its output), an optional `selection` of row positions, and
// the row count. Columns are shared, immutable arrays: copying a chunk
// shares them. Work on whole columns goes through Arrow directly (`column`,
// `arrow::compute` kernels: take, filter, cast, comparison, ...); single
// cells are read as `Value` through `get_value`.
//
// Column types and Arrow types go together: a column built from values of
// one `Value` kind has that kind's Arrow type (arrow_types.h) and the
// `PhysicalType` of the kind (`physical_type_of_kind`), so `get_value` reads
// every kind back as itself. Columns are built with `ValueVector::to_arrow`
// or `values_to_arrow` (arrow_vector.h).
//
// Thread safety: a finished chunk is immutable; any number of threads may
// read it at once. The setters are for the producer, before it shares the
// chunk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "core/common/value.h"
#include "core/common/columnar/vector.h"

namespace tolv {

// Selected row positions. Readers that honour a selection (the split
// aggregation) take `count` as the number of rows.
struct Selection {
  std::vector<uint32_t> positions;
  uint64_t count = 0;
  friend bool operator==(const Selection&, const Selection&) = default;
};

class DataChunk {
 public:
  // An empty chunk: no columns, no rows.
  DataChunk() = default;
  // Takes both lists as they are; `num_rows` is the length of the first
  // column (0 without columns); no field names; no selection. Callers keep
  // the two lists the same length and every column `num_rows` long.
  DataChunk(std::vector<std::shared_ptr<arrow::Array>> columns, std::vector<PhysicalType> column_types);
  // From columns made by `ValueVector::to_arrow`.
  explicit DataChunk(std::vector<ArrowColumn> columns);
  // A chunk without columns that still counts `num_rows` rows: the input of
  // a plan's first operator (one row, so `RETURN 1` yields one row) and the
  // result of operators that keep rows but no columns.
  static DataChunk without_columns(uint64_t num_rows);

  uint64_t num_rows() const { return num_rows_; }
  size_t num_columns() const { return columns_.size(); }

  const std::vector<std::shared_ptr<arrow::Array>>& columns() const { return columns_; }
  const std::vector<PhysicalType>& column_types() const { return column_types_; }
  const std::vector<std::string>& field_names() const { return field_names_; }
  const std::optional<Selection>& selection() const { return selection_; }

  // Column i and its type. Precondition: i < num_columns() (std::out_of_range).
  const std::shared_ptr<arrow::Array>& column(size_t i) const;
  PhysicalType column_type(size_t i) const;

  // The index of the first column named `name`; nullopt when none is.
  std::optional<size_t> find_field(std::string_view name) const;

  void set_field_names(std::vector<std::string> names) { field_names_ = std::move(names); }
  void set_selection(std::optional<Selection> selection) { selection_ = std::move(selection); }

  // One cell: none for a null cell and for a column whose array the column
  // type cannot read. A column of type Struct, List, Array or Any reads any
  // array; the others read arrays of the kinds that go with them:
  //   Bool: Bool; Int64: the integer kinds, Date, the Timestamp kinds, DTime,
  //   Interval, InternalID; Int32: Int32, Int16, Int8; Int16, Int8: their
  //   own; UInt64/32/16/8: their own and the signed kind of that width;
  //   Int128: Int128, UInt128; Double: Double, Float; Float: Float;
  //   String: String, Blob, Json; Interval: Interval; Blob: Blob.
  // (So an Int64 column whose array is float64 reads none.) The selection
  // is ignored. Precondition: column < num_columns() and row < num_rows()
  // (std::out_of_range otherwise).
  std::optional<Value> get_value(size_t column, uint64_t row) const;

  friend bool operator==(const DataChunk& a, const DataChunk& b);

 private:
  std::vector<std::shared_ptr<arrow::Array>> columns_;
  std::vector<PhysicalType> column_types_;
  std::vector<std::string> field_names_;
  std::optional<Selection> selection_;
  uint64_t num_rows_ = 0;
};

// The names and width of the last chunk an operator looked at, so that
// what it finds from a chunk's layout is found again only when the layout
// changes. `changed` answers for `chunk` and remembers its layout.
class ChunkLayout {
 public:
  bool changed(const DataChunk& chunk) {
    if (known_ && width_ == chunk.num_columns() && names_ == chunk.field_names()) return false;
    names_ = chunk.field_names();
    width_ = chunk.num_columns();
    known_ = true;
    return true;
  }

 private:
  std::vector<std::string> names_;
  size_t width_ = 0;
  bool known_ = false;
};

// Whether a column of type `type` reads entries of `kind` (the table at
// `DataChunk::get_value`).
bool column_type_reads(PhysicalType type, ValueKind kind);

}  // namespace tolv
