// The value of an expression written without an input row, from its bound
// tree. A literal is its value and a negative number literal the negation
// of its number; a list or map literal is the List, or the Map of (String
// key, value) pairs in written order, of its items' values, each computed
// the same way; anything else is the expression evaluator's over one
// column-less row (every operator and function as in a projection). What
// that cannot compute (a variable, a parameter, a failing function) gives
// Null, the rule of the statements that take such values. A null registry
// means the built-ins. It is `processor::evaluate_constant` over the bound
// tree with no parameter values.
//
// Thread-safe; the registry mutex only for a call bound to no entry.
#pragma once

#include "core/binder/bound_expr.h"
#include "core/common/value.h"
#include "core/function/registry/function_registry.h"

namespace tolv {

Value eval_constant(const binder::BoundExpr& expression, const FunctionRegistryHandle& registry);

}  // namespace tolv
