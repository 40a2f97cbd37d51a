// Pieces the single-hop steps share across their files (extend.cpp,
// optional_extend.cpp and rel_scan.cpp): adjacency and edge cells as a
// snapshot sees them, and the rel property columns of a step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/processor/expand/expand_columns.h"
#include "core/processor/expand/extend.h"
#include "core/processor/scan/scan_column.h"
#include "core/storage/table/rel_table.h"

namespace tolv::processor::extend_parts {

using Pairs = std::vector<std::pair<uint64_t, uint64_t>>;
using List = AdjacencyLists::List;

// The (other endpoint, edge) pairs of `node` in one direction as the
// snapshot sees them: the adjacency list itself when nothing is versioned,
// else the list less the edges of writers it does not count, plus the
// edges such writers deleted, built in `scratch`.
List visible_list(const RelTable& rel, bool forward, uint64_t node, const Snapshot* snapshot, Pairs& scratch);

// The output name prefix of a step's rel columns: the rel variable, else
// the rel table's name.
std::string rel_prefix(const std::string& rel_var, const std::string& table_name);

// A column of no rows, typed by its declared type (what a scan of the
// table gives), so expressions over a step that found nothing see the
// column's own type.
Column declared_empty(const StorageColumn& column);

// The rel property columns `columns` (indices into the table's columns,
// in that order) at the given edges (Null where the edge is absent or the
// property list is short). Cells of typed chunks no snapshot reads
// before-images of are copied from the chunks (the column
// `values_to_column` would build from their values, when one holds a
// value).
// With `whole_chunk` the edges are every edge of one rel column chunk in
// order, and a typed chunk holding a value is handed out without a copy.
void add_rel_columns(const RelTable& rel, const std::string& prefix, std::span<const int64_t> edges,
                     std::span<const uint8_t> has_edge, std::span<const size_t> columns, ColumnSet& out,
                     const Snapshot* snapshot, bool whole_chunk = false);

// Every column of `rel`, in order.
std::vector<size_t> all_columns(const RelTable& rel);

}  // namespace tolv::processor::extend_parts
