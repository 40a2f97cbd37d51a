// The reads of join keys and of Aggregate placed before a plan runs, as
// read_positions.h places those of Filter and Projection.
//
// Join keys (HashJoin, SemiJoin, AntiJoin): each side's own plan is placed
// first (each from one row without columns), then each key's operands
// among the fields of the side that evaluates them. Which side that is is
// decided by the names each operand reads (join_keys.h); before the plan
// runs it is decided only where both sides' fields are all exact columns
// (so the names are the run-time names) and exactly one way round fits,
// else the key is left to the per-layout mapping of `evaluate_whole_column`.
//
// Aggregate: its group keys and its calls' arguments, among the input it
// folds (its children's output when it has children), as Projection items.
//
// Left to run time, by name: reads after an element group (its width comes
// from the column demand of the plan run), reads after an optional column,
// the columns a whole-element group key carries beside it, OPTIONAL MATCH's
// condition and key, and the id columns of expansion steps (their node's
// group, whose width only the run decides).
//
// Thread safety: changes the records it is given; run before the plan is
// shared.
#pragma once

#include <optional>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/planner/logical_operator.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// Places the reads of both sides' plans and of `keys` (equalities between
// an operand of `build` and one of `probe`).
void place_join_keys(std::vector<binder::BoundExprHandle>& keys, planner::LogicalOperator& build,
                     planner::LogicalOperator& probe);

// Places the group keys and call arguments of `aggregate` among `input`,
// the rows it folds (none: not known before the plan runs).
void place_aggregate(planner::LogicalAggregate& aggregate, const std::optional<PlanFields>& input);

}  // namespace tolv::processor
