/*
 * Rewrites short runs of neighbouring operators at the top level of a plan into cheaper ones. Each
 * rule owns the plan it is given, looks at an operator together with its close neighbours, and
 * moves either the replacement or the operator as it stands into a new list. Matched records are
 * read through pointers into the old list, so whatever is needed from one has to be taken before
 * its operator is moved out. The index rule gets its bounds from extract_range, which turns a
 * filter's comparisons into one KeyRange.
 */
#include "core/optimizer/ordering_rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/optimizer/plan_kinds.h"
#include "core/planner/early_filters.h"
#include "core/planner/projection_planner.h"

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records
using binder::BinaryOperator;

namespace {

// The sort keys are moved out of `order`, so a caller must leave that OrderBy out of the new list
// afterwards.
LogicalTopK top_k_of(LogicalOrderBy& order, const LogicalLimit& limit) {
  return LogicalTopK{std::move(order.sort_keys), limit.limit, limit.offset, {}, limit.limit};
}

// The comparison read from the property's side.
BinaryOperator mirrored(BinaryOperator op) {
  // `5 < n.age` reads as `n.age > 5`. Equal is symmetric and passes through the default unchanged.
  switch (op) {
    case BinaryOperator::LessThan: return BinaryOperator::GreaterThan;
    case BinaryOperator::LessThanOrEqual: return BinaryOperator::GreaterThanOrEqual;
    case BinaryOperator::GreaterThan: return BinaryOperator::LessThan;
    case BinaryOperator::GreaterThanOrEqual: return BinaryOperator::LessThanOrEqual;
    default: return op;
  }
}

// Accepts the property on either side, and `e` must have two children. For `10 >= n.id` the
// pointers are swapped and the operator mirrored to LessThanOrEqual, which gives column `n.id`
// with an inclusive upper bound of 10 and no lower bound.
std::optional<KeyRange> comparison_range(const binder::BoundExpr& e, BinaryOperator op) {
  using B = binder::BoundExpr;
  const B* property = &e.children[0];
  const B* constant = &e.children[1];
  if (!property->is<B::PropertyRef>()) {
    std::swap(property, constant);
    op = mirrored(op);
  }
  const auto* p = property->as<B::PropertyRef>();
  const auto* c = constant->as<B::Constant>();
  // Two properties or two constants both end here, because one of the pointers then has the wrong
  // kind, swapped or not.
  if (p == nullptr || c == nullptr) return std::nullopt;
  const auto* v = property->children.front().as<B::ColumnRef>();
  // A property of anything but a plain variable has no `variable.key` name, and a comparison with
  // Null is never true, so neither yields a range.
  if (v == nullptr || c->value.is_null()) return std::nullopt;
  std::optional<Value> value = c->value;
  KeyRange r;
  r.column = fmt::format("{}.{}", v->name, p->key);
  switch (op) {
    case BinaryOperator::Equal:
      // The lower bound is copied first because the next statement moves the value away.
      r.lower = *value;
      r.upper = std::move(value);
      break;
    case BinaryOperator::LessThan:
      r.upper = std::move(value);
      r.upper_inclusive = false;
      break;
    case BinaryOperator::LessThanOrEqual: r.upper = std::move(value); break;
    case BinaryOperator::GreaterThan:
      r.lower = std::move(value);
      r.lower_inclusive = false;
      break;
    case BinaryOperator::GreaterThanOrEqual: r.lower = std::move(value); break;
    default: return std::nullopt;
  }
  return r;
}

}  // namespace

std::optional<KeyRange> extract_range(const binder::BoundExpr& e) {
  const auto* b = e.as<binder::BoundExpr::BinaryOp>();
  if (b == nullptr) return std::nullopt;
  switch (b->op) {
    case BinaryOperator::Equal:
    case BinaryOperator::LessThan:
    case BinaryOperator::LessThanOrEqual:
    case BinaryOperator::GreaterThan:
    case BinaryOperator::GreaterThanOrEqual: return comparison_range(e, b->op);
    case BinaryOperator::And: {
      auto first = extract_range(e.children[0]);
      auto second = extract_range(e.children[1]);
      // One unreadable side gives up the whole AND; the other side's range is not used alone.
      if (!first || !second || first->column != second->column) return std::nullopt;
      // Two bounds on the same side are not intersected. An Equal fills both sides, so ANDed with
      // another range it yields none, and the same goes for an AND nested in an AND.
      if ((first->lower && second->lower) || (first->upper && second->upper)) return std::nullopt;
      KeyRange r;
      r.column = first->column;
      // From here one range holds only the lower bound and the other only the upper. `n.id >= 3
      // AND n.id < 9` gives 3 inclusive and 9 exclusive, whichever operand comes first.
      KeyRange& lo = first->lower ? *first : *second;
      KeyRange& hi = first->upper ? *first : *second;
      r.lower = lo.lower;
      r.lower_inclusive = lo.lower_inclusive;
      r.upper = hi.upper;
      r.upper_inclusive = hi.upper_inclusive;
      return r;
    }
    default: return std::nullopt;
  }
}

LogicalPlan top_k_optimization(LogicalPlan plan) {
  if (!has_operator<LogicalOrderBy>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (auto* order = plan[i].as<LogicalOrderBy>()) {
      if (i + 1 < plan.size()) {
        if (const auto* limit = plan[i + 1].as<LogicalLimit>()) {
          out.push_back(top_k_of(*order, *limit));
          ++i;
          continue;
        }
      }
      if (i + 2 < plan.size()) {
        auto* projection = plan[i + 1].as<LogicalProjection>();
        const auto* limit = plan[i + 2].as<LogicalLimit>();
        if (projection != nullptr && limit != nullptr &&
            std::all_of(order->sort_keys.begin(), order->sort_keys.end(), [projection](const SortKey& k) {
              return sort_key_covered(*k.first, projection->expressions, projection->renames_variables);
            })) {
          // The keys are rewritten to fit the projection's output while its expressions are still
          // in place; the next statement moves the projection out of the plan.
          order->sort_keys = sort_keys_after_projection(std::move(order->sort_keys), projection->expressions);
          out.push_back(std::move(plan[i + 1]));
          out.push_back(top_k_of(*order, *limit));
          // Together with the loop's own increment this steps over all three operators.
          i += 2;
          continue;
        }
        // Keys the projection does not carry: the projection maps rows one
        // to one and keeps their order, so the kept rows can be chosen before
        // it and only they projected, as long as projecting fewer rows
        // changes nothing (no volatile call, no EXISTS, no nested plan).
        if (projection != nullptr && limit != nullptr && projection->children.empty() && order->children.empty() &&
            limit->children.empty() &&
            std::all_of(projection->expressions.begin(), projection->expressions.end(),
                        [](const planner::ProjectionItem& e) { return planner::can_run_early(*e.bound); })) {
          // The keys stay as written, since TopK reads the projection's input rows here rather
          // than its output.
          out.push_back(top_k_of(*order, *limit));
          out.push_back(std::move(plan[i + 1]));
          i += 2;
          continue;
        }
      }
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

LogicalPlan sort_elision(LogicalPlan plan) {
  if (!has_operator<LogicalOrderBy>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto* order = plan[i].as<LogicalOrderBy>();
    if (order != nullptr && order->sort_keys.empty()) continue;
    if (order != nullptr && i + 1 < plan.size()) {
      if (const auto* next = plan[i + 1].as<LogicalOrderBy>()) {
        // A later sort reorders what the first one produced, so the later one is kept, unless it
        // has no keys and would leave the rows as they are. Both operators are consumed at once.
        out.push_back(std::move(next->sort_keys.empty() ? plan[i] : plan[i + 1]));
        ++i;
        continue;
      }
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

LogicalPlan art_range_scan_detection(LogicalPlan plan, const ArtIndexedTables& art_tables) {
  if (art_tables.empty() || !has_pair<LogicalScanNode, LogicalFilter>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto* scan = plan[i].as<LogicalScanNode>();
    // The alias is needed to spell the column name compared below. The range scan is built without
    // a predicate, so one already held by the scan would be lost.
    if (scan != nullptr && !scan->predicate && scan->alias && i + 1 < plan.size()) {
      const auto table = art_tables.find(scan->table_id);
      const auto* filter = plan[i + 1].as<LogicalFilter>();
      if (table != art_tables.end() && filter != nullptr) {
        auto range = extract_range(*filter->expression);
        // With alias `p` and key column `id`, only a range on `p.id` matches; a range on another
        // property or variable leaves the scan as it is.
        if (range && range->column == fmt::format("{}.{}", *scan->alias, table->second)) {
          // The bounds are copies of the filter's constants, so the Filter keeps its expression
          // intact. A cardinality of 0 is passed on as 1.
          out.push_back(LogicalArtIndexRangeScan{scan->table_name, scan->table_id, scan->alias, std::move(range->lower),
                                                 std::move(range->upper), range->lower_inclusive,
                                                 range->upper_inclusive,
                                                 scan->cardinality == 0 ? 1 : scan->cardinality});
          continue;  // the Filter follows unchanged
        }
      }
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

LogicalPlan unwind_dedup(LogicalPlan plan) {
  // This counts Unwinds anywhere in the list; whether two are adjacent is settled in the loop.
  if (std::ranges::count_if(plan, [](const LogicalOperator& op) { return op.is<LogicalUnwind>(); }) < 2) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (LogicalOperator& op : plan) {
    if (const auto* u = op.as<LogicalUnwind>(); u != nullptr && !out.empty()) {
      // The comparison is with the last operator kept, so a run of three equal Unwinds shrinks to
      // one, while any other operator in between keeps both. Expressions count as equal when their
      // debug texts match.
      if (const auto* last = out.back().as<LogicalUnwind>();
          last != nullptr && last->variable == u->variable &&
          last->expression->debug_string() == u->expression->debug_string()) {
        continue;
      }
    }
    out.push_back(std::move(op));
  }
  return out;
}

}  // namespace tolv::optimizer
