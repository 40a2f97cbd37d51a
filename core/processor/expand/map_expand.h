// The executor's mapper for the expansion operators: Extend and
// OptionalExtend (single hop), RecursiveExtend (variable length) and
// Intersect (branches joined on one node). Takes the running input by value
// and returns the operator's complete output.
//
// OptionalExtend runs its `children` (when present) on the statement's
// context and expands their result instead of the running input; Intersect
// runs every Union branch of `left` in order, then `right`, and ignores the
// running input. Expansions read the tables and record no written rows.
//
// Errors (ExecutionError): "No table catalog available for Extend", "No
// table catalog available for OptionalExtend", "Not an expansion operator:
// {}" (the operator's debug text), the operators' own errors and the child
// plans' errors unchanged.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expand/recursive_extend.h"
#include "core/processor/expression/expression_evaluator.h"
#include "core/processor/plan_executor.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> map_expand(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                              OperatorContext& context);

// An OptionalExtend with `children`, handed to `out` in pieces: the
// children's plan streams and each of its chunks is expanded as it comes
// (`OptionalExtendStream`, pieces of at most `kStreamChunkRows` rows, the
// rel table's read guard taken at the first chunk and held until the
// children end). Errors: as `map_expand`, and "Interrupted" between input
// chunks. Precondition: nothing in the children writes.
ExecResult<void> stream_optional_extend(const planner::LogicalOptionalExtend& extend, OperatorContext& context,
                                        const ChunkConsumer& out);

// A RecursiveExtend opened as a pipeline's step (recursive_extend.h), its
// pinned key read from the statement's parameters as `map_expand` does.
// `snapshot` must outlive the stream. Sets the context's `kept_key_filter`
// to the walk's key Filter when the stream gives only the key's rows, and
// clears it from that Filter otherwise.
ExecResult<RecursiveExtendStream> open_recursive_stream(const planner::LogicalRecursiveExtend& rec,
                                                        OperatorContext& context, const Snapshot* snapshot,
                                                        uint64_t piece_rows);

}  // namespace tolv::processor
