// CREATE binding: the patterns of a CREATE statement (and of a CREATE inside
// FOREACH) resolved to write patterns. No scope is consulted: every node
// names its table, every edge its rel table and two named endpoints.
// Once every table and key is known, the property values are bound over
// the given scope and the patterns' own variables ("Variable '{}' not in
// scope" and the other errors of bind_expression).
//
// Errors (BindError::message): "CREATE/MERGE requires a label (table
// name)", "Table '{}' not found", "'{}' is not a node table", "Property '{}'
// not found on table '{}'", "Edge
// requires a label (rel table name)", "Rel table '{}' not found", "'{}' is
// not a rel table", "Edge endpoints must be named node variables", "CREATE
// DML requires a node pattern".
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

// `scope`: what the patterns' values see besides the patterns' variables
// (empty for a statement of its own; a FOREACH body's scope).
std::expected<std::vector<BoundWritePattern>, BindError> bind_create_dml(BindState& state,
                                                                         std::vector<ast::Pattern> patterns,
                                                                         const Scope& scope);

// The node rule: the first label must name a node table. The properties
// are left to `bind_write_values`.
std::expected<BoundWriteNode, BindError> bind_write_node(BindState& state, const ast::NodePattern& node);

// The edge rule for the edge of `patterns[i]`: a rel table label and the
// variables of the nodes of elements i and i + 1 (swapped for a
// right-to-left edge). The properties are left to `bind_write_values`.
std::expected<BoundWriteRel, BindError> bind_write_edge(BindState& state, std::span<const ast::Pattern> patterns,
                                                        std::size_t i);

// Every key of a property map that CREATE writes must be a column of the
// table (node or rel table, by name): a key that is not would be dropped
// silently. Fails with "Property '{}' not found on table '{}'" (the first
// such key, the table).
std::expected<void, BindError> check_property_keys(BindState& state, const std::string& table,
                                                   const ast::PropertyList& properties);

// The values of a property map, bound over `scope` in the order written.
std::expected<BoundPropertyList, BindError> bind_property_values(BindState& state, ast::PropertyList properties,
                                                                 Scope& scope);

// The scope entries of the write patterns' variables: each node variable
// `scope` does not hold as a node (its first mention), each edge variable.
std::vector<ScopeEntry> write_pattern_variables(const std::vector<BoundWritePattern>& patterns, const Scope& scope);

// Binds the property values of `patterns` (moved out) into `out`, the
// write patterns bound from them element by element, over `scope`.
std::expected<void, BindError> bind_write_values(BindState& state, std::vector<ast::Pattern>& patterns,
                                                 std::vector<BoundWritePattern>& out, Scope& scope);

}  // namespace tolv::binder
