// SET and DELETE binding. Assigned values are bound over the scope the
// clause sees (bind_expression), after every target has been checked.
//
// bind_set_item errors: "SET requires property access expression (e.g.,
// n.age)", "SET property must be on a variable", "Variable '{}' not in scope
// for SET", and "Property '{}' not found on table '{}'" when the variable
// has a table without that column (the item must not fall back to another
// column). Without a table, the key is kept by name for the operator.
//
// bind_delete errors: "DELETE requires at least one expression", "DELETE
// only supports variable references, got: {}" (debug text), "Variable '{}'
// not found in scope for DELETE".
#pragma once

#include <expected>
#include <vector>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

// Takes the catalog mutex once for the column look-ups of all items.
std::expected<std::vector<BoundSetItem>, BindError> bind_set_item(BindState& state, std::vector<ast::SetItem> items,
                                                                  Scope& scope);

// Binds `items[i].value` into `out[i].value` (`scope` is restored before
// returning). The caller must not hold the catalog mutex.
std::expected<void, BindError> bind_set_values(BindState& state, std::vector<ast::SetItem>& items,
                                               std::vector<BoundSetItem>& out, Scope& scope);

// Touches no shared state. A variable resolves to its first scope entry.
std::expected<BoundDelete, BindError> bind_delete(ast::DeleteClause clause, const Scope& scope);

// The position of `column` among the columns of the node, rel or foreign
// table `table`, or nullopt (unknown table, other entry kind, no column of
// that exact name). The caller holds the catalog mutex.
std::optional<std::uint64_t> column_position(const Catalog& catalog, std::string_view table,
                                             std::string_view column);

}  // namespace tolv::binder
