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

// A copy of the bound tree `e` with every BinaryOp over two constants of
// one kind that the folding table covers, and Not / Negate over a
// constant, replaced by its value, computed by the scalar function the
// node carries (so the folded tree prints as the value it ran to). Integer
// overflow, division by zero and INT64_MIN / -1 are left unfolded; Float
// division by zero and Float comparisons too, and any call the evaluator
// fails or answers with Null. `e` itself when nothing in it folds (and a
// null handle stays null). An EXISTS body is folded in its own plan.
binder::BoundExprHandle fold_bound_expression(const binder::BoundExprHandle& e);

}  // namespace tolv::optimizer
