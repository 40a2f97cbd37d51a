// Pattern binding: one element of a MATCH, OPTIONAL MATCH or CREATE clause
// (a node and the edge leaving it).
//
// Only the first label of a node or an edge is looked up. A named node
// already in scope is taken over: with `reuse` false (MATCH) only when that
// entry is a node and the pattern's label (if any) resolves to its table;
// with `reuse` true (CREATE) always. An edge variable is never taken over.
// Anonymous elements get hidden names (scope.h). Property maps are copied,
// not bound.
//
// Errors (BindError::message), label resolution first: "Table '{}' not
// found", "'{}' is not a node table", "Rel table '{}' not found", "'{}' is
// not a rel table", "Variable '{}' already defined".
#pragma once

#include <expected>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

// Appends the entries the element introduces (node's, then edge's) to
// `scope`; on failure `scope` may hold some of them and is to be dropped.
std::expected<BoundPatternElement, BindError> bind_pattern(BindState& state, ast::Pattern pattern, Scope& scope,
                                                           bool reuse);

}  // namespace tolv::binder
