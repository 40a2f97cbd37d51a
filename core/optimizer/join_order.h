// join_optimization: the plan is cut into runs of ScanNode, ScanRel,
// Filter, HashJoin and CrossProduct operators; each run of 2 to 15 base
// relations is rebuilt by an exhaustive dynamic-programming search over the
// subsets of its relations (about 3^n split steps), pricing every split
// from the operators' stored cardinalities and preferring splits that a
// WHERE equality connects.
//
// Soundness rules of the rebuild:
// - a join key is a copy of the original equality (a.x = b.y), never an
//   identity equality of the two variables;
// - every conjunct of the run's Filters and every join key of its HashJoins
//   that no key of the rebuilt tree enforces stays, as a Filter after it;
// - a run holding an operator that the search cannot rebuild (anything
//   other than base relations, joins and empty projection wrappers below
//   the top level, or a top-level Filter with children) is left unchanged,
//   as is every run when nothing is reordered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

using planner::LogicalOperator;
using planner::LogicalPlan;

// The largest run that is searched.
inline constexpr std::size_t kMaxJoinRelations = 15;

LogicalPlan join_optimization(LogicalPlan plan);

// The replacement of one run, or none when the run stays as it is.
std::optional<LogicalPlan> optimize_join_order(const LogicalPlan& run);

// An Equal whose operands read disjoint, non-empty sets of variables and
// may be evaluated once per row of their side (join_operand_variables).
bool is_join_equality(const binder::BoundExpr& e);

}  // namespace tolv::optimizer
