// `eval_constant_expression`: the value of an expression that needs no
// input row, for CREATE of a node from constants.
//
//   Constant      Null, Bool, Int64 (integer), Double (float), String
//   List          a List of the items' values (a Null item stays Null)
//   Map           a Map of (String key, value) pairs in written order
//   FunctionCall  Null when any argument is Null (the function is neither
//                 looked up nor called) or the name is unknown; else the
//                 function's value, Null when it fails (the error is
//                 dropped)
//   anything else (variables, parameters, properties, operators, CASE,
//   subqueries, ...) is Null.
// Never fails. Without a registry every function call is Null.
//
// Thread safety: the registry mutex is held only to look a function up and
// copy it; the function runs outside it, so a function that looks up
// another one cannot deadlock. The caller must not hold the mutex.
#pragma once

#include "core/common/value.h"
#include "core/function/registry/function_registry.h"
#include "core/parser/ast/expression.h"

namespace tolv::processor {

Value eval_constant_expression(const ast::Expression& expression, const FunctionRegistryHandle& registry);

// The value of a literal: Null, Bool, Int64, Double or String.
Value literal_to_value(const ast::Literal& literal);

}  // namespace tolv::processor
