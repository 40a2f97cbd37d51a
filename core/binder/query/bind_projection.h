// Projection binding: the items, DISTINCT, ORDER BY, SKIP and LIMIT of a
// RETURN or WITH.
//
// `*` expands to a Variable per scope entry, in scope order. Hidden entries
// of anonymous elements (scope.h) expand under their hidden name; in a
// RETURN they get the alias "_anon_" / "_anon_edge_", the column name they
// show as. An ORDER BY key that is a plain Variable named like an item's
// alias sorts by that item; any other key is bound against the input scope.
//
// Errors: "RETURN or WITH * is not allowed when there are no variables in
// scope." and the errors of bind_expression.
#pragma once

#include <expected>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

enum class ProjectionKind : std::uint8_t { Return, With };

struct BoundProjectionResult {
  BoundProjection projection;
  // For WITH, the scope after the clause: per item, a Variable found in the
  // scope keeps its entry (renamed by the alias); another aliased item is a
  // value entry of the item's type; an item without alias leaves nothing.
  Scope scope_after;
};

std::expected<BoundProjectionResult, BindError> bind_projection(BindState& state, ast::ReturnClause clause,
                                                                Scope& scope, ProjectionKind kind);

}  // namespace tolv::binder
