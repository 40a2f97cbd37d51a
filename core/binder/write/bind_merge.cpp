/*
 * Binds a MERGE in stages: the pattern's tables and keys, the ON CREATE and ON MATCH targets, the
 * variables it introduces, and last every value. A wrong table, key or target is therefore
 * reported before an error inside a value. Each stage needs the one before: SET targets are looked
 * up in the bound patterns, and values are bound over the scope plus the new variables. Pattern
 * rules are shared with CREATE binding, and value binding with CREATE and SET.
 */
#include "core/binder/write/bind_merge.h"

#include <fmt/format.h>

#include <mutex>

#include "core/binder/write/bind_create.h"
#include "core/binder/write/bind_set_delete.h"

namespace tolv::binder {

namespace {


// Unlike `find_in_scope`, this passes over entries of the wanted name that are not nodes: with a
// value `x` followed by a node `x`, it returns the second. The pointer leads into `scope` and
// holds only while that list is unchanged.
const ScopeEntry* find_node_in_scope(const Scope& scope, const std::string& name) {
  for (const ScopeEntry& e : scope) {
    if (e.name == name && e.is_node()) return &e;
  }
  return nullptr;
}

// An unlabelled MERGE node: resolved through its node variable in scope.
std::expected<BoundWriteNode, BindError> node_from_scope(BindState& state, const ast::NodePattern& node,
                                                         const Scope& scope) {
  // With neither a label nor a variable there is nothing to take a table from.
  if (!node.variable) return std::unexpected(BindError::message("MERGE node requires a label or a variable"));
  const ScopeEntry* entry = find_node_in_scope(scope, *node.variable);
  if (entry == nullptr) {
    return std::unexpected(
        BindError::message(fmt::format("MERGE references unknown variable '{}' (no label to resolve table)", *node.variable)));
  }
  const std::string table = entry->table_name.value_or("");
  SharedCatalog& shared = state.shared();
  std::lock_guard lock(shared.mutex);
  const CatalogEntry* found = visible_entry(state, table);
  if (found == nullptr) return std::unexpected(BindError::message(fmt::format("Table '{}' not found", table)));
  if (found->kind() != CatalogEntryKind::NodeTable) {
    return std::unexpected(BindError::message(fmt::format("'{}' is not a node table", table)));
  }
  // The catalog lookup only confirms that the name stands for a node table; the id passed on is
  // the one stored in the scope entry.
  return BoundWriteNode{table, {}, node.variable, entry->table_id};
}

// The table a SET target variable belongs to, when one is known.
struct TargetTable {
  std::string name;
  std::uint64_t id = 0;
  bool is_node = false;
};

// The MERGE's own pattern goes before the scope, so a name found in both takes the pattern's
// table. An element without a variable never matches, because an empty optional differs from every
// string. A scope entry without a table gives no result, which sends the caller to its search over
// all tables.
std::optional<TargetTable> table_of_variable(const std::string& var, const std::vector<BoundWritePattern>& patterns,
                                             const Scope& scope) {
  for (const BoundWritePattern& p : patterns) {
    if (p.node && p.node->variable == var) return TargetTable{p.node->table_name, p.node->table_id, true};
    if (p.edge && p.edge->edge_var == var) return TargetTable{p.edge->rel_table_name, p.edge->rel_table_id, false};
  }
  const ScopeEntry* entry = find_in_scope(scope, var);
  if (entry != nullptr && entry->table_name) return TargetTable{*entry->table_name, entry->table_id, entry->is_node()};
  return std::nullopt;
}

// The caller holds the catalog mutex.
std::expected<std::vector<BoundSetItem>, BindError> bind_merge_set_items(const Catalog& catalog,
                                                                         std::vector<ast::SetItem>& items,
                                                                         const std::vector<BoundWritePattern>& patterns,
                                                                         const Scope& scope) {
  std::vector<BoundSetItem> out;
  out.reserve(items.size());
  for (ast::SetItem& item : items) {
    const auto* access = item.property.as<ast::Expression::PropertyAccess>();
    if (access == nullptr) {
      return std::unexpected(
          BindError::message(fmt::format("Expected property assignment in SET, got: {}", item.property.debug_string())));
    }
    const auto* var = access->object->as<ast::Expression::Variable>();
    if (var == nullptr) {
      return std::unexpected(BindError::message(fmt::format("Unsupported SET target: {}", access->object->debug_string())));
    }
    // Copied because `access` points into `item.property`, which is moved into the result below.
    const std::string key = access->key;
    std::optional<TargetTable> target = table_of_variable(var->name, patterns, scope);
    std::uint64_t column_idx = 0;
    if (target) {
      // Once the table is known the key must be one of its columns; a miss fails here and does not
      // fall back to the search over other tables.
      const auto position = column_position(catalog, target->name, key);
      if (!position) {
        return std::unexpected(BindError::message(fmt::format("Property '{}' not found on table '{}'", key, target->name)));
      }
      column_idx = *position;
    } else {
      // No table known for the variable: the first table (ascending id)
      // with such a column.
      for (const auto& [id, entry] : catalog.entries()) {
        const auto* columns = entry.columns();
        if (columns == nullptr) continue;
        // Say the key is `age`, table 1 lacks it, table 4 has the columns (name, age) and table 7
        // has (age): the search stops at table 4 with `column_idx` 1. The inner break leaves the
        // column loop, and the test of `target` after it leaves the table loop.
        for (std::size_t i = 0; i < columns->size(); ++i) {
          if ((*columns)[i].name != key) continue;
          target = TargetTable{entry.name(), id, entry.kind() == CatalogEntryKind::NodeTable};
          column_idx = i;
          break;
        }
        if (target) break;
      }
      if (!target) return std::unexpected(BindError::message(fmt::format("Property '{}' not found in any table", key)));
    }
    // The null value is a placeholder that `bind_set_values` fills in later by position, so each
    // input item must give exactly one output item, in the same order.
    out.push_back(BoundSetItem{key, std::move(target->name), std::move(item.property), nullptr, column_idx, target->id,
                               target->is_node});
  }
  return out;
}

// The pattern's nodes and edges, their tables and keys checked; their
// values are bound later.
std::expected<std::vector<BoundWritePattern>, BindError> bind_merge_patterns(BindState& state,
                                                                             const ast::MergeStatement& merge,
                                                                             const Scope& scope) {
  std::vector<BoundWritePattern> patterns;
  patterns.reserve(merge.patterns.size());
  for (std::size_t i = 0; i < merge.patterns.size(); ++i) {
    BoundWritePattern element;
    if (const auto& node = merge.patterns[i].node) {
      // `scope` is the caller's and does not grow during this loop, so an unlabelled node cannot
      // take its table from an earlier element: with an empty scope, the second `a` in
      // `(a:T)-[:R]->(a)` is an unknown variable.
      auto bound = node->labels.empty() ? node_from_scope(state, *node, scope) : bind_write_node(state, *node);
      if (!bound) return std::unexpected(std::move(bound.error()));
      // A key the table lacks would be dropped from the new row unseen.
      if (auto keys = check_property_keys(state, bound->table_name, node->properties); !keys) {
        return std::unexpected(std::move(keys.error()));
      }
      element.node = std::move(*bound);
    }
    if (merge.patterns[i].edge) {
      auto edge = bind_write_edge(state, merge.patterns, i);
      if (!edge) return std::unexpected(std::move(edge.error()));
      if (auto keys = check_property_keys(state, edge->rel_table_name, merge.patterns[i].edge->properties); !keys) {
        return std::unexpected(std::move(keys.error()));
      }
      element.edge = std::move(*edge);
    }
    patterns.push_back(std::move(element));
  }
  return patterns;
}

}  // namespace

std::expected<BoundMergeResult, BindError> bind_merge(BindState& state, ast::MergeStatement merge,
                                                      const Scope& scope) {
  BoundMergeResult out;
  auto bound_patterns = bind_merge_patterns(state, merge, scope);
  if (!bound_patterns) return std::unexpected(std::move(bound_patterns.error()));
  // `patterns` is a reference into the result, and `first` below points to one of its elements.
  // The vector must not grow or be reassigned after that; filling in properties in place is fine.
  auto& patterns = out.merge.patterns;
  patterns = std::move(*bound_patterns);
  const BoundWritePattern* first = nullptr;
  for (const BoundWritePattern& p : patterns) {
    if (p.node) {
      first = &p;
      break;
    }
  }
  if (first == nullptr) return std::unexpected(BindError::message("MERGE requires at least one node pattern"));
  // The MERGE as a whole takes the table of its first node, whatever tables later nodes have.
  out.merge.table_name = first->node->table_name;
  out.merge.table_id = first->node->table_id;

  {
    // This block exists to end the lock before any value is bound. Both item lists are resolved
    // under one lock, so they see the same state of the catalog.
    SharedCatalog& shared = state.shared();
    std::lock_guard lock(shared.mutex);
    auto on_create = bind_merge_set_items(shared.catalog, merge.on_create, patterns, scope);
    if (!on_create) return std::unexpected(std::move(on_create.error()));
    auto on_match = bind_merge_set_items(shared.catalog, merge.on_match, patterns, scope);
    if (!on_match) return std::unexpected(std::move(on_match.error()));
    out.merge.on_create = std::move(*on_create);
    out.merge.on_match = std::move(*on_match);
  }

  for (const BoundWritePattern& p : patterns) {
    // Only the caller's scope is checked, not the entries gathered so far: `(a:T)-[:R]->(a:T)`
    // adds `a` twice when the scope lacks it. Both carry the table of their own element, and a
    // lookup takes the first.
    if (p.node && p.node->variable && find_node_in_scope(scope, *p.node->variable) == nullptr) {
      ScopeEntry e;
      e.name = *p.node->variable;
      e.table_name = p.node->table_name;
      e.table_id = p.node->table_id;
      e.kind = VariableKind::Node;
      out.new_variables.push_back(std::move(e));
    }
    if (p.edge && p.edge->edge_var) {
      ScopeEntry e;
      e.name = *p.edge->edge_var;
      e.table_name = p.edge->rel_table_name;
      e.table_id = p.edge->rel_table_id;
      e.kind = VariableKind::Rel;
      out.new_variables.push_back(std::move(e));
    }
  }

  // The pattern's values and the ON CREATE and ON MATCH values see the
  // merged pattern's variables; bound after every target is checked,
  // outside the catalog mutex.
  Scope seen = scope;
  // Copied rather than moved, since `new_variables` is also returned to the caller. Entries from
  // the scope stay in front and win a lookup by name.
  seen.insert(seen.end(), out.new_variables.begin(), out.new_variables.end());
  if (auto bound = bind_write_values(state, merge.patterns, patterns, seen); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  // Has to follow `bind_write_values`, which fills the node's list through `patterns`; taken
  // earlier, the copy would be empty. The first node keeps its own list as well.
  out.merge.properties = first->node->properties;
  if (!merge.on_create.empty() || !merge.on_match.empty()) {
    // Items and bound items are matched by position, so each list must go with the result made
    // from it. ON CREATE comes first, and an error there ends the binding before ON MATCH is
    // tried.
    if (auto bound = bind_set_values(state, merge.on_create, out.merge.on_create, seen); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
    if (auto bound = bind_set_values(state, merge.on_match, out.merge.on_match, seen); !bound) {
      return std::unexpected(std::move(bound.error()));
    }
  }
  return out;
}

}  // namespace tolv::binder
