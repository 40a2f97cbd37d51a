#include "core/main/connection/query_processing.h"

#include <atomic>
#include <utility>

#include "core/main/connection/exists_bodies.h"
#include "core/main/connection/statement_runners.h"
#include "core/main/connection/written_tables.h"
#include "core/optimizer/optimizer.h"
#include "core/planner/statement_planner.h"
#include "core/processor/operator/group_widths.h"
#include "core/processor/plan_fields.h"
#include "core/processor/operator/read_positions.h"
#include "core/processor/operator/read_positions_scans.h"
#include "core/processor/operator/read_positions_writes.h"

namespace tolv {

namespace {

std::atomic<std::uint64_t> plans_made{0};

// EXPLAIN shows the plan its statement runs: the statement is planned and
// optimised as when it runs on its own, then wrapped. The wrapper goes
// through no rule of its own (they would rewrite the optimised plan again).
std::optional<std::expected<planner::LogicalPlan, PlanError>> explain_plan(const EngineDatabase& database,
                                                                          const binder::BoundStatement& statement) {
  const auto* explain = statement.as<binder::BoundStatement::Explain>();
  if (explain == nullptr) return std::nullopt;
  auto inner = plan_and_optimize(database, *explain->inner);
  if (!inner) return std::unexpected(std::move(inner.error()));
  if (inner->empty()) return std::unexpected(PlanError::empty_explain());
  planner::LogicalOperator shown = inner->size() == 1 ? std::move(inner->front()) : planner::wrap_plan(std::move(*inner));
  planner::LogicalPlan plan;
  plan.push_back(planner::LogicalOperator(
      planner::LogicalExplain{planner::OperatorBox(std::move(shown)), explain->explain_type, 1}));
  return plan;
}

// A plan reading a variable that no input of its operator names is
// refused before it runs, as the binder refuses a name out of scope, and
// so is a write whose node or relationship its input does not carry; an
// accepted plan has its reads placed at their input columns.
// The tables are those the plan runs against: a schema change prepares
// the statement again.
std::expected<planner::LogicalPlan, PlanError> checked(const EngineDatabase& database,
                                                       std::expected<planner::LogicalPlan, PlanError> plan) {
  if (!plan) return plan;
  // The tables let the checks know the columns of the element groups the
  // plan decides; the three walk the same operator outputs, worked out once.
  const auto& storage = database.storage();
  std::optional<processor::TableColumns> tables;
  if (storage != nullptr && storage->registry() != nullptr) tables = processor::registry_table_columns(*storage->registry());
  const processor::TableColumns* lookup = tables && processor::widths_may_place(*plan) ? &*tables : nullptr;
  const processor::OperatorFields outputs = processor::plan_operator_fields(*plan, processor::PlanFields{}, lookup);
  if (auto name = processor::unnamed_variable(*plan, outputs)) {
    return std::unexpected(PlanError::variable_not_in_scope(*name));
  }
  if (auto text = processor::unresolved_write_target(*plan, outputs)) return std::unexpected(PlanError(std::move(*text)));
  processor::place_reads(*plan, outputs, lookup);
  // Scan and step predicates read rows of their table's columns.
  if (tables) processor::place_step_predicates(*plan, *tables);
  return plan;
}

// A planned statement's EXISTS bodies are planned with it
// (exists_bodies.h), so no run plans one.
std::expected<planner::LogicalPlan, PlanError> with_bodies(const EngineDatabase& database,
                                                           std::expected<planner::LogicalPlan, PlanError> plan) {
  if (plan) plan_exists_bodies(database, *plan);
  return plan;
}

}  // namespace

std::uint64_t plan_count() { return plans_made.load(std::memory_order_relaxed); }

std::expected<planner::LogicalPlan, PlanError> plan_and_optimize(const EngineDatabase& database,
                                                                 const binder::BoundStatement& statement) {
  plans_made.fetch_add(1, std::memory_order_relaxed);
  if (auto explained = explain_plan(database, statement)) return std::move(*explained);
  auto plan = planner::plan_statement(statement);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return with_bodies(database, checked(database, database.optimizer()->optimize(std::move(*plan))));
}

std::expected<planner::LogicalPlan, PlanError> plan_and_optimize(const EngineDatabase& database,
                                                                 binder::BoundStatement&& statement) {
  plans_made.fetch_add(1, std::memory_order_relaxed);
  if (auto explained = explain_plan(database, statement)) return std::move(*explained);
  auto plan = planner::plan_statement(std::move(statement));
  if (!plan) return std::unexpected(std::move(plan.error()));
  return with_bodies(database, checked(database, database.optimizer()->optimize(std::move(*plan))));
}

binder::ExistsSubquery::PlanResult plan_exists_body(const EngineDatabase& database, const binder::ExistsShape& shape) {
  if (is_write_statement(*shape.body)) return std::unexpected(std::string(kNestedWriteRefusal));
  auto plan = plan_and_optimize(database, *shape.body);
  if (!plan) return std::unexpected(plan.error().message());
  return std::make_shared<const planner::LogicalPlan>(std::move(*plan));
}

processor::ExecutionContext bare_execution_context(const EngineDatabase& database) {
  return processor::ExecutionContext(database.function_registry(), database.storage()->registry(),
                                     database.file_system());
}

}  // namespace tolv
