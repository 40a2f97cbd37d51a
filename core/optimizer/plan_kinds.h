// What the plan rules ask of a plan's top level before they rebuild it: a
// rule whose rewrite needs an operator kind the plan does not hold leaves
// the plan where it is instead of moving every operator into a new list.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

template <typename Record>
bool has_operator(const planner::LogicalPlan& plan) {
  return std::ranges::any_of(plan, [](const planner::LogicalOperator& op) { return op.is<Record>(); });
}

// Whether an operator of kind `First` is directly followed by one of kind
// `Second` somewhere in the plan's top level.
template <typename First, typename Second>
bool has_pair(const planner::LogicalPlan& plan) {
  for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
    if (plan[i].is<First>() && plan[i + 1].is<Second>()) return true;
  }
  return false;
}

}  // namespace tolv::optimizer
