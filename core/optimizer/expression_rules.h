// Plan rules that rewrite expressions: constant_folding (operators over
// literals inside top-level Filter and Projection expressions, computed by
// the built-in scalar functions the evaluator runs for them, so a folded
// value is the value the run would give; no other function is called) and
// expression_inline (a pass-through Projection merged with the Projection
// after it).
#pragma once

#include <vector>

#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

using planner::Expression;
using planner::LogicalPlan;

LogicalPlan constant_folding(LogicalPlan plan);
LogicalPlan expression_inline(LogicalPlan plan);

// A copy of `e` (a parser tree: the WHERE of an EXISTS body) with every
// BinaryOp over two literals of one kind that the folding table covers, and
// Not / Negate over a literal, replaced by the result. Integer overflow, division by zero and INT64_MIN / -1 are left
// unfolded; Float division by zero and Float comparisons too, and any call
// the evaluator fails or answers with Null.
Expression fold_expression(const Expression& e);

// The bound tree `e` folded as fold_expression folds the tree it was bound
// from (the same table and results, each operator computed by the scalar
// function its node carries), so the two print alike; `e` itself when
// nothing in it folds (and a null handle stays null).
binder::BoundExprHandle fold_bound_expression(const binder::BoundExprHandle& e);

}  // namespace tolv::optimizer
