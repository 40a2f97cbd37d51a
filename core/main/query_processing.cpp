/*
 * Turns a bound statement into an optimized logical plan, and supplies a plain execution context
 * for running outside a statement's transaction. Both planning overloads take the same path,
 * planner first and then optimizer, and differ only in whether the statement is kept or used up.
 */
#include "core/main/query_processing.h"

#include <utility>

#include "core/optimizer/optimizer.h"
#include "core/planner/statement_planner.h"

namespace tolv {

std::expected<planner::LogicalPlan, PlanError> plan_and_optimize(const EngineDatabase& database,
                                                                 const binder::BoundStatement& statement) {
  auto plan = planner::plan_statement(statement);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // Made anew for each plan, so it works from the statistics and the ART-indexed tables as they
  // are now.
  const optimizer::Optimizer optimizer(database.statistics(), optimizer::art_indexed_tables(*database.catalog()));
  return optimizer.optimize(std::move(*plan));
}

std::expected<planner::LogicalPlan, PlanError> plan_and_optimize(const EngineDatabase& database,
                                                                 binder::BoundStatement&& statement) {
  // The planner may take parts out of the statement, so the caller must not read it afterwards.
  auto plan = planner::plan_statement(std::move(statement));
  if (!plan) return std::unexpected(std::move(plan.error()));
  const optimizer::Optimizer optimizer(database.statistics(), optimizer::art_indexed_tables(*database.catalog()));
  return optimizer.optimize(std::move(*plan));
}

processor::ExecutionContext bare_execution_context(const EngineDatabase& database) {
  return processor::ExecutionContext(database.function_registry(), database.storage()->registry(),
                                     database.file_system());
}

}  // namespace tolv
