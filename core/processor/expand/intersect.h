// Intersection of pattern branches on one shared node.
//
// `find_id_column`: the shared variable comes from the first key
// expression (a variable, or a property of a variable); each side's
// id column is "{v}._id" in the first chunk's names (the first build
// side's first chunk for every build side); without a variable or that
// column, a position no chunk has (the side contributes no row).
//
// `intersect_results`: a probe row survives when every build side holds a
// row with an equal id (hash of the value's representation, so 0.0 and -0.0
// are different keys, confirmed by IEEE equality); it is combined with every
// combination of such rows, one per side, the first side varying slowest.
// Output: the probe row's columns, then each side's row, gathered column by
// column (Arrow take where a side's chunks share one column type, so every
// value keeps its kind). Names: the probe names, then each side's, unnamed
// columns as "field_{i}". Null ids never match. A chunk narrower than its
// side's first chunk, or without the id column, contributes no row.
// No probe chunk, or a build side without chunks: an empty list. No
// surviving row otherwise (a side without a usable id included): the output
// columns with zero rows. The caller hands each side over as
// `rows_or_shape` leaves it (chunk_take.h), so the first chunk is as wide
// as its side.
//
// Errors: only the take and concatenate kernels' failure texts.
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/planner/plan_records.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

struct IdColumns {
  uint32_t probe = 0;
  uint32_t build = 0;
};

IdColumns find_id_column(std::span<const binder::BoundExprHandle> build_key_exprs, const std::vector<DataChunk>& probe,
                         const std::vector<std::vector<DataChunk>>& build_sides);
// The same, at the positions the plan decided for them (`probe_id_at`,
// `build_id_at`; a side whose first chunk is narrower is searched by name).
// In check mode a name search finding another column fails with "Internal
// error: the column {v}._id of Intersect is placed at column {} where the
// input has [..]".
ExecResult<IdColumns> intersect_id_columns(const planner::LogicalIntersect& op, const std::vector<DataChunk>& probe,
                                           const std::vector<std::vector<DataChunk>>& build_sides);

ExecResult<std::vector<DataChunk>> intersect_results(IdColumns ids,
                                                     const std::vector<std::vector<DataChunk>>& build_sides,
                                                     const std::vector<DataChunk>& probe);

}  // namespace tolv::processor
