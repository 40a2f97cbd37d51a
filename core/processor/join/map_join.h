// The mapper of the operators that combine child plans: HashJoin and
// CrossProduct here (the other join kinds are dispatched elsewhere). Each
// runs its child plans to completion in the statement's context, build (or
// left) side first, ignores the running input, and returns its kernel's
// output (hash_join.h). A HashJoin without keys is a cross product.
//
// Errors (ExecutionError, Execution kind): "Not a join operator: {}" (the
// operator's debug text), child-plan errors unchanged, and the errors of
// join_keys.h and hash_join.h.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/plan_executor.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> map_join(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                            OperatorContext& context);

// The cross product `map_join` gives, handed to `out` in pieces: the right
// side runs first and is gathered, the left side streams, and each left
// chunk is paired with the right rows in left-major order, a piece of
// about `kStreamChunkRows` rows at a time (one left row with a slice of the
// right side when that side alone is longer). A side without rows gives
// what `cross_product` gives over the complete sides. Errors: a side's
// error (the left side's first when both fail, as when it ran first), and
// "Interrupted" between pieces. Precondition: neither side writes (the
// right side runs before the left one).
ExecResult<void> stream_cross_product(const planner::LogicalCrossProduct& cross, OperatorContext& context,
                                      const ChunkConsumer& out);

// The hash join `map_join` gives, handed to `out` in pieces: the build
// side runs first and is gathered, its table is built once, and the probe
// side streams, each probe chunk's matches (probe row, then build row)
// cut into pieces of at most `kStreamChunkRows` rows. A join without keys,
// or one reading a side by key lookups, runs over the complete sides.
// Errors: as `map_join`, and "Interrupted" between probe chunks.
ExecResult<void> stream_hash_join(const planner::LogicalHashJoin& join, OperatorContext& context,
                                  const ChunkConsumer& out);

// The OPTIONAL MATCH `map_join` gives, handed to `out` in pieces: the
// optional (right) side runs first and is gathered, its rows hashed once,
// and the left side streams, each left chunk's rows with their matches or
// nulls cut into pieces of at most `kStreamChunkRows` rows
// (`OptionalMatchProbe`, optional_match.h). Errors: a side's error (the
// right side's first when both fail, since it runs first), the merge's,
// and "Interrupted" between left chunks. Precondition: neither side
// writes.
ExecResult<void> stream_optional_match(const planner::LogicalOptionalMatch& match, OperatorContext& context,
                                       const ChunkConsumer& out);

}  // namespace tolv::processor
