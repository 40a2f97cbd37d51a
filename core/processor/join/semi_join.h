// Semi and anti joins: keep the rows of the second input (the operator's
// right side) whose key is present (semi) or absent (anti) among the keys
// of the first input (its left side).
//
// Keys are the readers of join_keys.h: every key pair must be equal for a
// match (IEEE equality, Int64 and Int32 of one value equal, a NaN matches
// nothing). A right row with a null or NaN key never passes. A right row
// passes a semi join once however many left rows match it. Passing rows
// are gathered column by column (Arrow take), with the names of the first
// right chunk; chunks narrower than the first right chunk contribute none.
//
// Special cases: no right chunk: an empty list; semi, no left chunk: the
// right columns without rows; anti, no left chunk: the right chunks
// unchanged. Without join keys every right row matches any left row.
// No passing row: the right columns without rows. The right side comes as
// `rows_or_shape` leaves it (chunk_take.h).
//
// Errors: the key evaluation's and the gather kernels' errors.
// Thread safety: pure functions.
#pragma once

#include <vector>

#include "core/processor/join/key_column.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

enum class SemiJoinKind : uint8_t { Semi, Anti };

// `left_keys` and `right_keys` are the inputs' key rows (rows counted over
// the chunks in order); `has_keys` false means the operator had no keys.
ExecResult<std::vector<DataChunk>> filter_by_keys(SemiJoinKind kind, const std::vector<DataChunk>& left,
                                                  const KeyRows& left_keys, const std::vector<DataChunk>& right,
                                                  const KeyRows& right_keys, bool has_keys);

}  // namespace tolv::processor
