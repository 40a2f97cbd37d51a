// The cells of one rel property column at a list of edges, copied from the
// column's typed chunks (rel_column.h) into one Arrow array of the Arrow
// type of the chunks' kind (`arrow_type_of_kind`), with no value per cell:
// fixed-width cells buffer to buffer, booleans as bits, texts and blobs
// into one offsets and one data buffer.
//
// Entry i is edge `edges[i]`'s cell, null where `present` (when not empty)
// is 0 at i, where the edge is past the column's end, or where the cell is
// null. The cells are read as stored: the caller has made sure no snapshot
// reads a before-image of them.
//
// Thread safety: pure; the caller holds the table's read guard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include <arrow/type_fwd.h>

#include "core/common/value.h"
#include "core/storage/table/rel_column.h"

namespace tolv::processor {

struct GatheredRelCells {
  std::shared_ptr<arrow::Array> array;
  int64_t valid = 0;  // entries holding a value
};

// None when a chunk holding one of the edges is not typed for `kind`, or
// when the texts are too long for one array.
std::optional<GatheredRelCells> gather_rel_cells(const RelColumn& column, ValueKind kind,
                                                 std::span<const int64_t> edges, std::span<const uint8_t> present);

}  // namespace tolv::processor
