// Expression binding: checks an expression against the variables in scope
// and the catalog and infers its result type.
//
// The expression is kept as written; binding adds the type and the constant
// flag. Types: Constant by literal (Null Any, Bool, Integer Int64, Float
// Double, String); a Variable by its scope entry (Node, Rel or the value's
// type), or, when not in scope, Int64 for COUNT (any case) and "*", Node for
// a node table's name and Rel for any other catalog entry's name; a
// property of a labelled variable by its catalog column; function calls by
// their function entries' result types (BinderContext::functions; Any
// for a name no function has); comparisons and logic Bool; arithmetic
// Double when an operand is Double, else Int64; || String; lists List, maps
// Map, EXISTS Bool; CASE by its first THEN that is not Any, else its ELSE.
//
// Errors (BindError::message): "Variable '{}' not in scope", "Property '{}'
// not found on table '{}'", and any error of an EXISTS subquery's clauses.
// The first failure in a left-to-right, depth-first walk is reported.
//
// An EXISTS subquery is bound with the enclosing scope visible: outer
// variables are taken over, not redefined, so the subquery correlates with
// the outer row. Pattern elements of the body that name an outer node or
// relationship without a label take the outer variable's label in the
// returned expression, so the body can be planned on its own.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "core/binder/binder_context.h"
#include "core/binder/bound_expression.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"
#include "core/parser/ast/expression.h"

namespace tolv::binder {

// `scope` is restored before returning (list-predicate and lambda variables
// are pushed and popped while their bodies are bound).
// Shapes every EXISTS of a clause's expressions for the scope the clause
// sees, its own pattern variables and FOREACH variable included
// (query/exists_shape.h); `bind_expression` shapes those it binds (SET
// values, CREATE and MERGE properties, the ON CREATE and ON MATCH values of
// a MERGE and the SET of a FOREACH body are bound over that same scope, so
// their shape is the same). The patterns of a standalone CREATE see only
// their own variables.
void shape_exists_in_clause(const BindState& state, ast::Clause& clause, const Scope& scope);
void shape_exists_in_patterns(const BindState& state, std::vector<ast::Pattern>& patterns);

std::expected<BoundExpression, BindError> bind_expression(BindState& state, ast::Expression expression,
                                                          Scope& scope);

// The built-in a bound operator node carries, as binding gives it: a binary
// operator's (none for IN and NOT IN), NOT's and negation's (none for the null tests).
const ScalarFunction* operator_function(BinaryOperator op);
const ScalarFunction* operator_function(UnaryOperator op);

// The bound tree of a reference to a scope entry, as binding builds one.
BoundExprHandle bound_reference(const ScopeEntry& entry);
// The bound tree of `left AND right` (Bool, not constant); null when either
// side has none.
BoundExprHandle bound_and(const BoundExprHandle& left, const BoundExprHandle& right);
// The bound tree of `left = right` (Bool); null when either side has none.
BoundExprHandle bound_equal(const BoundExprHandle& left, const BoundExprHandle& right);
// The same over a list, left to right: ((e0 AND e1) AND e2) ...; the one
// operand itself for a list of one; null for an empty list or when any
// operand has none.
BoundExprHandle bound_and(std::span<const BoundExprHandle> operands);

}  // namespace tolv::binder
