// Pattern binding: one element of a MATCH, OPTIONAL MATCH or CREATE clause
// (a node and the edge leaving it).
//
// Only the first label of a node or an edge is looked up. A named node
// already in scope is taken over: with `reuse` false (MATCH) only when that
// entry is a node and the pattern's label (if any) resolves to its table;
// with `reuse` true (CREATE) when the pattern gives no properties and no
// label of another table (the name is not created again, so they would be
// lost). An edge variable is never taken over.
// Anonymous elements get hidden names (scope.h). Property maps are copied,
// not bound.
//
// Errors (BindError::message), label resolution first: "Table '{}' not
// found", "'{}' is not a node table", "Rel table '{}' not found", "'{}' is
// not a rel table", "Variable '{}' already defined".
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

// Binds the element into `out` (a default-made element, filled in place)
// and appends the entries it introduces (node's, then edge's) to `scope`;
// on failure `scope` and `out` may hold some of them and are to be dropped.
std::expected<void, BindError> bind_pattern(BindState& state, ast::Pattern pattern, Scope& scope, bool reuse,
                                            BoundPatternElement& out);

// Gives an unlabelled node that a relationship of a known table reaches
// the table at that end of the relationship: the destination table for ->,
// the source table for <-, and for an undirected relationship the table
// both ends share, or between two tables the end opposite the table of the
// node the step starts at (none when that is not known). A path is read
// from its first node, unless that node is unbound and its last node bound
// (in the scope before the clause, entries before `first_new`, or a node
// of an earlier path of the clause): then from the last node, as the
// planner walks it. A path read from its first node also gives that node
// (when unbound and unlabelled) the table at its relationship's near end.
// Nodes taken over from the scope are left alone. Only the element takes
// the table's name and id (so an expansion reads the node's rows); the
// scope entry keeps the variable as written (the caller records the table
// as its reached table), so property names on it are not checked against
// the inferred table. A named node at the end of a walk between two
// tables that may end on either (undirected of several lengths, directed
// from lower bound 0) is refused ("Node '{}' may be a node of '{}' or of
// '{}' at the end of a variable-length walk over '{}': give it a label").
// Reads the catalog under its mutex.
std::expected<void, BindError> infer_reached_node_tables(BindState& state, std::vector<BoundPatternElement>& elements,
                                                        const Scope& scope, std::size_t first_new);

}  // namespace tolv::binder
