// Stored cells to chunk columns, by the column's declared type.
//
// A column of a declared scalar type becomes an Arrow array of the Arrow
// type of that type's value kind (arrow_types.h: an INT16 column is int16,
// a DATE column date32, a BLOB column binary) with `physical_type_of` of the
// declared type as its `PhysicalType`, so every cell reads back through
// `DataChunk::get_value` as the kind it was declared with. A stored value
// of another kind is converted when the declared kind holds it exactly (an
// Int64 in an INT32 column that fits, a Float in a DOUBLE column); one that
// does not fit fails the build naming the column: a scan never turns a value
// into a null or a wrapped number. Columns whose type has no single kind
// (ANY, LIST, STRUCT, MAP, UNION, NODE, REL, ...) keep each value's own
// kind (`values_to_column`).
//
// Cells are read in place through pointers into the stored chunks; a null
// pointer is a missing cell and reads as a null entry. Rows whose chunks
// are typed for the column's declared kind are copied buffer to buffer,
// runs of consecutive rows at once, with no value per cell. An INTERVAL
// column holding an interval whose microseconds month_day_nano cannot
// count in nanoseconds is built under "tolv.interval" (arrow_types.h).
//
// Error (ExecutionError, Execution kind):
//   "Cannot read column '{}': {} does not fit its type {}"
//
// Thread safety: pure functions; the caller holds the table's read guard
// while the pointers are used.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/common/columnar/vector.h"
#include "core/common/value.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/visible_rows.h"
#include "core/storage/column/column_chunk.h"
#include "core/storage/table/table.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::processor {

// `value` as a value of `target` when that kind holds it exactly; none
// otherwise. A value of kind `target` is returned unchanged.
std::optional<Value> convert_exact(const Value& value, ValueKind target);

// One array entry per cell, typed by the column's declared type.
ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const Value* const> cells);
ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const Value> cells);
// The fields of a struct column that a scan builds: every field when null,
// else only those named (`build_typed_struct_column`).
using StructFields = const std::vector<std::string>*;

// The same over the cells of column `index` of `rows`, read in place (as
// `snapshot` sees them, when given: visible_rows.h); a struct column keeps
// only `fields` where `build_typed_struct_column` says.
ExecResult<ArrowColumn> build_declared_column(const StorageColumn& column, std::span<const NodeRowRef> rows,
                                              size_t index, const Snapshot* snapshot = nullptr,
                                              StructFields fields = nullptr);

// One cell of a list column as stored: position `pos` of `chunk`, or a
// missing cell (read as Null) when `chunk` is null or shorter.
struct ListCellRef {
  const ColumnChunk* chunk = nullptr;
  size_t pos = 0;
};

// The cells as the column `values_to_column` builds from their lists
// (list<item: element type>, PhysicalType List), the elements copied from
// the chunks' buffers with no value per cell (texts with offsets from their
// lengths, booleans packed into bits); none when a chunk holding one
// of the cells is not a typed list chunk, the element kinds differ, no list
// has an element, or the elements overflow 32-bit offsets (the caller
// builds from values then).
std::optional<ArrowColumn> build_typed_list_column(std::span<const ListCellRef> cells);

// The cells as the column `values_to_column` builds from their structs
// (struct<fields in order: each field's type, Int64 for a field with no
// value among the cells>, PhysicalType Struct; the Int64 nulls of
// `null_column` when no cell holds a struct), read from typed struct
// chunks' children with no value per cell; none when a chunk holding one of
// the cells is not a typed struct chunk, the chunks name other fields or
// type a field differently, an interval's nanoseconds overflow, or texts
// overflow 32-bit offsets (the caller builds from values then).
// With `fields` (for a consumer that reads only those fields of each
// struct) and every one of them among the chunks' field names, the struct
// holds only those fields, in stored order: each reads as in the whole
// column. A field name the structs lack keeps every field.
std::optional<ArrowColumn> build_typed_struct_column(std::span<const ListCellRef> cells,
                                                     StructFields fields = nullptr);

// The cells as the column `values_to_column` builds from their maps
// (map<key type, value type>, each typed by its first entry among the
// cells, Int64 without any or, for values, without one that is not null;
// PhysicalType Map; the Int64 nulls of `null_column` when no cell holds a
// map), read from typed map chunks' key and value chunks with no value per
// cell; none when a chunk holding one of the cells is not a typed map
// chunk, the chunks type keys or values differently, an interval's
// nanoseconds overflow, or entries or texts overflow 32-bit offsets (the
// caller builds from values then).
std::optional<ArrowColumn> build_typed_map_column(std::span<const ListCellRef> cells);

// The cells as the column `values_to_column` builds from their unions
// (dense_union of the members in the order the cells first name them, a
// null cell a null value of the first member, each member typed by its
// first value among the cells and Int64 without one; PhysicalType Union;
// the Int64 nulls of `null_column` when no cell holds a union), read from
// typed union chunks' member chunks with no value per cell; none when a
// chunk holding one of the cells is not a typed union chunk, the chunks
// type a member differently, they name more than 127 members, an
// interval's nanoseconds overflow, or texts overflow 32-bit offsets (the
// caller builds from values then).
std::optional<ArrowColumn> build_typed_union_column(std::span<const ListCellRef> cells);

// The rows of one group set in `bits` (visible_rows.h), `count` of them.
// `held`, when set, holds copies of the group's chunks taken under its
// table's guard (their buffers shared until the next write copies them),
// read in place of the group's own: `group` is then null, and `rows` and
// `start` are the group's row count and first row as the copies found them.
struct SelectedRows {
  const NodeGroup* group = nullptr;
  const RowBits* bits = nullptr;
  uint64_t count = 0;
  const std::vector<ColumnChunk>* held = nullptr;
  uint64_t rows = 0;
  uint64_t start = 0;

  const std::vector<ColumnChunk>& chunks() const { return held != nullptr ? *held : group->chunks(); }
  uint64_t group_rows() const { return held != nullptr ? rows : group->num_rows(); }
  uint64_t start_row() const { return held != nullptr ? start : group->start_row(); }
};

// The cells of column `index` of the selected rows, group after group in
// position order, copied from the stored buffers; none when a group's
// chunk is not in typed form for the declared kind (the caller builds from
// rows instead). The cells are read as stored: the caller has made sure no
// snapshot reads a before-image of them. With a pool, ranges of groups of
// a fixed-width column are copied in parallel.
// A struct column keeps only `fields` as `build_typed_struct_column` says.
std::optional<ArrowColumn> build_selected_column(const StorageColumn& column, std::span<const SelectedRows> groups,
                                                 size_t index, WorkerPool* pool = nullptr,
                                                 StructFields fields = nullptr);

}  // namespace tolv::processor
