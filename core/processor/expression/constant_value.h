// `evaluate_constant`: the value of an expression written without an input
// row (CREATE properties from constants, CALL arguments, FOREACH items),
// computed by the expression evaluator over one column-less row, so every
// operator and function follows the same rules as in a projection.
//
// A constant is its value and a negated number constant the negation of its
// number; a list literal is a List of its items' values and a map literal a
// Map of (String key, value) pairs in written order, each item evaluated the
// same way; anything else goes to the evaluator. What the evaluator refuses (a variable, a parameter, a failing
// function) gives Null: the rule of the statements that call this. A null
// registry means the built-ins. A parameter takes its value from
// `parameters` (null: none given, so Null).
//
// Thread safety: as the evaluator (the registry mutex only for lookups).
#pragma once

#include "core/binder/bound_expr.h"
#include "core/common/value.h"
#include "core/function/registry/function_registry.h"
#include "core/processor/execution_context.h"

namespace tolv::processor {

Value evaluate_constant(const binder::BoundExpr& expression, const FunctionRegistryHandle& registry,
                        const EnclosingValues* parameters = nullptr);

}  // namespace tolv::processor
