// plan_statement: the planner's entry. Queries go to plan_query; UNION,
// EXPLAIN, MERGE and CREATE get small composite plans; the other plannable
// kinds become one operator built from the bound statement's fields; the
// kinds the statement executor runs itself (COPY TO, CREATE MACRO, ANALYZE,
// transactions, extensions, ...) get an empty plan.
//
// Errors: PlanError::empty_explain() ("Cannot EXPLAIN an empty plan") for
// an EXPLAIN whose statement plans to nothing; every other error comes from
// plan_query (also inside UNION, EXPLAIN and FOREACH) and is passed on
// unchanged. Reads only its argument; no lock, any thread.
#pragma once

#include <expected>

#include "core/binder/bound_statement.h"
#include "core/common/errors.h"
#include "core/planner/logical_operator.h"

namespace tolv::planner {

std::expected<LogicalPlan, PlanError> plan_statement(const binder::BoundStatement& statement);
// The same, moving what the plan holds out of `statement` where that saves a
// copy: a CALL's arguments (left empty in `statement`).
std::expected<LogicalPlan, PlanError> plan_statement(binder::BoundStatement&& statement);

}  // namespace tolv::planner
