// `map_update_operator`: the executor's family mapper for the operators
// that change the graph (Insert, CreateNode, CreateRel, Merge, MergeRel,
// Delete, Set, BatchInsert, CopyFrom). Each arm but Insert first requires
// the table registry ("No table catalog available for {CREATE|MERGE|
// DELETE|SET|BATCH INSERT|COPY FROM|INSERT}"), runs its operator and, on
// success, records the rows it wrote into the operator context from every
// output chunk (the id column of the variable the plan names for Merge,
// MergeRel and Set, "_id" for those without one; the last column of the
// CreateNode result; column 0 for Delete; nothing for CreateRel and for
// Insert and the loads, which give a count). Another variant fails
// with "Not an update operator: {debug text}".
//
// The single-hop expansions (Extend, OptionalExtend) are read operators
// dispatched by the executor with the scans.
//
// Thread safety: runs on the statement's thread.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> map_update_operator(const planner::LogicalOperator& op,
                                                       std::vector<DataChunk> input, OperatorContext& context);

// The written-row collectors, over every chunk of an output: the column
// named `id_field` exactly (a chunk without it wrote nothing), taken at
// `placed` where the plan decided its position (within the chunk's named
// columns; check mode compares it with the name search and fails with
// "Internal error: the written rows' column {id_field} is placed at column
// {p} where the output has [..]"); always column 0; the last column (the
// offsets CREATE appends); none.
enum class WrittenRowsFrom : uint8_t { IdField, FirstColumn, LastColumn, None };
ExecResult<void> record_written_rows(uint64_t table_id, const std::vector<DataChunk>& output, WrittenRowsFrom rule,
                                     OperatorContext& context, std::string_view id_field = {},
                                     std::uint32_t placed = binder::kNoPosition);

}  // namespace tolv::processor
