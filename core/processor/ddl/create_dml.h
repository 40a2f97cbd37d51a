// The CreateDml arm of `map_ddl_operator`: CREATE of one node whose
// properties are constants.
//
// The row starts with one Null per column of the node table named
// `table_name`; each property whose key names a column exactly (first
// match; a later property of the same key wins) takes
// `evaluate_constant` of its value; other keys are ignored. SERIAL
// columns still Null then take the next value of their sequence
// "{table}_{column}_serial" through the context's sequence resolver, as
// every other CREATE fills them. The row is written like every other
// write: inserted under the statement's transaction (visible at once when
// the context has none), logged as an InsertAt record, undone by an Insert
// undo entry and reported as a written row. Reply: "Created node in '{}'".
//
// Errors (ExecutionError, Execution kind), in the order checked:
//   "CREATE DML requires a table catalog"
//   "Table '{}' not found"
//   "CREATE DML requires a sequence resolver to fill SERIAL column '{}'"
//   the sequence resolver's error, unchanged
//   "storage: {}"   the insert failed (a Null or repeated primary key, ...)
//
// Thread safety: no registry guard is held while values are computed (the
// sequence resolver takes the catalog mutex); the table's write guard is
// held only for the insert.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> execute_create_dml(const planner::LogicalCreateDml& op, OperatorContext& context);

}  // namespace tolv::processor
