// Plan rules that move or drop operators of the top-level list without
// evaluating anything: remove_unnecessary, filter_push_down,
// predicate_push_down, projection_push_down and limit_push_down. None
// descends into nested operators.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

using planner::LogicalOperator;
using planner::LogicalPlan;

// Drops empty-named scans, empty projections, Filters on TRUE and on the
// equality of two equal Integer literals.
LogicalPlan remove_unnecessary(LogicalPlan plan);

// Merges the Filters that follow a node scan and name only its alias into
// the scan's predicate ((first AND second) AND third).
LogicalPlan filter_push_down(LogicalPlan plan);

// A Filter directly before a node scan without predicate becomes that
// scan's predicate when every variable the Filter names (at least one) is
// the scan's alias.
LogicalPlan predicate_push_down(LogicalPlan plan);

// Narrows the column lists of node scans to the names the plan references
// (unchanged when it references none).
LogicalPlan projection_push_down(LogicalPlan plan);

// Moves a Limit after the Projection that follows it (the projection keeps
// the row count). A Filter is never swapped with a Limit: limiting before
// filtering changes which rows pass.
LogicalPlan limit_push_down(LogicalPlan plan);

// The variables of a condition in traversal order, duplicates kept (a
// list predicate's own variable left out); an EXISTS, a Star or a lambda
// gives "#exists", which names no scan.
std::vector<std::string> collect_filter_variables(const binder::BoundExpr& e);

// Adds the names an expression references (variables, not property keys).
void collect_referenced_names(const binder::BoundExpr& e, std::set<std::string>& names);

}  // namespace tolv::optimizer
