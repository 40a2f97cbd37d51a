// Values of property expressions written without an input row: the
// properties of MERGE and CREATE statements, the items of a FOREACH list.
//
// `literal_value` is `ast::literal_value`; `eval_constant` is the
// expression evaluator's `processor::evaluate_constant` (every operator and
// function as in a projection; what it cannot compute, a variable, a
// parameter, a failing function, gives Null, the write statements' rule).
// `is_computable` says whether an expression is built only of constants,
// lists of them, unary minus, the arithmetic operators and function calls
// over them (the FOREACH list items the executor takes).
//
// Thread-safe; takes the registry mutex once per function lookup.
#pragma once

#include "core/common/value.h"
#include "core/function/registry/function_registry.h"
#include "core/parser/ast/expression.h"

namespace tolv {

Value literal_value(const ast::Literal& literal);
Value eval_constant(const ast::Expression& expression, const FunctionRegistryHandle& registry);
bool is_computable(const ast::Expression& expression);

}  // namespace tolv
