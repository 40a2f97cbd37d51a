// The EXISTS bodies a plan's expressions hold, planned with the plan.
//
// `plan_and_optimize` hands each checked plan here: every EXISTS record
// of its operators' trees (Filter, Projection, Aggregate, sort keys,
// Unwind, join keys and conditions, scan and step predicates, Accumulate,
// and the values of SET, FOREACH, CREATE and MERGE, children plans
// included) has its body planned once (`ExistsSubquery::body_plan` with
// `plan_exists_body`); the body's own plan does the same for the EXISTS
// inside it. A planning error stays in the record and the runs that reach
// the EXISTS report it, as when a run planned the body, so a statement
// whose rows never reach it still succeeds. A record in a tree of another
// operator is planned by its first run.
//
// Thread safety: as `body_plan`; the plan is only read.
#pragma once

#include <span>

#include "core/main/database/engine_database.h"
#include "core/planner/logical_operator.h"

namespace tolv {

void plan_exists_bodies(const EngineDatabase& database, std::span<const planner::LogicalOperator> plan);

}  // namespace tolv
