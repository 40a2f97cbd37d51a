// Values of property expressions written without an input row: the
// properties of MERGE and CREATE statements, the items of a FOREACH list.
//
// `literal_value` turns a literal into its value (Null, Bool, Int64, Double,
// String). `eval_constant` also computes lists of constants, unary minus,
// the arithmetic operators and scalar function calls over constants (the
// function looked up and copied under the registry mutex, run outside it);
// anything it cannot compute (a variable, a parameter, a property access,
// a failing function) gives Null, the write statements' rule for
// expressions they cannot evaluate. `is_computable` says whether
// `eval_constant` would compute the expression rather than stand Null in.
//
// Thread-safe; takes the registry mutex once per function call.
#pragma once

#include "core/common/value.h"
#include "core/function/registry/function_registry.h"
#include "core/parser/ast/expression.h"

namespace tolv {

Value literal_value(const ast::Literal& literal);
Value eval_constant(const ast::Expression& expression, const FunctionRegistryHandle& registry);
bool is_computable(const ast::Expression& expression);

}  // namespace tolv
