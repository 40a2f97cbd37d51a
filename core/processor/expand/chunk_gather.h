// Gathering rows addressed by (chunk, row) out of a list of chunks into one
// column per source column.
//
// `gather_column` builds column `column` of the rows at `positions`: when
// every chunk's array at that column has one Arrow type the arrays are
// concatenated and taken (the cells keep their kinds and bytes), otherwise
// the cells are read as values into a column that keeps each value's kind.
// Precondition: every addressed chunk has more than `column` columns and
// each row is within its chunk. Errors: the Arrow kernels' failure texts.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

struct ChunkRow {
  uint32_t chunk = 0;
  uint32_t row = 0;
};

// `present`, when not empty, marks each position: 0 gives a null cell there
// (its position is not read).
ExecResult<Column> gather_column(const std::vector<DataChunk>& chunks, size_t column,
                                 std::span<const ChunkRow> positions, std::span<const uint8_t> present = {});

}  // namespace tolv::processor
