// The ART keys of a key column of one fixed-width kind, read from its typed
// chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/storage/index/art_index.h"
#include "core/storage/table/node_group.h"

namespace tolv {

struct FixedWidthKeys {
  size_t width = 0;
  // (the key's bytes read as one big-endian number, row)
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
};

// The keys of column `column` of the live rows from `first_row` up to
// `end_row` (rows numbered as the groups' start rows say; groups hold
// 4096 rows each, the last fewer) with their rows, in row order, when
// every group holding such rows keeps that column in typed cells of one
// kind whose keys are 1 to 8 bytes wide (booleans, integers up to 64 bits,
// floats, dates, timestamps); nullopt for any other column. Null cells and
// deleted rows have no key.
std::optional<FixedWidthKeys> fixed_width_keys(std::span<const NodeGroup> groups, size_t column, uint64_t first_row,
                                               uint64_t end_row);

// Enters the keys of column `column` of the live rows from `first_row` up
// to `end_row` into `art`: together, in key order, when every group holding
// such rows keeps typed Int64 cells, or typed String cells, or typed cells
// of one fixed-width kind; else one by one through their values. Null keys
// and deleted rows have none.
void index_stored_keys(std::span<const NodeGroup> groups, size_t column, uint64_t first_row, uint64_t end_row,
                       ArtIndex& art);

}  // namespace tolv
