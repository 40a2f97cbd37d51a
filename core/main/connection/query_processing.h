// The query processor's steps shared by the connection and the statement
// runners: planning with optimisation, and a bare execution context over the
// database's services.
//
// Thread-safe: both read only shared, self-locking members of the database
// (the catalog mutex is held only while the optimizer copies the
// ART-indexed tables).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "core/binder/bound_statement.h"
#include "core/binder/exists_subquery.h"
#include "core/binder/query/exists_shape.h"
#include "core/common/errors.h"
#include "core/main/database/engine_database.h"
#include "core/planner/logical_operator.h"
#include "core/processor/execution_context.h"

namespace tolv {

// `plan_statement` on the statement, then a fresh optimizer over the
// database's table statistics and ART-indexed tables. EXPLAIN wraps the
// plan its statement gets from this, so it shows the plan that runs. Errors:
// the planner's (callers show them by `PlanError::message`, "Plan error:
// {}"), and "Variable '{}' not in scope" (a bind error) for a plan whose
// operator reads a variable its input does not name
// (`processor::unnamed_variable`); the optimizer cannot fail.
std::expected<planner::LogicalPlan, PlanError> plan_and_optimize(const EngineDatabase& database,
                                                                 const binder::BoundStatement& statement);
// The same, moving what the plan holds out of `statement` where that saves
// a copy: a CALL's arguments (a query vector of many numbers) move into the
// plan, leaving the statement a CALL of the same name without arguments.
std::expected<planner::LogicalPlan, PlanError> plan_and_optimize(const EngineDatabase& database,
                                                                 binder::BoundStatement&& statement);

// The plan of an EXISTS body bound with its statement (`ExistsShape::body`),
// for `ExistsSubquery::body_plan`. Errors: `kNestedWriteRefusal` for a body
// that writes, and the planner's (by `PlanError::message`).
binder::ExistsSubquery::PlanResult plan_exists_body(const EngineDatabase& database, const binder::ExistsShape& shape);

// How many plans `plan_and_optimize` made in this process (for tests: a
// statement run again with new parameter values makes none).
std::uint64_t plan_count();

// A context over the database's function registry, table registry and file
// system, with no snapshot, transaction or callbacks.
processor::ExecutionContext bare_execution_context(const EngineDatabase& database);

}  // namespace tolv
