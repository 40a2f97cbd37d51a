// The Foreach arm of `map_ddl_operator`: FOREACH (x IN [...] | body).
//
// The body's sub-plans run in the statement's own context, so their writes
// carry the statement's transaction and their undo entries, log records
// and written rows are the statement's (a statement that fails later is
// undone with them). For every input row, in order, the list's items are
// evaluated over that row (a constant is its value; a variable or any other
// expression reads the row), and for every item value, in order, every
// sub-plan runs, in order, over a one-row chunk holding the input row's
// columns and a column named like the loop variable holding the value
// (replacing a column of that name). An expression other than a list
// literal (a variable) is evaluated over the row: its list's items are the
// values, a Null gives none. Sub-plan results are dropped; the arm
// hands on its input rows, so a clause after the FOREACH sees every row,
// with the properties a body SET wrote read back from the tables
// (`refresh_after_foreach`).
//
// Errors (ExecutionError, Execution kind):
//   "FOREACH requires a list expression, got: {}"  (the debug text of a
//                                                   row's value that is
//                                                   not a list)
//   "FOREACH requires a function registry, a table catalog and a file
//   system"                                        (a handle is absent)
//   an item's evaluation error or a sub-plan's error, unchanged; the runs
//   before it keep their changes (the statement's rollback undoes them).
//
// Runs on the statement's thread; re-enters `execute_plan_over`.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<std::vector<DataChunk>> execute_foreach(const planner::LogicalForeach& op, std::vector<DataChunk> input,
                                                   OperatorContext& context);

// Runs one sub-plan over one iteration's chunk.
using ForeachBodyRunner =
    std::function<ExecResult<std::vector<DataChunk>>(std::span<const planner::LogicalOperator>, DataChunk)>;

// The loop itself, with the body runner given: `execute_foreach` passes
// `execute_plan_over` in the statement's context. Returns the input.
ExecResult<std::vector<DataChunk>> run_foreach(const planner::LogicalForeach& op, const std::vector<DataChunk>& input,
                                               const ExpressionEvaluator& evaluator, const ForeachBodyRunner& body);

// The rows after the loop: for each SET of a body, the columns it wrote
// ("{variable}.{column}") hold the stored values of the rows' targets.
ExecResult<std::vector<DataChunk>> refresh_after_foreach(const planner::LogicalForeach& op,
                                                         std::vector<DataChunk> rows, const TableRegistry& registry);

}  // namespace tolv::processor
