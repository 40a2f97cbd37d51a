// Keeping vector indexes in step with their tables after writes and
// rollbacks, incrementally: the work follows the rows that changed, never
// the size of the table.
//
// What a write means for an index over column c of table T:
//   - a new row of T (at or past the record's `synced_rows`) whose c holds
//     a numeric list is inserted under its row offset;
//   - a changed row (an undo entry of the statement or of the rollback
//     names it; an update counts only when it wrote c) is looked at again:
//     a vector different from the node's is inserted anew (same id), a
//     value that no longer converts (Null, a deleted or emptied row, not a
//     numeric list) marks the node removed (`VectorIndexRecord::removed`);
//     an unchanged vector is left alone;
//   - once removed nodes exceed half of the graph (and 64), the index is
//     cleared and refilled from all rows in row order, as a build fills it
//     (on the worker pool when the caller gives one: then, as for CREATE
//     VECTOR INDEX, the links depend on scheduling), so scans never wade
//     through more dead nodes than live ones;
//   - so it is, too, once the entry node takes a different vector, or more
//     than a quarter of the graph's nodes have since it was last built
//     (`VectorIndexRecord::replaced`): a replaced node keeps the links
//     others hold to it, but vectors moved far in place can leave the
//     nodes that stayed out of the searches' reach (every search starts
//     at the entry node). Rows after the one that calls for a refill are
//     not inserted one by one: the refill reads them.
// Conversion is `value_to_f64_vector`, as for the build; rows are visited in
// ascending order. Once an index is up to date it records the table's
// change stamp read before the first row (`VectorIndexRecord::
// settled_stamp`): a scan trusts the graph only while the table shows that
// stamp, so from a writer's first change until the upkeep that follows it
// (a commit or a rollback comes in between) scans rank the rows instead.
// Every path that changes an indexed table's rows is followed by this
// upkeep; one that stamps it without changing the indexed cells (a column
// added, renamed or dropped beside them) settles it (`settle_vector_indexes`).
//
// Thread safety: takes the registry's guards itself, one at a time (the
// index record's read guard, then the table's read guard to read rows, then
// the record's write guard to apply them); never two at once, so a caller
// must hold no guard of the registry. Rows read between the guards may be
// changed by other connections meanwhile; the next upkeep of those rows
// sets the index right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/storage/table_registry.h"
#include "core/storage/transaction/transaction_state.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::vector {

// A row a statement or a rollback changed, as its undo entry names it.
struct RowChange {
  uint64_t table_id = 0;
  uint64_t row = 0;
  int32_t column = 0;  // the column an update wrote
  UndoKind kind = UndoKind::Update;
  // Inserts: rows [row, row + count).
  uint64_t count = 1;
};

// The row changes named by undo entries, in their order (the entries' old
// values are not copied).
std::vector<RowChange> row_changes(std::span<const UndoEntry> undo_log);

// Brings every vector index over a node table among `tables` or named by
// `changes` up to date (see the file comment). Tables that are not node
// tables, indexes whose table or column is gone, and rows that do not
// convert are passed over; nothing fails. Answers the rows read, summed
// over the indexes (a refill counts every row of its table): the measure
// of the upkeep's work, which follows the rows changed, not the table.
// A refill inserts on `pool` when one is given, as a build does.
std::size_t update_vector_indexes(TableRegistry& registry, std::span<const uint64_t> tables,
                                  std::span<const RowChange> changes, WorkerPool* pool = nullptr);

// Records the node table's present change stamp as settled in every vector
// index over it: for a change of the table that left the indexed cells as
// they were (its columns' layout), made with no row write in flight (a
// schema statement runs alone). Nothing for a table that is gone.
void settle_vector_indexes(TableRegistry& registry, uint64_t table_id);

}  // namespace tolv::vector
