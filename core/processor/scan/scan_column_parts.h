// Pieces the scan's typed column builders share across their files
// (scan_column_nested.cpp and scan_column_selected.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/processor/scan/scan_column.h"

namespace tolv::processor::scan_parts {

// Consecutive cells of a struct column: positions [pos, pos + count) of
// one chunk, or `count` missing cells (read as nulls) when `chunk` is null.
struct StructRun {
  const ColumnChunk* chunk = nullptr;
  size_t pos = 0;
  size_t count = 0;
};

// Appends the cells [pos, pos + count) of `chunk` to `runs`: those past
// the chunk's end as missing cells, a run continuing the last one merged
// into it.
void add_struct_run(std::vector<StructRun>& runs, const ColumnChunk* chunk, size_t pos, size_t count);

// `build_typed_struct_column` over runs of `n` cells in all.
std::optional<ArrowColumn> build_struct_from_runs(std::span<const StructRun> runs, int64_t n, StructFields wanted);

}  // namespace tolv::processor::scan_parts
