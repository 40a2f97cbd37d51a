/*
 * Moves filter conditions into node scans, swaps limits with projections, and drops operators
 * without effect and scan columns that no collected name mentions. Both filter rules share one
 * test: collect_filter_variables lists the variables a condition names, and all_name demands that
 * each of them is the scan's alias. projection_push_down works from a set of names instead,
 * gathered over the whole top-level list before it touches a scan. The pipeline runs
 * filter_push_down ahead of predicate_push_down, so the second can meet scans whose predicate is
 * already set.
 */
#include "core/optimizer/push_down_rules.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/optimizer/plan_kinds.h"
#include "core/planner/join_tree.h"

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records

namespace {

// Appends one entry per use, so duplicates occur. A property contributes the variable below it:
// `n.age > m.age` gives `n` and `m`.
void filter_variables_into(const binder::BoundExpr& e, std::vector<std::string>& out) {
  using B = binder::BoundExpr;
  if (const auto* v = e.as<B::ColumnRef>()) {
    out.push_back(v->name);
  } else if (e.is<B::PropertyRef>() || e.is<B::FunctionCall>() || e.is<B::BinaryOp>() || e.is<B::UnaryOp>() ||
             e.is<B::List>() || e.is<B::Map>() || e.is<B::Case>()) {
    for (const B& child : e.children) filter_variables_into(child, out);
  } else if (const auto* lp = e.as<B::ListPredicate>()) {
    // The element variable is the predicate's own name, not the row's.
    filter_variables_into(e.children[0], out);
    // The body is collected apart so that the element variable can be taken out: `any(x IN n.tags
    // WHERE x = m.name)` leaves `n` and `m`. A `#exists` marker from the body is carried over like
    // any other name.
    std::vector<std::string> inner;
    filter_variables_into(e.children[1], inner);
    for (std::string& name : inner) {
      if (name != lp->var_name) out.push_back(std::move(name));
    }
  } else if (e.is<B::Constant>() || e.is<B::Parameter>()) {
    // names nothing
  } else {
    // An EXISTS body runs through the connection's subquery runner and
    // correlates on the enclosing rows, which a scan's predicate does not
    // have; a Star or a lambda reads what no name says. A name no alias can
    // spell keeps such a filter out of the scan.
    out.emplace_back("#exists");
  }
}

// TRUE, or the equality of two equal Integer constants.
bool is_always_true(const binder::BoundExpr& e) {
  using B = binder::BoundExpr;
  // The kind is tested before the value is read, so a Null or an Integer constant does not pass
  // for TRUE.
  if (const auto* c = e.as<B::Constant>()) return c->value.kind() == ValueKind::Bool && c->value.as_bool();
  const auto* bin = e.as<B::BinaryOp>();
  if (bin == nullptr || bin->op != binder::BinaryOperator::Equal) return false;
  const auto* l = e.children[0].as<B::Constant>();
  const auto* r = e.children[1].as<B::Constant>();
  if (l == nullptr || r == nullptr) return false;
  // `1 = 1` qualifies, while `1 = 2` or two equal strings keep their Filter.
  return l->value.kind() == ValueKind::Int64 && r->value.kind() == ValueKind::Int64 &&
         l->value.as_int64() == r->value.as_int64();
}

bool all_name(const std::vector<std::string>& vars, const std::string& alias) {
  // The emptiness test matters because all_of is true for an empty list: a condition on constants
  // or parameters alone names no variable and has to stay a Filter.
  return !vars.empty() && std::all_of(vars.begin(), vars.end(), [&alias](const auto& v) { return v == alias; });
}

}  // namespace

std::vector<std::string> collect_filter_variables(const binder::BoundExpr& e) {
  std::vector<std::string> out;
  filter_variables_into(e, out);
  return out;
}

void collect_referenced_names(const binder::BoundExpr& e, std::set<std::string>& names) {
  using B = binder::BoundExpr;
  if (const auto* c = e.as<B::ColumnRef>()) {
    names.insert(c->name);
  } else if (e.is<B::PropertyRef>() || e.is<B::UnaryOp>() || e.is<B::FunctionCall>() || e.is<B::BinaryOp>() ||
             e.is<B::List>() || e.is<B::Map>() || e.is<B::Case>()) {
    for (const B& child : e.children) collect_referenced_names(child, names);
  }
}

LogicalPlan remove_unnecessary(LogicalPlan plan) {
  const auto unnecessary = [](const LogicalOperator& op) {
    if (const auto* s = op.as<LogicalScanNode>(); s != nullptr && s->table_name.empty()) return true;
    if (const auto* p = op.as<LogicalProjection>(); p != nullptr && p->expressions.empty()) return true;
    const auto* f = op.as<LogicalFilter>();
    return f != nullptr && is_always_true(*f->expression);
  };
  // Most plans have nothing to remove: they stay where they are.
  if (std::ranges::none_of(plan, unnecessary)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (LogicalOperator& op : plan) {
    // The test runs before the move, so it reads an intact record.
    if (!unnecessary(op)) out.push_back(std::move(op));
  }
  return out;
}

LogicalPlan filter_push_down(LogicalPlan plan) {
  // Without a Filter every operator passes through in order.
  if (!has_operator<LogicalFilter>(plan)) return plan;
  LogicalPlan out;
  // Filters that could not enter a scan wait here in plan order until another kind of operator or
  // the end of the plan.
  LogicalPlan pending;
  // The latest node scan is held back so that filters following it can still reach its predicate.
  // `scan` and `pending` are never both filled: a scan is taken in only after the pending filters
  // are flushed, and a filter becomes pending only once no scan is held.
  std::optional<LogicalOperator> scan;
  const auto flush_scan = [&] {
    if (scan) out.push_back(std::move(*scan));
    // A moved-from optional still counts as filled, so without the reset the scan would be emitted
    // again.
    scan.reset();
  };
  const auto flush_pending = [&] {
    for (LogicalOperator& f : pending) out.push_back(std::move(f));
    pending.clear();
  };
  for (LogicalOperator& op : plan) {
    if (op.is<LogicalScanNode>()) {
      // A scan still held must go out first, or the emplace below would overwrite it and lose it.
      flush_scan();
      flush_pending();
      scan.emplace(std::move(op));
    } else if (op.is<LogicalScanRel>()) {
      flush_scan();
      flush_pending();
      out.push_back(std::move(op));
    } else if (auto* f = op.as<LogicalFilter>()) {
      if (scan) {
        auto& s = *scan->as<LogicalScanNode>();
        if (all_name(collect_filter_variables(*f->expression), s.alias.value_or(""))) {
          // The present predicate is passed in along with the new condition, so several filters in
          // a row gather in one scan. The emptied Filter is then dropped.
          s.predicate = planner::and_onto(std::move(s.predicate), std::move(f->expression));
          continue;
        }
        // The first filter that does not fit ends the scan's turn. After `n.x = m.y`, a following
        // `n.age > 3` stays a Filter too, because the scan has already gone out.
        flush_scan();
      }
      pending.push_back(std::move(op));
    } else {
      flush_scan();
      flush_pending();
      out.push_back(std::move(op));
    }
  }
  // A plan may end in a scan or in filters, which would be lost without these two calls.
  flush_scan();
  flush_pending();
  return out;
}

LogicalPlan predicate_push_down(LogicalPlan plan) {
  if (!has_pair<LogicalFilter, LogicalScanNode>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i + 1 < plan.size()) {
      auto* f = plan[i].as<LogicalFilter>();
      auto* s = plan[i + 1].as<LogicalScanNode>();
      // A scan that already has a predicate is passed over, because the assignment below replaces
      // the predicate instead of combining the two.
      if (f != nullptr && s != nullptr && !s->predicate &&
          all_name(collect_filter_variables(*f->expression), s->alias.value_or(""))) {
        // `s` points into the next operator, so the predicate has to be set before that operator
        // is moved out.
        s->predicate = std::move(f->expression);
        out.push_back(std::move(plan[i + 1]));
        ++i;
        continue;
      }
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

LogicalPlan projection_push_down(LogicalPlan plan) {
  std::set<std::string> names;
  for (const LogicalOperator& op : plan) {
    if (const auto* f = op.as<LogicalFilter>()) {
      collect_referenced_names(*f->expression, names);
    } else if (const auto* u = op.as<LogicalUnwind>()) {
      collect_referenced_names(*u->expression, names);
    } else if (const auto* p = op.as<LogicalProjection>()) {
      for (const auto& item : p->expressions) collect_referenced_names(*item.bound, names);
    } else if (const auto* s = op.as<LogicalSet>()) {
      for (const auto& item : s->items) collect_referenced_names(*item.value, names);
    } else if (const auto* c = op.as<LogicalCreateNode>()) {
      for (const auto& property : c->properties) collect_referenced_names(*property.value, names);
    } else if (const auto* r = op.as<LogicalCreateRel>()) {
      for (const std::string* n : {&r->src_node_name, &r->dst_node_name}) {
        // The endpoints are held as plain names, not expressions, so their id columns are added by
        // hand to survive the erase below: `a` adds `a.id` and `a._id`.
        names.insert(fmt::format("{}.id", *n));
        names.insert(fmt::format("{}._id", *n));
      }
      for (const auto& property : r->properties) collect_referenced_names(*property.value, names);
    }
  }
  // With no names gathered the erase would strip every scan of all its columns, so the plan is
  // returned as it came.
  if (names.empty()) return plan;
  for (LogicalOperator& op : plan) {
    if (auto* s = op.as<LogicalScanNode>()) {
      std::erase_if(s->columns, [&names](const std::string& c) { return !names.contains(c); });
    }
  }
  return plan;
}

LogicalPlan limit_push_down(LogicalPlan plan) {
  if (!has_pair<LogicalLimit, LogicalProjection>(plan)) return plan;
  LogicalPlan out;
  out.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // A projection yields one row per input row in the same order, so limiting after it keeps the
    // same rows. Each Limit moves past one projection only: Limit, P1, P2 becomes P1, Limit, P2.
    // The pipeline runs top_k_optimization earlier, so a Limit directly after an OrderBy is
    // already part of a TopK by now.
    if (plan[i].is<LogicalLimit>() && i + 1 < plan.size() && plan[i + 1].is<LogicalProjection>()) {
      out.push_back(std::move(plan[i + 1]));
      out.push_back(std::move(plan[i]));
      ++i;
      continue;
    }
    out.push_back(std::move(plan[i]));
  }
  return out;
}

}  // namespace tolv::optimizer
