// Expression evaluation over whole chunks.
//
// `evaluate_expression` (the column path) turns an expression into one
// column with an entry per row of the chunk. Columns named by a variable
// or property are shared with the chunk; constants are typed arrays;
// comparisons, arithmetic, Kleene logic, IS NULL and NOT run as Arrow
// kernels where their result is the one the scalar functions give, common
// built-in functions run as column kernels of their own (kernels/functions.h),
// and everything else (or a kernel that refuses its operands) goes through
// `evaluate_row`, which computes one `Value` per row by calling the scalar
// functions. Both paths share one semantics: the scalar functions'.
//
// Names: a variable is a column named exactly like it (or a column position
// written as an unsigned decimal number), else the node or relationship
// value made from its "v.*" columns (pattern_tables.h); a property `v.k` is the column
// "v.k", else the field `k` of the struct or map values of column `v`, else
// the column "k". Plans name every variable they read before they run
// (plan_fields.h, `unnamed_variable`); over a chunk without columns or rows
// (an empty result) a read gives no values, and any other miss is an
// internal error naming the variable. A property missing from the values
// is Null. A parameter is the value
// `parameters` holds for it (the statement's, or an EXISTS body run's),
// else Null.
//
// Errors (ExecutionError, Execution kind): the lookup texts
//   "Internal error: no column holds the variable '{}'",
//   "Variable '{}' (index {}) not found in chunk fields",
//   "Property '{}' not found in chunk",
//   "STAR expression should be expanded by the binder before reaching the evaluator",
//   "Lambda expression should only appear as argument to list_transform/filter/reduce",
//   "No subquery executor configured",
// and those of the function-call path (function_call.h).
//
// Thread safety: an evaluator is used by one operator on one thread; the
// registry mutex is taken only to look a function up.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/binder/bound_expr.h"
#include "core/common/errors.h"
#include "core/processor/execution_context.h"
#include "core/processor/value_column.h"

namespace tolv::processor {

struct ReferencePositions;

struct ExpressionEvaluator {
  FunctionRegistryHandle function_registry;
  std::shared_ptr<const BoundStatementRunner> subquery_executor;
  std::shared_ptr<const SequenceResolver> sequence_resolver;
  // Where a whole node or relationship variable is read (pattern_tables.h).
  std::shared_ptr<const PatternTables> pattern_tables;
  // The operator's snapshot and the subquery runner's answers kept across
  // this evaluator's chunks.
  std::shared_ptr<SubqueryMemo> subquery_memo;
  // The run's parameter values (execution_context.h); a parameter without
  // one is Null.
  std::shared_ptr<const EnclosingValues> parameters = nullptr;
  // The column positions of the reads of the operator's expressions
  // (column_lookup.h), found for the chunk `positions_chunk` and
  // used only while evaluating over that chunk.
  const ReferencePositions* positions = nullptr;
  const DataChunk* positions_chunk = nullptr;

  static ExpressionEvaluator from(const OperatorContext& context) {
    auto memo = std::make_shared<SubqueryMemo>();
    memo->commit_view = context.commit_view;
    memo->txn_id = context.txn_id;
    memo->parameters = context.parent.parameters;
    return {context.function_registry, context.subquery_executor, context.sequence_resolver,
            context.parent.pattern_tables, std::move(memo), context.parent.parameters};
  }
};

// The value of the statement parameter `name`, or null when the run has
// none of that name.
inline const Value* statement_parameter(const ExpressionEvaluator& ev, const std::string& name) {
  if (!ev.parameters) return nullptr;
  const auto it = ev.parameters->find(name);
  return it == ev.parameters->end() ? nullptr : &it->second;
}

using Values = std::vector<Value>;

// Calls and operators run the entries binding resolved (a call bound to no
// scalar function looks its name up after its arguments).
ExecResult<Column> evaluate_expression(const ExpressionEvaluator& evaluator, const binder::BoundExpr& expression,
                                       const DataChunk& chunk);

// One value per row of the chunk (Null for a null result).
ExecResult<Values> evaluate_row(const ExpressionEvaluator& evaluator, const binder::BoundExpr& expression,
                                const DataChunk& chunk);

// The column path's result read back as values (kernels where they apply).
ExecResult<Values> evaluate_values(const ExpressionEvaluator& evaluator, const binder::BoundExpr& expression,
                                   const DataChunk& chunk);

// CASE (case_expression.cpp), list predicates and EXISTS
// (row_only_kinds.cpp), as columns: `expr` is a Case or ListPredicate
// node; an EXISTS by its node (its body, where its outer columns are).
ExecResult<Column> evaluate_case(const ExpressionEvaluator& evaluator, const binder::BoundExpr& expr,
                                 const DataChunk& chunk);
ExecResult<Column> evaluate_list_predicate(const ExpressionEvaluator& evaluator, const binder::BoundExpr& predicate,
                                           const DataChunk& chunk);
ExecResult<Column> evaluate_exists(const ExpressionEvaluator& evaluator, const binder::BoundExpr::Exists& exists,
                                   const DataChunk& chunk);

// Every cell of a column as a Value (Null for null or unreadable cells).
Values column_values(const arrow::Array& array);

// A name written as an unsigned decimal number (optional "+", digits, no
// 64-bit overflow) is a column position.
std::optional<uint64_t> column_position_of_name(std::string_view name);

// Whether the fields hold every variable that the object of a property
// access reads (each as a column "v" or through property columns "v.k"),
// so that its fields are taken from the evaluated object; also true for an
// object that reads no variable (a literal, a parameter). Where it is false
// (the object's variables are gone after a projection), a bare column named
// by the access's key is the access's own projected output; where it is
// true, such a column is another variable or alias.
bool holds_object_variables(const binder::BoundExpr& object, const std::vector<std::string>& fields);

ExecutionError execution_error(std::string text);

}  // namespace tolv::processor
