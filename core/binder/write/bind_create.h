// CREATE binding: the patterns of a CREATE statement (and of a CREATE inside
// FOREACH) resolved to write patterns. No scope is consulted: every node
// names its table, every edge its rel table and two named endpoints.
// Property maps are carried as written, once every key is known to be a
// column of its table.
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
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

std::expected<std::vector<BoundWritePattern>, BindError> bind_create_dml(BindState& state,
                                                                         std::vector<ast::Pattern> patterns);

// The node rule: the first label must name a node table.
std::expected<BoundWriteNode, BindError> bind_write_node(BindState& state, const ast::NodePattern& node);

// The edge rule for the edge of `patterns[i]`: a rel table label and the
// variables of the nodes of elements i and i + 1 (swapped for a
// right-to-left edge).
std::expected<BoundWriteRel, BindError> bind_write_edge(BindState& state, std::span<const ast::Pattern> patterns,
                                                        std::size_t i);

// Every key of a property map that CREATE writes must be a column of the
// table (node or rel table, by name): a key that is not would be dropped
// silently. Fails with "Property '{}' not found on table '{}'" (the first
// such key, the table).
std::expected<void, BindError> check_property_keys(BindState& state, const std::string& table,
                                                   const ast::PropertyList& properties);

}  // namespace tolv::binder
