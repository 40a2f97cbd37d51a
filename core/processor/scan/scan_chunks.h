// Chunk helpers shared by the scans: the empty result, column-name prefixes,
// a chunk of chosen node rows, and the chunk of a rel table's properties.
//
// Errors: those of `build_declared_column` (scan_column.h).
//
// Thread safety: the caller holds the table's read guard (but for
// `held_selected_chunk`, which reads held copies only).
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/scan/scan_column.h"
#include "core/processor/visible_rows.h"
#include "core/storage/table/node_table.h"
#include "core/storage/table/rel_table.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::processor {

// One chunk without columns or rows.
std::vector<DataChunk> empty_result();

// Every field name n becomes "{prefix}.{n}".
void prefix_field_names(std::vector<DataChunk>& chunks, std::string_view prefix);

// The chosen columns of `rows` (indices into the table's columns), then the
// "_id" column (the row offsets, Int64) when `with_id`; bare column names,
// or "{prefix}.{name}" when `prefix` is given.
// With a pool and at least `kParallelColumnRows` rows, columns (and ranges
// of `kParallelColumnRows` rows of fixed-type columns) are built by parallel
// tasks that the caller's read guard covers; the chunk and the error (the
// first failing column's first bad cell) are those of a sequential build.
// Cells written by transactions that `snapshot` does not count read as
// before those writes. `fields`, when not empty, holds for each of
// `columns` the struct fields to build (scan_column.h: StructFields).
ExecResult<DataChunk> node_rows_chunk(const NodeTable& table, std::span<const NodeRowRef> rows,
                                      std::span<const size_t> columns, bool with_id, WorkerPool* pool = nullptr,
                                      const Snapshot* snapshot = nullptr, std::string_view prefix = {},
                                      std::span<const StructFields> fields = {});

inline constexpr size_t kParallelColumnRows = 65536;

// Node groups a plain scan reads under one hold of its table's guard, and a
// scan feeding a pipeline per call: enough rows to build their columns in
// parallel, few enough that a writer of the table waits for little.
inline constexpr size_t kScanGroupsPerHold = kParallelColumnRows / kNodeGroupCapacity;

// The same chunk as `node_rows_chunk` over the rows set in the groups'
// bits, in group order: columns whose chunks are typed for their declared
// kind are copied from the stored buffers (build_selected_column), the
// others built from a row list. The cells are read as stored (no group
// may hold before-images `snapshot` reads). `fields` as for
// `node_rows_chunk`.
ExecResult<DataChunk> node_selected_chunk(const NodeTable& table, std::span<const SelectedRows> groups,
                                          std::span<const size_t> columns, bool with_id, WorkerPool* pool = nullptr,
                                          const Snapshot* snapshot = nullptr,
                                          std::span<const StructFields> fields = {});

// The same chunk (bare names, no struct fields picked) from groups whose
// chunks are held copies (SelectedRows::held), so without the table's
// guard: `table_columns` is the table's column list, and every group's
// chunk of each of `columns` is typed for the column's declared scalar
// kind (no interval) and covers the group. None when a column's buffers
// do not give it (text past 32-bit offsets): the caller reads those groups
// under the guard instead.
std::optional<DataChunk> held_selected_chunk(std::span<const StorageColumn> table_columns,
                                             std::span<const SelectedRows> groups, std::span<const size_t> columns,
                                             bool with_id, WorkerPool* pool = nullptr);

// The stored rows `offsets` of every column plus "_id", read as stored (no
// snapshot); bare names.
ExecResult<DataChunk> node_offsets_chunk(const NodeTable& table, std::span<const uint64_t> offsets, bool with_id);

// One row per live edge (deleted edges are left out), one column per
// property, bare names; those columns without rows for a table without
// live edges, and an empty result for a table without properties.
ExecResult<std::vector<DataChunk>> rel_properties_chunks(const RelTable& table);

}  // namespace tolv::processor
