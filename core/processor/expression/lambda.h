// list_transform, list_filter and list_reduce with a lambda argument.
//
// The list argument is the first argument that is not a lambda; for
// list_reduce the initial value is the second. The lambda's variable names
// the element (transform, filter) or the accumulator (reduce; the element
// is named by the other variable of a binary body, as `acc + x`). Bodies
// see the outer row's columns as well. Transform keeps Null results; filter
// keeps elements whose body is true or a non-zero Int64; a row whose list is
// not a List gives the empty List (transform, filter) or Null (reduce).
//
// Errors: "list_transform requires a list argument" (and the same for
// list_filter and list_reduce), "list_reduce requires an initial value
// argument", and the body's evaluation errors.
#pragma once

#include <span>
#include <string_view>

#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

ExecResult<Values> call_lambda_function(const ExpressionEvaluator& evaluator, std::string_view name,
                                        std::span<const binder::BoundExpr> args, const DataChunk& chunk);

}  // namespace tolv::processor
