// Query binding: the clauses of one query, in order, each against the
// variables in scope, which every clause may extend and WITH replaces.
//
// A MATCH's property maps (named and anonymous elements alike) become one
// generated WHERE directly after it: v.key = value per map entry, node map
// before edge map, elements in order, and-ed from the left. An OPTIONAL
// MATCH's maps are and-ed with the WHERE written after it into the clause's
// `condition` (a WHERE clause would drop the rows without a match).
//
// Errors (BindError::message), besides those of the called binders: "WHERE
// clause must be boolean, got {}" (the type's name; Any and Bool pass),
// "UNWIND requires a list expression, got: {}", "UNWIND requires a variable
// name", "FOREACH requires a list expression, got: {}", "FOREACH requires a
// variable name", "Unsupported FOREACH sub-clause: {}".
#pragma once

#include <expected>
#include <vector>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

// `scope` is the scope the first clause sees: empty for a statement, the
// enclosing scope for an EXISTS subquery. The result's `variables` is the
// scope after the last clause.
std::expected<BoundQuery, BindError> bind_clauses(BindState& state, std::vector<ast::Clause> clauses, Scope scope);

}  // namespace tolv::binder
