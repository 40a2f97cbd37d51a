// The aggregate function names: a call of one of them makes its projection
// an aggregation (the optimizer splits it out) and names its result column
// by the upper-cased name (the binder's column names, the optimizer's
// output names).
#pragma once

#include <string_view>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/parser/ast/expression.h"

namespace tolv::binder {

// The upper-cased names of every aggregate function the registry holds
// (COUNT, COUNT_IF, SUM, AVG, MIN, MAX, COLLECT, STDDEV, VARIANCE,
// STRING_AGG, GROUP_CONCAT, PERCENTILE_DISC, PERCENTILE_CONT).
const std::vector<std::string_view>& aggregate_function_names();
// Whether a function name, compared upper-cased, is an aggregate.
bool is_aggregate_name(std::string_view name);
// Whether `e` calls an aggregate function anywhere: in a call's arguments,
// an operand, a list or map item, a list predicate or a CASE branch.
bool contains_aggregate(const ast::Expression& e);
// The same over a bound tree (a lambda body and an EXISTS body are not
// looked into, as over the parser tree).
bool contains_aggregate(const BoundExpr& e);

}  // namespace tolv::binder
