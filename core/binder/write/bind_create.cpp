/*
 * Turns parsed CREATE patterns into write patterns in two passes. The first resolves each
 * element's table and checks its property keys against the catalog; the second binds the property
 * values, once the variables of the whole pattern list are known. The catalog mutex is taken for
 * each lookup and released again, so it is not held here while values are bound. MERGE binding
 * reuses the node, edge, key and value helpers.
 */
#include "core/binder/write/bind_create.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/binder/query/bind_expression.h"

namespace tolv::binder {

namespace {

// The id of the entry `label` names when it is of kind `wanted`.
std::expected<std::uint64_t, BindError> table_of_kind(BindState& state, const std::string& label,
                                                      CatalogEntryKind wanted, std::string_view not_found,
                                                      std::string_view wrong_kind) {
  // The lock covers both the lookup and the reads through `entry`; only the id leaves the
  // function, so no pointer into the catalog outlives the lock. The two message templates are
  // formatted at run time, unchecked by the compiler, and each must be valid with the label as its
  // single argument.
  SharedCatalog& shared = state.shared();
  std::lock_guard lock(shared.mutex);
  const CatalogEntry* entry = visible_entry(state, label);
  if (entry == nullptr) return std::unexpected(BindError::message(fmt::format(fmt::runtime(not_found), label)));
  if (entry->kind() != wanted) {
    return std::unexpected(BindError::message(fmt::format(fmt::runtime(wrong_kind), label)));
  }
  return entry->id();
}

}  // namespace

std::expected<void, BindError> check_property_keys(BindState& state, const std::string& table,
                                                   const ast::PropertyList& properties) {
  // An element without properties returns before the mutex is touched.
  if (properties.empty()) return {};
  SharedCatalog& shared = state.shared();
  std::lock_guard lock(shared.mutex);
  for (const auto& [key, value] : properties) {
    if (!shared.catalog.column_type(table, key)) {
      return std::unexpected(BindError::message(fmt::format("Property '{}' not found on table '{}'", key, table)));
    }
  }
  return {};
}

// The property list of the result starts empty and is filled by `bind_write_values`. The variable
// may be unset here; only an edge that uses the node as an endpoint insists on one.
std::expected<BoundWriteNode, BindError> bind_write_node(BindState& state, const ast::NodePattern& node) {
  if (node.labels.empty()) return std::unexpected(BindError::message("CREATE/MERGE requires a label (table name)"));
  const std::string& label = node.labels.front();
  auto id = table_of_kind(state, label, CatalogEntryKind::NodeTable, "Table '{}' not found",
                          "'{}' is not a node table");
  if (!id) return std::unexpected(std::move(id.error()));
  return BoundWriteNode{label, {}, node.variable, *id};
}

std::expected<BoundWriteRel, BindError> bind_write_edge(BindState& state, std::span<const ast::Pattern> patterns,
                                                        std::size_t i) {
  // The caller must have checked that `patterns[i]` holds an edge, since it is dereferenced
  // without a test.
  const ast::EdgePattern& edge = *patterns[i].edge;
  if (edge.labels.empty()) return std::unexpected(BindError::message("Edge requires a label (rel table name)"));
  // A write makes one relationship per step: bounds would be dropped and a
  // walk of `*2..3` written as a single relationship.
  if (edge.lower_bound || edge.upper_bound) {
    return std::unexpected(BindError::message("CREATE/MERGE cannot write a variable-length relationship"));
  }
  const std::string& label = edge.labels.front();
  auto id = table_of_kind(state, label, CatalogEntryKind::RelTable, "Rel table '{}' not found",
                          "'{}' is not a rel table");
  if (!id) return std::unexpected(std::move(id.error()));
  auto named = [](const ast::Pattern& p) { return p.node && p.node->variable; };
  // The size test has to come before the read of `patterns[i + 1]`: for an edge in the last
  // element it stops the condition there, and the missing right-hand node is reported as an error
  // instead of being read out of range.
  if (!named(patterns[i]) || i + 1 >= patterns.size() || !named(patterns[i + 1])) {
    return std::unexpected(BindError::message("Edge endpoints must be named node variables"));
  }
  std::string from = *patterns[i].node->variable;
  std::string to = *patterns[i + 1].node->variable;
  // For `(a)<-[:R]-(b)` the names are read as from = a, to = b and swapped to from = b, to = a. An
  // undirected edge keeps the written order and sets the last field of the result instead.
  if (edge.direction == ast::Direction::RightToLeft) std::swap(from, to);
  return BoundWriteRel{label, std::move(from), std::move(to), {}, edge.variable, *id,
                       edge.direction == ast::Direction::Both};
}

std::expected<BoundPropertyList, BindError> bind_property_values(BindState& state, ast::PropertyList properties,
                                                                 Scope& scope) {
  BoundPropertyList out;
  out.reserve(properties.size());
  // Keys and values are moved out of the by-value list, and the first value that fails to bind
  // ends the loop, so the values after it are not looked at.
  for (auto& [key, value] : properties) {
    auto bound = bind_expression(state, std::move(value), scope);
    if (!bound) return std::unexpected(std::move(bound.error()));
    out.push_back(BoundProperty{std::move(key), std::move(bound->bound)});
  }
  return out;
}

// A node variable is checked against both `scope` and the entries gathered so far, so
// `(a:T)-[:R]->(b:T), (a:T)` yields `a` once. Only node entries count as known: a value of the
// same name does not stop the node from being added. Edge variables are added without such a
// check.
std::vector<ScopeEntry> write_pattern_variables(const std::vector<BoundWritePattern>& patterns, const Scope& scope) {
  std::vector<ScopeEntry> out;
  for (const BoundWritePattern& p : patterns) {
    if (p.node && p.node->variable) {
      const auto known = [&](const ScopeEntry& e) { return e.name == *p.node->variable && e.is_node(); };
      if (std::none_of(scope.begin(), scope.end(), known) && std::none_of(out.begin(), out.end(), known)) {
        ScopeEntry e;
        e.name = *p.node->variable;
        e.table_name = p.node->table_name;
        e.table_id = p.node->table_id;
        e.kind = VariableKind::Node;
        out.push_back(std::move(e));
      }
    }
    if (p.edge && p.edge->edge_var) {
      ScopeEntry e;
      e.name = *p.edge->edge_var;
      e.table_name = p.edge->rel_table_name;
      e.table_id = p.edge->rel_table_id;
      e.kind = VariableKind::Rel;
      out.push_back(std::move(e));
    }
  }
  return out;
}

std::expected<void, BindError> bind_write_values(BindState& state, std::vector<ast::Pattern>& patterns,
                                                 std::vector<BoundWritePattern>& out, Scope& scope) {
  // Elements are paired by index, so `out` must have been built from `patterns` in the same order.
  // The property lists are moved out of `patterns`, so key checks that read them have to run
  // before this call.
  for (std::size_t i = 0; i < patterns.size() && i < out.size(); ++i) {
    if (patterns[i].node && out[i].node) {
      auto values = bind_property_values(state, std::move(patterns[i].node->properties), scope);
      if (!values) return std::unexpected(std::move(values.error()));
      out[i].node->properties = std::move(*values);
    }
    if (patterns[i].edge && out[i].edge) {
      auto values = bind_property_values(state, std::move(patterns[i].edge->properties), scope);
      if (!values) return std::unexpected(std::move(values.error()));
      out[i].edge->properties = std::move(*values);
    }
  }
  return {};
}

std::expected<std::vector<BoundWritePattern>, BindError> bind_create_dml(BindState& state,
                                                                         std::vector<ast::Pattern> patterns,
                                                                         const Scope& scope) {
  std::vector<BoundWritePattern> out;
  out.reserve(patterns.size());
  bool any_node = false;
  // `patterns` stays intact throughout this loop: the edge of element i reads the node of element
  // i + 1, and the key checks read the property maps that the value pass later moves away.
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    BoundWritePattern element;
    if (patterns[i].node) {
      auto node = bind_write_node(state, *patterns[i].node);
      if (!node) return std::unexpected(std::move(node.error()));
      if (auto keys = check_property_keys(state, node->table_name, patterns[i].node->properties); !keys) {
        return std::unexpected(std::move(keys.error()));
      }
      element.node = std::move(*node);
      any_node = true;
    }
    if (patterns[i].edge) {
      auto edge = bind_write_edge(state, patterns, i);
      if (!edge) return std::unexpected(std::move(edge.error()));
      if (auto keys = check_property_keys(state, edge->rel_table_name, patterns[i].edge->properties); !keys) {
        return std::unexpected(std::move(keys.error()));
      }
      element.edge = std::move(*edge);
    }
    out.push_back(std::move(element));
  }
  // Also reached with an empty pattern list, or when elements hold edges only.
  if (!any_node) return std::unexpected(BindError::message("CREATE DML requires a node pattern"));
  // The values see the scope and every variable of the patterns, once
  // every table and key is known.
  Scope seen = scope;
  // The new variables go behind the caller's entries, so an existing entry of the same name is
  // still found first. All of them are added before any value is bound: in `CREATE (a:T {x: b.y}),
  // (b:T)`, `b` is already in `seen` when the value of `x` is bound. `scope` itself is left
  // unchanged.
  for (ScopeEntry& e : write_pattern_variables(out, scope)) seen.push_back(std::move(e));
  if (auto bound = bind_write_values(state, patterns, out, seen); !bound) return std::unexpected(std::move(bound.error()));
  return out;
}

}  // namespace tolv::binder
