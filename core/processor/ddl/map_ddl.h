// `map_ddl_operator`: the family mapper of the call, EXPLAIN and
// row-stream operators (13 variants): TableFunctionCall, StandaloneCall,
// Foreach, Explain, CreateSequence, DropSequence,
// ExportDatabase, ImportDatabase, FtsScan, EmptyResult,
// MultiplicityReducer, Skip and ExtensionClause.
//
// Receives the operator, the running list (taken over) and the operator's
// context; returns the list that replaces the running list. Each arm
// checks its handles first (the texts are in the arm headers: call_ops.h,
// foreach.h). EmptyResult yields no chunks. FtsScan is the
// arm of fts/fts_scan.h. Any other variant: "DDL operator not implemented
// in mapper: {}" with the operator's debug text. That includes the table
// and index schema records (CreateNodeTable ... CreateVectorIndex,
// CreateFtsIndex): EXPLAIN shows them, but the statement executor runs
// those statements before a plan is made, so no plan that runs holds one.
//
// Runs on the statement's thread; called only by `execute_plan`.
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> map_ddl_operator(const planner::LogicalOperator& op, std::vector<DataChunk> input,
                                                    OperatorContext& context);

}  // namespace tolv::processor
