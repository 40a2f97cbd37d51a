#include "core/planner/projection_planner.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tolv::planner {

namespace {

bool is_number(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<SortKey> sort_keys_of(const OrderByItems& items) {
  std::vector<SortKey> keys;
  keys.reserve(items.size());
  for (const auto& [item, ascending] : items) keys.emplace_back(item.expression, ascending);
  return keys;
}

std::vector<Expression> distinct_keys(const std::vector<BoundExpression>& items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(projection_column_name(item));
  std::vector<Expression> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool usable = !names[i].empty() && !is_number(names[i]) && std::count(names.begin(), names.end(), names[i]) == 1;
    keys.push_back(Expression::Variable{usable ? names[i] : fmt::format("{}", i)});
  }
  return keys;
}

// After the projection, a sort key written like a computed item (RETURN
// x * y ORDER BY x * y) cannot be evaluated again: its operands are gone.
// It reads the item's output column by position instead; a projection with
// a computed item evaluates every item into exactly one column, so the
// position is the item's index.
std::vector<SortKey> projected_sort_keys(const OrderByItems& order, const std::vector<BoundExpression>& items) {
  std::vector<SortKey> keys = sort_keys_of(order);
  for (SortKey& key : keys) {
    Expression& e = key.first;
    if (e.is<Expression::Variable>() || e.is<Expression::PropertyAccess>()) continue;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].expression == e) {
        e = Expression::Variable{fmt::format("{}", i)};
        break;
      }
    }
  }
  return keys;
}

}  // namespace

std::string projection_column_name(const BoundExpression& item) {
  if (item.alias) return *item.alias;
  if (const auto* v = item.expression.as<Expression::Variable>()) return v->name;
  if (const auto* p = item.expression.as<Expression::PropertyAccess>()) {
    if (const auto* v = p->object->as<Expression::Variable>()) return fmt::format("{}.{}", v->name, p->key);
    return p->key;
  }
  return {};
}

bool sort_key_covered(const Expression& key, const std::vector<BoundExpression>& items) {
  const auto some_item_equals = [&items](const Expression& e) {
    return std::any_of(items.begin(), items.end(), [&e](const BoundExpression& i) { return i.expression == e; });
  };
  if (const auto* v = key.as<Expression::Variable>()) {
    const bool aliased = std::any_of(items.begin(), items.end(),
                                     [v](const BoundExpression& i) { return i.alias && *i.alias == v->name; });
    return aliased || some_item_equals(key);
  }
  if (const auto* p = key.as<Expression::PropertyAccess>()) {
    const auto* object = p->object->as<Expression::Variable>();
    if (object != nullptr) {
      const std::string dotted = fmt::format("{}.{}", object->name, p->key);
      if (std::any_of(items.begin(), items.end(),
                      [&dotted](const BoundExpression& i) { return i.alias && *i.alias == dotted; })) {
        return true;
      }
    }
    if (some_item_equals(key)) return true;
    return object != nullptr && some_item_equals(Expression::Variable{object->name});
  }
  return some_item_equals(key);
}

void plan_projection(LogicalPlan& plan, ProjectionSpec spec) {
  bool order_used = false;
  if (!spec.projection) {
    if (spec.order_by) plan.push_back(LogicalOrderBy{sort_keys_of(*spec.order_by), {}, 0});
    order_used = true;
  } else {
    std::vector<Expression> group_keys;
    if (spec.distinct) group_keys = distinct_keys(spec.projection->expressions);
    if (!spec.distinct && spec.order_by) {
      const auto& items = spec.projection->expressions;
      const bool all_covered = std::all_of(spec.order_by->begin(), spec.order_by->end(), [&items](const auto& o) {
        return sort_key_covered(o.first.expression, items);
      });
      if (!all_covered) {
        plan.push_back(LogicalOrderBy{sort_keys_of(*spec.order_by), {}, 0});
        order_used = true;
      }
    }
    std::vector<SortKey> after;
    if (spec.order_by && !order_used) after = projected_sort_keys(*spec.order_by, spec.projection->expressions);
    plan.push_back(std::move(*spec.projection));
    if (spec.distinct) plan.push_back(LogicalAggregate{std::move(group_keys), {}, {}, 0});
    if (spec.order_by && !order_used) {
      plan.push_back(LogicalOrderBy{std::move(after), {}, 0});
      order_used = true;
    }
  }
  if (spec.limit || spec.skip) {
    plan.push_back(LogicalLimit{spec.limit.value_or(std::numeric_limits<std::uint64_t>::max()), spec.skip.value_or(0),
                                {}, 0});
  }
}

}  // namespace tolv::planner
