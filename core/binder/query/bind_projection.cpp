#include "core/binder/query/bind_projection.h"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/binder/aggregate_names.h"
#include "core/binder/query/bind_expression.h"
#include "core/parser/ast/query_walk.h"

namespace tolv::binder {

namespace {

void expand_star(const Scope& scope, ProjectionKind kind, BoundProjectionResult& out) {
  for (const ScopeEntry& entry : scope) {
    BoundExpression item{ast::Expression(ast::Expression::Variable{entry.name}), entry.reference_type(), false,
                         std::nullopt, std::nullopt, bound_reference(entry)};
    if (kind == ProjectionKind::Return && is_hidden_name(entry.name)) {
      item.alias = std::string(hidden_display_name(entry));
    }
    out.projection.items.push_back(std::move(item));
    if (kind == ProjectionKind::With) out.scope_after.push_back(entry);
  }
}

// The scope entry a WITH item leaves, if any.
void add_with_entry(const BoundExpression& item, const Scope& scope, Scope& after) {
  if (const auto* var = item.expression.as<ast::Expression::Variable>()) {
    if (const ScopeEntry* entry = find_in_scope(scope, var->name)) {
      ScopeEntry copy = *entry;
      copy.name = item.alias ? *item.alias : var->name;
      after.push_back(std::move(copy));
      return;
    }
  }
  if (item.alias) after.push_back(ScopeEntry::value(*item.alias, item.resolved_type));
}

// The variable a whole node or relationship item renames to `alias` (an
// alias that is not itself in scope), or nullptr.
const std::string* renamed_element(const std::vector<BoundExpression>& items, const Scope& scope,
                                   const std::string& alias) {
  if (find_in_scope(scope, alias) != nullptr) return nullptr;
  for (const BoundExpression& item : items) {
    const auto* var = item.expression.as<ast::Expression::Variable>();
    if (var == nullptr || !item.alias || *item.alias != alias) continue;
    const ScopeEntry* entry = find_in_scope(scope, var->name);
    if (entry != nullptr && entry->kind != VariableKind::Value) return &var->name;
    return nullptr;
  }
  return nullptr;
}

// The column name of an item without alias: none for a variable or a
// property (they name their columns themselves), else the text as written,
// with an aggregate's function name upper-cased as its column is named
// ("count(*)" gives "COUNT(*)", "sum(a.age + 1)" "SUM(a.age + 1)").
std::optional<std::string> written_column_name(const ast::Expression& expression, std::string text) {
  using E = ast::Expression;
  if (text.empty() || expression.is<E::Variable>() || expression.is<E::PropertyAccess>()) return std::nullopt;
  if (const auto* f = expression.as<E::FunctionCall>()) {
    if (is_aggregate_name(f->name) && text.starts_with(f->name)) {
      for (std::size_t i = 0; i < f->name.size(); ++i) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
      }
    }
  }
  return text;
}

// A WITH's ORDER BY key is computed either before the projection (over the
// variables in scope) or after it (over what the WITH hands on). A key that
// reads a name only the WITH gives and a variable the WITH does not hand on
// can be computed in neither place: refused here, never at run time.
std::expected<void, BindError> check_with_order_key(const ast::Expression& key, const Scope& scope,
                                                    const std::vector<BoundExpression>& items) {
  std::set<std::string> names;
  ast::collect_variable_names(key, names);
  const auto handed_on = [&items](const std::string& name) {
    return std::any_of(items.begin(), items.end(), [&name](const BoundExpression& item) {
      if (item.alias) return *item.alias == name;
      const auto* v = item.expression.as<ast::Expression::Variable>();
      return v != nullptr && v->name == name;
    });
  };
  const std::string* given = nullptr;
  const std::string* left = nullptr;
  for (const std::string& name : names) {
    const bool in_scope = find_in_scope(scope, name) != nullptr;
    if (!in_scope && handed_on(name)) given = &name;
    if (in_scope && !handed_on(name)) left = &name;
  }
  if (given == nullptr || left == nullptr) return {};
  return std::unexpected(BindError::message(
      fmt::format("ORDER BY after WITH cannot read both '{}', which the WITH gives, and '{}', which it does not hand on",
                  *given, *left)));
}

// After DISTINCT or an aggregation one row stands for many input rows, so
// an ORDER BY key can only read what is the same for all of them: an item
// (as written, or through its alias), a property of a whole node or
// relationship item, an aggregate. A variable of the input that no item
// returns has no one value per row; `culprit` names the first such one.
// (A lambda's or list predicate's own variable, or an alias, is not in the
// input scope; `own` holds the element variables around `key`.) `items`
// holds the items or pointers to them.
const BoundExpression& item_of(const BoundExpression& item) { return item; }
const BoundExpression& item_of(const BoundExpression* item) { return *item; }

template <typename Items>
bool key_reads_items_only(ast::Expression& key, const Items& items, const Scope& scope, std::string& culprit,
                          std::vector<std::string>& own) {
  using E = ast::Expression;
  for (const auto& item : items) {
    if (item_of(item).expression == key) return true;
  }
  if (const auto* v = key.as<E::Variable>()) {
    if (std::find(own.begin(), own.end(), v->name) != own.end()) return true;
    if (find_in_scope(scope, v->name) == nullptr) return true;
    culprit = v->name;
    return false;
  }
  if (const auto* f = key.as<E::FunctionCall>(); f != nullptr && is_aggregate_name(f->name)) return true;
  if (key.is<E::ExistsSubquery>()) return true;
  // The element variable stands for the elements inside its body only.
  const auto within = [&](const std::string& name, E& body) {
    own.push_back(name);
    const bool covered = key_reads_items_only(body, items, scope, culprit, own);
    own.pop_back();
    return covered;
  };
  if (auto* lambda = key.as<E::Lambda>()) return within(lambda->var_name, *lambda->body);
  if (auto* predicate = key.as<E::ListPredicate>()) {
    return key_reads_items_only(*predicate->list, items, scope, culprit, own) &&
           within(predicate->var_name, *predicate->predicate);
  }
  bool covered = true;
  ast::for_each_child(key, [&](E& child) {
    if (covered) covered = key_reads_items_only(child, items, scope, culprit, own);
  });
  return covered;
}

template <typename Items>
bool key_reads_items_only(ast::Expression& key, const Items& items, const Scope& scope, std::string& culprit) {
  std::vector<std::string> own;
  return key_reads_items_only(key, items, scope, culprit, own);
}

// The clause's items bound in order, a star expanded to the scope's
// variables; a WITH's outputs go into `out.scope_after`.
std::expected<void, BindError> bind_items(BindState& state, ast::ReturnClause& clause, Scope& scope,
                                          ProjectionKind kind, BoundProjectionResult& out) {
  out.projection.items.reserve(clause.expressions.size());
  for (ast::ReturnItem& item : clause.expressions) {
    if (item.expression.is<ast::Expression::Star>()) {
      if (scope.empty()) {
        return std::unexpected(
            BindError::message("RETURN or WITH * is not allowed when there are no variables in scope."));
      }
      expand_star(scope, kind, out);
      continue;
    }
    std::optional<std::string> column_name;
    if (!item.alias) column_name = written_column_name(item.expression, std::move(item.text));
    auto bound = bind_expression(state, std::move(item.expression), scope);
    if (!bound) return std::unexpected(std::move(bound.error()));
    bound->alias = std::move(item.alias);
    bound->column_name = std::move(column_name);
    if (kind == ProjectionKind::With) add_with_entry(*bound, scope, out.scope_after);
    out.projection.items.push_back(std::move(*bound));
  }
  if (kind == ProjectionKind::With) {
    // Two outputs of one name: reads of the name would find one of them and
    // the other's values would be lost without a word.
    std::set<std::string_view> names;
    for (const ScopeEntry& entry : out.scope_after) {
      if (is_hidden_name(entry.name)) continue;
      if (!names.insert(entry.name).second) {
        return std::unexpected(BindError::message(fmt::format("Variable '{}' already defined", entry.name)));
      }
    }
  }
  return {};
}

// An item that calls an aggregate reads the rest of its expression once
// per merged row: only what the items without aggregates return (the
// grouping keys), properties of such a node or relationship, aggregates
// and constants have one value there.
std::expected<void, BindError> check_aggregate_items(std::vector<BoundExpression>& items, const Scope& scope,
                                                     ProjectionKind kind) {
  // Pointed at, not copied: an item holds its whole syntax tree.
  std::vector<const BoundExpression*> grouping_items;
  for (const BoundExpression& item : items) {
    if (!contains_aggregate(item.expression)) grouping_items.push_back(&item);
  }
  if (grouping_items.size() < items.size()) {
    for (BoundExpression& item : items) {
      if (!contains_aggregate(item.expression)) continue;
      if (std::string culprit; !key_reads_items_only(item.expression, grouping_items, scope, culprit)) {
        return std::unexpected(BindError::message(fmt::format(
            "An item that calls an aggregate cannot read '{}' outside the aggregate unless another item of the {} "
            "returns it",
            culprit, kind == ProjectionKind::With ? "WITH" : "RETURN")));
      }
    }
  }
  return {};
}

// The item an ORDER BY key names by its alias, if any.
const BoundExpression* aliased_item(const ast::OrderByItem& key, const std::vector<BoundExpression>& items) {
  if (const auto* var = key.expression.as<ast::Expression::Variable>()) {
    for (const BoundExpression& item : items) {
      if (item.alias && *item.alias == var->name) return &item;
    }
  }
  return nullptr;
}

// The key refers to the item's output: a whole node or relationship item
// keeps its kind under the alias.
BoundExpression aliased_key(ast::OrderByItem& key, const BoundExpression& aliased) {
  ScopeEntry alias = ScopeEntry::value(*aliased.alias, aliased.resolved_type);
  if (aliased.bound) {
    if (const auto* ref = aliased.bound->as<BoundExpr::ColumnRef>()) alias.kind = ref->kind;
  }
  return BoundExpression{std::move(key.expression), aliased.resolved_type, false, std::nullopt, std::nullopt,
                         bound_reference(alias)};
}

// One ORDER BY key not naming an item's alias. A key may name a property
// of a whole node or relationship through the item's alias. A WITH outputs
// the element under the alias, so the key sees the aliases too
// (`order_scope`); a RETURN keeps the element's own columns, so the key
// reads the variable the alias renames.
std::expected<BoundExpression, BindError> bind_order_key(BindState& state, ast::OrderByItem& key, Scope& scope,
                                                         Scope& order_scope, ProjectionKind kind,
                                                         const std::vector<BoundExpression>& items, bool merges_rows) {
  Scope* key_scope = &scope;
  if (kind == ProjectionKind::With) {
    if (auto checked = check_with_order_key(key.expression, scope, items); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    key_scope = &order_scope;
  } else if (auto* access = key.expression.as<ast::Expression::PropertyAccess>()) {
    if (const auto* base = access->object->as<ast::Expression::Variable>()) {
      if (const std::string* renamed = renamed_element(items, scope, base->name)) {
        *access->object = ast::Expression(ast::Expression::Variable{*renamed});
      }
    }
  }
  if (std::string culprit; merges_rows && !key_reads_items_only(key.expression, items, scope, culprit)) {
    return std::unexpected(BindError::message(fmt::format(
        "ORDER BY after DISTINCT or an aggregation cannot read '{}', which the {} does not return; order by its "
        "items",
        culprit, kind == ProjectionKind::With ? "WITH" : "RETURN")));
  }
  return bind_expression(state, std::move(key.expression), *key_scope);
}

std::expected<void, BindError> bind_order_by(BindState& state, std::vector<ast::OrderByItem>& order_by, Scope& scope,
                                             ProjectionKind kind, bool distinct, BoundProjectionResult& out) {
  std::vector<std::pair<BoundExpression, bool>> keys;
  keys.reserve(order_by.size());
  Scope order_scope = scope;
  if (kind == ProjectionKind::With) {
    for (const ScopeEntry& entry : out.scope_after) {
      if (find_in_scope(scope, entry.name) == nullptr) order_scope.push_back(entry);
    }
  }
  const bool merges_rows =
      distinct || std::any_of(out.projection.items.begin(), out.projection.items.end(),
                              [](const BoundExpression& item) { return contains_aggregate(item.expression); });
  for (ast::OrderByItem& key : order_by) {
    if (const BoundExpression* aliased = aliased_item(key, out.projection.items)) {
      keys.emplace_back(aliased_key(key, *aliased), key.ascending);
      continue;
    }
    auto bound = bind_order_key(state, key, scope, order_scope, kind, out.projection.items, merges_rows);
    if (!bound) return std::unexpected(std::move(bound.error()));
    keys.emplace_back(std::move(*bound), key.ascending);
  }
  out.projection.order_by = std::move(keys);
  return {};
}

}  // namespace

std::expected<BoundProjectionResult, BindError> bind_projection(BindState& state, ast::ReturnClause clause,
                                                                Scope& scope, ProjectionKind kind) {
  BoundProjectionResult out;
  if (auto items = bind_items(state, clause, scope, kind, out); !items) return std::unexpected(std::move(items.error()));
  if (auto checked = check_aggregate_items(out.projection.items, scope, kind); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  if (clause.order_by) {
    if (auto keys = bind_order_by(state, *clause.order_by, scope, kind, clause.distinct, out); !keys) {
      return std::unexpected(std::move(keys.error()));
    }
  }
  out.projection.distinct = clause.distinct;
  out.projection.limit = clause.limit;
  out.projection.skip = clause.skip;
  return out;
}

}  // namespace tolv::binder
