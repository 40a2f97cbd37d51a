// plan_query: one bound query (its clause list) into a plan.
//
// One pass over the clauses, assembling segment by segment in statement
// order (query_state.h): MATCH opens or extends a segment; WHERE joins the
// segment's condition (or, with no segment open, becomes a Filter on the
// rows so far); WITH, UNWIND, OPTIONAL MATCH, FOREACH and the writing
// clauses run over the rows so far; RETURN's operators come last
// (projection_planner.h). WITH honours its ORDER BY, SKIP and LIMIT like
// RETURN does.
//
// Errors: a FOREACH body statement that fails to plan, and the pattern
// errors of pattern_planner.h, returned unchanged.
#pragma once

#include <expected>

#include "core/binder/bound_clause.h"
#include "core/common/errors.h"
#include "core/planner/logical_operator.h"

namespace tolv::planner {

std::expected<LogicalPlan, PlanError> plan_query(const binder::BoundQuery& query);

}  // namespace tolv::planner
