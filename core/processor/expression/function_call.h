// Calling scalar functions by name from expressions.
//
// Every call looks its function up once (registry mutex held only for the
// lookup and copy), then computes row by row: when any argument of a row is
// Null the row is Null without a call, except for "coalesce" and "ifnull"
// (any ASCII case); "AND" and "OR" (the operators' own names) first apply
// three-valued logic (true OR Null is true, false AND Null is false, else
// Null with a Null operand). A call with no arguments (pi(), rand(), ...)
// runs once per row of the chunk. A row whose call fails is Null; the call
// fails with the first row's failure text only when every row is Null.
// Calls of list_transform, list_filter and list_reduce (any case) with a
// lambda argument evaluate the lambda per element (lambda.h); functions of
// the Sequence category go to the evaluator's sequence callback. On the
// column path a built-in call whose arguments a column kernel takes
// (kernels/functions.h) is computed by it, with the same results.
//
// Errors (ExecutionError, Execution kind):
//   "Unknown function: '{}'"                 no scalar function of that name
//   "No sequence callback configured for '{}'"
//   "nextval/currval requires a string argument (sequence name)"
//   the function's own text (every row Null, some row failed)
//   errors of evaluating the arguments.
//
// Thread safety: as the evaluator.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/function/registry/scalar_function.h"
#include "core/processor/expression/expression_evaluator.h"

namespace tolv::processor {

// A call of `function` (a bound call's entry; null: the registry's entry of
// `name`, looked up once per call after the arguments). The column path
// evaluates the arguments as columns and reads their cells into one reused
// argument list per row; the row path evaluates them with `evaluate_row`.
ExecResult<Column> call_function(const ExpressionEvaluator& evaluator, const ScalarFunction* function,
                                 std::string_view name, std::span<const binder::BoundExpr> args,
                                 const DataChunk& chunk);
ExecResult<Values> call_scalar(const ExpressionEvaluator& evaluator, const ScalarFunction* function,
                               std::string_view name, std::span<const binder::BoundExpr> args,
                               const DataChunk& chunk);

// The lookup of `name` (copied out of the registry).
ExecResult<ScalarFunction> lookup_scalar(const ExpressionEvaluator& evaluator, std::string_view name);

// Runs `function` (called as `name`) over argument value lists of `n` rows
// each, with the Null rule, three-valued AND/OR and the error policy.
ExecResult<Values> apply_scalar(const ScalarFunction& function, std::string_view name,
                                std::span<const Values> args, uint64_t n);

// Case-insensitive (ASCII) name test.
bool name_is(std::string_view name, std::string_view lower);

}  // namespace tolv::processor
