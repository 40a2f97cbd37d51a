#include "core/planner/projection_planner.h"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/binder/aggregate_names.h"
#include "core/parser/ast/query_walk.h"
#include "core/planner/early_filters.h"

namespace tolv::planner {

namespace {

// A name that a Variable lookup reads as a column position ("3", "+3").
bool is_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<SortKey> sort_keys_of(const OrderByItems& items) {
  std::vector<SortKey> keys;
  keys.reserve(items.size());
  for (const auto& [item, ascending] : items) keys.emplace_back(item.bound, ascending);
  return keys;
}

binder::BoundExprHandle column_reference(std::string name) {
  return std::make_shared<const binder::BoundExpr>(binder::BoundExpr::ColumnRef{std::move(name)});
}

// Whether an item computes the key: the same expression as written.
bool item_computes(const ProjectionItem& item, const binder::BoundExpr& key) {
  return binder::same_expression(*item.bound, key);
}

// The variable an item references as a whole, else null.
const std::string* item_variable(const ProjectionItem& item) {
  const auto* v = item.bound->as<binder::BoundExpr::ColumnRef>();
  return v != nullptr ? &v->name : nullptr;
}

// The name a projection would output the key under, as
// `projection_column_name` names an item without alias.
std::string key_column_name(const binder::BoundExpr& key) {
  if (const auto* v = key.as<binder::BoundExpr::ColumnRef>()) return v->name;
  if (const auto* p = key.as<binder::BoundExpr::PropertyRef>()) {
    if (const auto* v = key.children[0].as<binder::BoundExpr::ColumnRef>()) return v->name + "." + p->key;
    return p->key;
  }
  return {};
}

std::vector<binder::BoundExprHandle> distinct_keys(const std::vector<ProjectionItem>& items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(projection_column_name(item));
  std::vector<binder::BoundExprHandle> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool usable = !names[i].empty() && !is_number(names[i]) && std::count(names.begin(), names.end(), names[i]) == 1;
    keys.push_back(std::make_shared<const binder::BoundExpr>(
        binder::BoundExpr::ColumnRef{usable ? names[i] : fmt::format("{}", i)}));
  }
  return keys;
}

// Keys of a sort that runs before the projection: a key naming an item's
// alias (RETURN p.name AS name ORDER BY name, p.id) reads the item's
// expression, which the rows before the projection compute alike; an item
// whose value could differ when computed twice, or that aggregates, stays.
std::vector<SortKey> sort_keys_before_projection(std::vector<SortKey> keys, const std::vector<ProjectionItem>& items) {
  for (SortKey& key : keys) {
    const auto* v = key.first->as<binder::BoundExpr::ColumnRef>();
    if (v == nullptr) continue;
    const auto item =
        std::ranges::find_if(items, [v](const ProjectionItem& i) { return i.alias && *i.alias == v->name; });
    if (item == items.end() || !can_run_early(*item->bound) || binder::contains_aggregate(*item->bound)) {
      continue;
    }
    key.first = item->bound;
  }
  return keys;
}

}  // namespace

std::string projection_column_name(const ProjectionItem& item) {
  if (item.alias) return *item.alias;
  if (item.column_name) return *item.column_name;
  const binder::BoundExpr& e = *item.bound;
  if (const auto* v = e.as<binder::BoundExpr::ColumnRef>()) return v->name;
  if (const auto* p = e.as<binder::BoundExpr::PropertyRef>()) {
    if (const auto* v = e.children.front().as<binder::BoundExpr::ColumnRef>()) {
      std::string dotted;
      dotted.reserve(v->name.size() + 1 + p->key.size());
      dotted.append(v->name).append(1, '.').append(p->key);
      return dotted;
    }
    return p->key;
  }
  return {};
}

bool sort_key_covered(const binder::BoundExpr& key, const std::vector<ProjectionItem>& items, bool renames_variables) {
  const auto some_item_equals = [&items](const binder::BoundExpr& e) {
    return std::any_of(items.begin(), items.end(), [&e](const ProjectionItem& i) { return item_computes(i, e); });
  };
  // The item that outputs the whole variable `name` under that name.
  const auto outputs_variable = [&items, renames_variables](const std::string& name) {
    return std::any_of(items.begin(), items.end(), [&](const ProjectionItem& i) {
      const std::string* v = item_variable(i);
      if (!renames_variables) return v != nullptr && *v == name;
      return v != nullptr && (i.alias ? *i.alias == name : *v == name);
    });
  };
  if (const auto* v = key.as<binder::BoundExpr::ColumnRef>()) {
    const bool aliased = std::any_of(items.begin(), items.end(),
                                     [v](const ProjectionItem& i) { return i.alias && *i.alias == v->name; });
    return aliased || outputs_variable(v->name) || (!renames_variables && some_item_equals(key));
  }
  if (const auto* p = key.as<binder::BoundExpr::PropertyRef>()) {
    const auto* object = key.children[0].as<binder::BoundExpr::ColumnRef>();
    if (object != nullptr) {
      const std::string dotted = fmt::format("{}.{}", object->name, p->key);
      if (std::any_of(items.begin(), items.end(),
                      [&dotted](const ProjectionItem& i) { return i.alias && *i.alias == dotted; })) {
        return true;
      }
    }
    if (some_item_equals(key)) return true;
    return object != nullptr && outputs_variable(object->name);
  }
  return some_item_equals(key);
}

namespace {

// Whether `key` reads a name only the projection gives (an item's alias
// over anything but that same variable: WITH x % 3 AS y ORDER BY y * -1)
// and no name the projection does not output: such a key is computed over
// the projection's rows, where the alias exists.
bool reads_projected_names(const Expression& key, const std::vector<ProjectionItem>& items) {
  std::set<std::string> names;
  ast::collect_variable_names(key, names);
  bool alias_read = false;
  for (const std::string& name : names) {
    bool output = false;
    for (const ProjectionItem& item : items) {
      if (projection_column_name(item) != name) continue;
      output = true;
      const std::string* v = item_variable(item);
      if (item.alias && (v == nullptr || *v != name)) alias_read = true;
    }
    if (!output) return false;
  }
  return alias_read;
}

}  // namespace

std::vector<SortKey> sort_keys_after_projection(std::vector<SortKey> keys, const std::vector<ProjectionItem>& items) {
  for (SortKey& key : keys) {
    const std::string own = key_column_name(*key.first);
    // Held apart from the key, which may be replaced below.
    const binder::BoundExprHandle tree = key.first;
    const auto named = std::count_if(items.begin(), items.end(), [&own](const ProjectionItem& i) {
      return !own.empty() && projection_column_name(i) == own;
    });
    // A name several items share (two fields `s.st.a`, `t.st.a` are both
    // "a") reads the first of them: a key equal to one of those items is
    // found by its position instead.
    const bool shared = named > 1 && std::any_of(items.begin(), items.end(), [&tree](const ProjectionItem& i) {
      return item_computes(i, *tree);
    });
    const bool by_name = named > 0 && !shared;
    if (by_name) continue;
    if (key.first->is<binder::BoundExpr::ColumnRef>()) {
      // A variable the projection renames (RETURN x AS y ORDER BY x) is read
      // under its new name; a node or relationship keeps its own columns.
      for (const ProjectionItem& item : items) {
        if (!item_computes(item, *tree)) continue;
        const std::string name = projection_column_name(item);
        const bool entity = item.resolved_type == LogicalType::Node || item.resolved_type == LogicalType::Rel ||
                            item.resolved_type == LogicalType::RecursiveRel;
        const bool unique = std::count_if(items.begin(), items.end(), [&name](const ProjectionItem& i) {
                              return projection_column_name(i) == name;
                            }) == 1;
        if (!entity && !name.empty() && !is_number(name) && unique) key.first = column_reference(name);
        break;
      }
      continue;
    }
    // Whether every item before the one at hand gives exactly one column
    // (a bare variable may spread over its "v.*" columns).
    bool one_column_each = true;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ProjectionItem& item = items[i];
      std::string name = projection_column_name(item);
      if (item_computes(item, *tree)) {
        // A computed item (RETURN x * y ORDER BY x * y) is read by its
        // name, or by its position when it has none or its name would read
        // as a position (RETURN 7 ORDER BY 7).
        if (!name.empty() && !is_number(name) && !shared) {
          key.first = column_reference(std::move(name));
        } else if (one_column_each) {
          key.first = column_reference(fmt::format("{}", i));
        }
        break;
      }
      one_column_each = one_column_each && item_variable(item) == nullptr;
    }
  }
  return keys;
}

void plan_projection(LogicalPlan& plan, ProjectionSpec spec) {
  bool order_used = false;
  if (!spec.projection) {
    if (spec.order_by) plan.push_back(LogicalOrderBy{sort_keys_of(*spec.order_by), {}, 0});
    order_used = true;
  } else {
    std::vector<binder::BoundExprHandle> group_keys;
    if (spec.distinct) group_keys = distinct_keys(spec.projection->expressions);
    if (!spec.distinct && spec.order_by) {
      const auto& items = spec.projection->expressions;
      const bool all_covered = std::all_of(spec.order_by->begin(), spec.order_by->end(), [&](const auto& o) {
        return sort_key_covered(*o.first.bound, items, spec.projection->renames_variables) ||
               reads_projected_names(o.first.expression, items);
      });
      if (!all_covered) {
        plan.push_back(LogicalOrderBy{sort_keys_before_projection(sort_keys_of(*spec.order_by), items), {}, 0});
        order_used = true;
      }
    }
    // A sort after the projection reads its items: kept only for that.
    std::vector<ProjectionItem> items;
    if (spec.order_by && !order_used) items = spec.projection->expressions;
    plan.push_back(std::move(*spec.projection));
    if (spec.distinct) plan.push_back(LogicalAggregate{std::move(group_keys), {}, {}, 0});
    if (spec.order_by && !order_used) {
      plan.push_back(LogicalOrderBy{sort_keys_after_projection(sort_keys_of(*spec.order_by), items), {}, 0});
      order_used = true;
    }
  }
  if (spec.limit || spec.skip) {
    plan.push_back(LogicalLimit{spec.limit.value_or(std::numeric_limits<std::uint64_t>::max()), spec.skip.value_or(0),
                                {}, 0});
  }
}

}  // namespace tolv::planner
