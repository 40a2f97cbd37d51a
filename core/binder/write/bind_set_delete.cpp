/*
 * Resolves the targets of SET and DELETE through the scope to a table name and id. SET then looks
 * up each column position under the catalog mutex and binds its values last, while DELETE works
 * from the scope alone and never reads the catalog. `column_position` and `bind_set_values` also
 * serve the ON CREATE and ON MATCH items of MERGE.
 */
#include "core/binder/write/bind_set_delete.h"

#include <fmt/format.h>

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/binder/query/bind_expression.h"

namespace tolv::binder {

// Takes no lock, so the caller must hold the catalog mutex. Positions count from 0: in (id, name,
// age), `age` is 2. An unknown table, an entry without columns and a missing column all give the
// same empty result.
std::optional<std::uint64_t> column_position(const Catalog& catalog, std::string_view table,
                                             std::string_view column) {
  const CatalogEntry* entry = catalog.get_entry(table);
  if (entry == nullptr || entry->columns() == nullptr) return std::nullopt;
  const auto& columns = *entry->columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) return i;
  }
  return std::nullopt;
}

std::expected<std::vector<BoundSetItem>, BindError> bind_set_item(BindState& state, std::vector<ast::SetItem> items,
                                                                  Scope& scope) {
  std::vector<BoundSetItem> out;
  out.reserve(items.size());
  for (ast::SetItem& item : items) {
    const auto* access = item.property.as<ast::Expression::PropertyAccess>();
    if (access == nullptr) {
      return std::unexpected(BindError::message("SET requires property access expression (e.g., n.age)"));
    }
    const auto* var = access->object->as<ast::Expression::Variable>();
    if (var == nullptr) return std::unexpected(BindError::message("SET property must be on a variable"));
    const ScopeEntry* entry = find_in_scope(scope, var->name);
    if (entry == nullptr) {
      return std::unexpected(BindError::message(fmt::format("Variable '{}' not in scope for SET", var->name)));
    }
    // Copied before `item.property`, which `access` points into, is moved into the result.
    std::string key = access->key;
    // The reached table is used only when the variable has no table of its own. For an unlabelled
    // `n` reached in table T with id 5, the item gets T and 5; a labelled variable keeps its own
    // pair.
    const bool reached = !entry->table_name && entry->reached_table_name;
    out.push_back(BoundSetItem{std::move(key), reached ? *entry->reached_table_name : entry->table_name.value_or(""),
                               std::move(item.property), nullptr, 0,
                               reached ? entry->reached_table_id : entry->table_id, entry->is_node()});
  }
  // Resolve the keys of variables with a table to their column positions.
  bool any_table = false;
  for (const BoundSetItem& b : out) any_table = any_table || !b.table_name.empty();
  if (any_table) {
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    for (BoundSetItem& b : out) {
      // An item without a table keeps the initial `column_idx` of 0, so that index means a
      // resolved column only when `table_name` is not empty.
      if (b.table_name.empty()) continue;
      const auto position = column_position(shared.catalog, b.table_name, b.column_name);
      if (!position) {
        return std::unexpected(BindError::message(
            fmt::format("Property '{}' not found on table '{}'", b.column_name, b.table_name)));
      }
      b.column_idx = *position;
    }
  }
  // The values last (every target is checked first), outside the catalog
  // mutex: binding a value looks its properties up under it.
  if (auto bound = bind_set_values(state, items, out, scope); !bound) return std::unexpected(std::move(bound.error()));
  return out;
}

// Pairs the lists by index, so `out` must hold one entry per item in the same order. Each value is
// moved out of `items`, which makes this a one-time step per list. On failure the entries before
// the bad one are already filled, and the callers give up the whole result.
std::expected<void, BindError> bind_set_values(BindState& state, std::vector<ast::SetItem>& items,
                                               std::vector<BoundSetItem>& out, Scope& scope) {
  for (std::size_t i = 0; i < items.size() && i < out.size(); ++i) {
    auto value = bind_expression(state, std::move(items[i].value), scope);
    if (!value) return std::unexpected(std::move(value.error()));
    out[i].value = std::move(value->bound);
  }
  return {};
}

std::expected<BoundDelete, BindError> bind_delete(ast::DeleteClause clause, const Scope& scope) {
  if (clause.expressions.empty()) return std::unexpected(BindError::message("DELETE requires at least one expression"));
  BoundDelete out;
  out.detach = clause.detach;
  out.targets.reserve(clause.expressions.size());
  // Many targets over a large scope: index the first entry of each name
  // instead of searching the scope once per target.
  std::unordered_map<std::string_view, const ScopeEntry*> index;
  // Both limits must be met, as building the index costs a pass over the whole scope: 7 targets
  // over 1000 entries still search one by one.
  const bool indexed = clause.expressions.size() >= 8 && scope.size() >= 256;
  if (indexed) {
    index.reserve(scope.size());
    // `emplace` leaves an existing key alone, so the index keeps the first entry of a repeated
    // name, just as `find_in_scope` would return it. Keys and pointers refer into `scope`, which
    // does not change during this function.
    for (const ScopeEntry& e : scope) index.emplace(e.name, &e);
  }
  for (ast::Expression& expression : clause.expressions) {
    const auto* var = expression.as<ast::Expression::Variable>();
    if (var == nullptr) {
      return std::unexpected(BindError::message(
          fmt::format("DELETE only supports variable references, got: {}", expression.debug_string())));
    }
    const ScopeEntry* entry = nullptr;
    if (indexed) {
      const auto it = index.find(var->name);
      if (it != index.end()) entry = it->second;
    } else {
      entry = find_in_scope(scope, var->name);
    }
    if (entry == nullptr) {
      return std::unexpected(
          BindError::message(fmt::format("Variable '{}' not found in scope for DELETE", var->name)));
    }
    const bool reached = !entry->table_name && entry->reached_table_name;
    // The expression is moved only now, after the last use of `var`, which points into it; `entry`
    // points into the scope and is unaffected.
    out.targets.push_back(BoundDeleteTarget{reached ? *entry->reached_table_name : entry->table_name.value_or(""), "",
                                            std::move(expression), reached ? entry->reached_table_id : entry->table_id,
                                            entry->is_node()});
  }
  return out;
}

}  // namespace tolv::binder
