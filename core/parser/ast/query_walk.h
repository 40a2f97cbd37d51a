// In-place walks over a query's syntax tree, for rewrites that change
// leaves (labels, variables) without rebuilding the tree.
//
// `for_each_clause_expression` calls `visit` on every expression a clause
// holds directly: pattern property values, projection items and sort keys,
// conditions, UNWIND and FOREACH lists, SET and DELETE expressions, MERGE
// items, and the clauses of a FOREACH body. `for_each_pattern` calls it on
// every pattern element of MATCH, OPTIONAL MATCH, CREATE and MERGE.
// `for_each_child` calls it on an expression's direct operands; it does not
// enter the body of an EXISTS subquery (callers that want it recurse into
// `ExistsSubquery::query` themselves).
//
// Recursion depth follows the tree, which the parser bounds.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "core/parser/ast/clause.h"

namespace tolv::ast {

using ExpressionVisitor = std::function<void(Expression&)>;

void for_each_child(Expression& expression, const ExpressionVisitor& visit);
void for_each_clause_expression(Clause& clause, const ExpressionVisitor& visit);
void for_each_pattern(Clause& clause, const std::function<void(Pattern&)>& visit);

// The names of the variables `expression` reads, outside EXISTS bodies
// (a lambda's or list predicate's own variable included), added to `names`.
void collect_variable_names(const Expression& expression, std::set<std::string>& names);

}  // namespace tolv::ast
