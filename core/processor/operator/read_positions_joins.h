// The reads of joins and of Aggregate placed before a plan runs, as
// read_positions.h places those of Filter and Projection.
//
// A join's sides (HashJoin, CrossProduct, OptionalMatch, SemiJoin,
// AntiJoin) and a union's are placed as plans of their own, each from one
// row without columns and with the groups decided under the demands it
// runs under (group_widths.h, `side_tails`; a union's: every column). Then:
// - Join keys (HashJoin, SemiJoin, AntiJoin): each key's operands among
//   the fields of the side that evaluates them. Which side that is is
//   decided by the names each operand reads (join_keys.h); before the plan
//   runs it is decided only where both sides' fields are exact columns and
//   decided groups (so the names are the run-time names) and exactly one
//   way round fits, else the key is left to the per-layout mapping of
//   `evaluate_whole_column`. Where every key is decided, the record keeps
//   which way round each is read (`keys_turned`).
// - OPTIONAL MATCH: its condition among the candidate pairs' fields (the
//   left side's, then every right one), and, where both sides' columns are
//   decided, its key columns and the right columns its output keeps
//   (`columns`; optional_match.h).
//
// Aggregate: its group keys and its calls' arguments, among the input it
// folds (its children's output when it has children), as Projection items.
//
// Left to run time, by name: reads after a group of run-time width or an
// optional column, and the columns a whole-element group key carries
// beside it.
//
// Thread safety: changes the records it is given; run before the plan is
// shared.
#pragma once

#include <optional>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/planner/logical_operator.h"
#include "core/processor/operator/group_widths.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// Places the reads of the join `op`'s sides, each run under `tails`, and
// its keys or its OPTIONAL MATCH columns (above).
void place_join(planner::LogicalOperator& op, const TableColumns* tables, const DemandRange& tails);

// Places the reads of both sides of `u`, each a plan of its own run under
// no demand (every column).
void place_union(planner::LogicalUnion& u, const TableColumns* tables);

// Places the reads of `side` (a plan of its own, run from one row without
// columns under `tails`; with `tables`, over the groups it decides) and
// gives its output fields. Defined in read_positions.cpp.
std::optional<PlanFields> place_side(planner::LogicalOperator& side, const TableColumns* tables,
                                     const DemandRange& tails);

// Where an OPTIONAL MATCH over sides of the fields `left` and `right` finds
// its key and the right columns it keeps; none unless both sides' columns
// are decided.
std::optional<planner::OptionalMatchColumns> optional_match_columns(const PlanFields& left, const PlanFields& right);

// Places the group keys and call arguments of `aggregate` among `input`,
// the rows it folds (none: not known before the plan runs).
void place_aggregate(planner::LogicalAggregate& aggregate, const std::optional<PlanFields>& input);

}  // namespace tolv::processor
