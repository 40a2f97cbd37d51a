// The storage side of creating a vector index: the registry record, the
// index file's registration and the backfill from the rows the node table
// already holds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/errors.h"
#include "core/common/value.h"
#include "core/storage/index/hnsw_index.h"
#include "core/storage/storage_manager.h"

namespace tolv {
class WorkerPool;
}

namespace tolv::vector {

// The index vector of a cell: the numbers of a List of Int64, Int32,
// Double or Float values, in order (an empty list gives an empty vector).
// Error: StorageError TypeMismatch with expected "numeric vector" and the
// conversion's message as the found text ("Expected List value for vector,
// got {}" / "Expected numeric value in vector list, got {}").
std::expected<std::vector<double>, StorageError> value_to_vector(const Value& value);

// The index vector of table row `row`'s cell in `column`, as
// value_to_vector gives it; none for a row outside every node group, a
// deleted row, or a cell that does not convert. A typed list chunk's
// numbers are read from its element buffer, with no value per number.
std::optional<std::vector<double>> row_vector(const NodeTable& table, uint64_t row, std::size_t column);

// Creates the index record under `id` (the catalog entry's id: storage ids
// follow catalog ids) with an empty graph, registers "vi_{id}.idx" in the
// database directory with the page cache under the logical name "vi_{id}"
// (nothing is written to it), then inserts, in ascending row order, every
// row of `table_name` whose `column_name` cell converts by value_to_vector;
// other rows (Null, deleted, not a numeric list) are skipped. Vector
// lengths are not compared with `dimensions`. A missing table or column
// ends the backfill early. Never fails.
//
// Rows from the row count read here on count as new for the upkeep
// (vector_index_upkeep.h); the table's change stamp read with it is the
// one the graph answers for (`VectorIndexRecord::settled_stamp`).
//
// The inserts go through hnsw_insert_all: on `pool` when it is given and
// the table is large enough, one after another otherwise.
//
// Locks: the page cache alone for the registration; then the node table's
// read guard while the vectors are gathered, and the index record's write
// guard for the whole insert.
void build_vector_index(StorageManager& storage, uint64_t id, std::string index_name, std::string table_name,
                        std::string column_name, VectorMetric metric, uint32_t dimensions,
                        WorkerPool* pool = nullptr);

// The metric a statement's metric name selects, given lower-cased:
// "cosine" Cosine, "euclidean" Euclidean, "l2" SquaredEuclidean, "dot"
// NegativeDot; none for any other name (no name selects Manhattan).
std::optional<VectorMetric> vector_metric_from_name(std::string_view lowered);

}  // namespace tolv::vector
