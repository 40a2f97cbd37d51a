// `map_ddl_operator`: the family mapper of the schema, call, EXPLAIN and
// row-stream operators (22 variants): TableFunctionCall, StandaloneCall,
// Foreach, Explain, CreateNodeTable, CreateRelTable, DropTable, AlterTable,
// CreateIndex, DropIndex, CreateVectorIndex, CreateSequence, DropSequence,
// CreateDml, ExportDatabase, ImportDatabase, CreateFtsIndex, FtsScan,
// EmptyResult, MultiplicityReducer, Skip and ExtensionClause.
//
// Receives the operator, the running list (taken over) and the operator's
// context; returns the list that replaces the running list. Each arm
// checks its handles first (the texts are in the arm headers:
// schema_ops.h, call_ops.h, create_dml.h, foreach.h). EmptyResult yields
// no chunks. CreateFtsIndex and FtsScan are the arms of fts/fts_scan.h. Any other
// variant: "DDL operator not implemented in mapper: {}" with the
// operator's debug text.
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
