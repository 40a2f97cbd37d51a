#include "core/planner/query_planner.h"

#include <algorithm>

#include "core/binder/bound_statement.h"
#include "core/binder/query/bind_expression.h"
#include "core/planner/early_filters.h"
#include "core/planner/join_tree.h"
#include "core/planner/pattern_planner.h"
#include "core/planner/query_state.h"
#include "core/planner/statement_planner.h"
#include "core/planner/write_planner.h"

namespace tolv::planner {

namespace {

// The operators a segment's list is made with room for (a scan, its steps,
// a filter, the aggregate and projection after it).
constexpr std::size_t kSegmentOperators = 6;

// The WHERE equalities that link a variable the rows already carry with one
// the new segment brings.
std::vector<binder::BoundExprHandle> linking_keys(const binder::BoundExprHandle& where,
                                                  const std::set<std::string>& old_vars,
                                                  const std::set<std::string>& new_vars) {
  std::vector<binder::BoundExprHandle> keys;
  if (!where) return keys;
  for (JoinCondition& c : collect_join_conditions(where)) {
    if (c.links(old_vars, new_vars)) keys.push_back(std::move(c.expression));
  }
  return keys;
}

// The variables the operators of `op` bind: the nodes they scan or reach,
// the relationships they expand.
void collect_bound(const LogicalOperator& op, std::set<std::string>& out) {
  if (const auto* scan = op.as<LogicalScanNode>(); scan != nullptr && scan->alias) out.insert(*scan->alias);
  if (const auto* e = op.as<LogicalExtend>()) {
    if (!e->rel_var.empty()) out.insert(e->rel_var);
    out.insert(e->dst_node_var);
  }
  if (const auto* r = op.as<LogicalRecursiveExtend>()) {
    if (r->edge_var) out.insert(*r->edge_var);
    out.insert(r->target_var);
  }
  for (const LogicalOperator* child : op.children()) collect_bound(*child, out);
}

// WITH replaces the variables in scope by its output columns.
void rebind_after_with(const std::vector<ProjectionItem>& items, QueryPlanState& state) {
  NameSet kept;
  NameMap<NodeTableRef> tables;
  for (const ProjectionItem& item : items) {
    // A computed item without alias leaves no variable behind.
    if (!item.alias && item.column_name) continue;
    std::string name = projection_column_name(item);
    if (name.empty()) continue;
    // A node carried under a new name keeps its table.
    if (const auto* v = item.bound->as<binder::BoundExpr::ColumnRef>()) {
      if (auto it = state.node_tables.find(v->name); it != state.node_tables.end()) tables[name] = it->second;
    }
    kept.insert(std::move(name));
  }
  state.node_tables = std::move(tables);
  state.bound_variables = std::move(kept);
}

void add_where(const BoundExpression& where, QueryPlanState& state) {
  if (!state.segment_open) {
    state.rows.push_back(LogicalFilter{where.bound, {}, 0});
    return;
  }
  state.pending_where = state.pending_where ? binder::bound_and(state.pending_where, where.bound) : where.bound;
}

std::expected<void, PlanError> plan_clause(const binder::BoundClause& clause, QueryPlanState& state) {
  using C = binder::BoundClause;
  if (const auto* m = clause.as<C::Match>()) return plan_match(m->match.patterns, m->match.fts_query, state);
  if (const auto* o = clause.as<C::OptionalMatch>()) return plan_optional_match(o->match, state);
  if (const auto* w = clause.as<C::Where>()) {
    add_where(w->condition, state);
    return {};
  }
  if (const auto* r = clause.as<C::Return>()) {
    const auto& p = r->projection;
    state.pending_return =
        ProjectionSpec{LogicalProjection{projection_items(p.items), {}, 0}, p.order_by, p.distinct, p.limit, p.skip};
    return {};
  }
  assemble_segment(state);
  if (const auto* w = clause.as<C::With>()) {
    const auto& p = w->projection;
    std::vector<ProjectionItem> items = projection_items(p.items);
    rebind_after_with(items, state);
    plan_projection(state.rows, ProjectionSpec{LogicalProjection{std::move(items), {}, 0, true}, p.order_by,
                                               p.distinct, p.limit, p.skip});
  } else if (const auto* u = clause.as<C::Unwind>()) {
    state.rows.push_back(LogicalUnwind{u->unwind.expression.bound, u->unwind.variable, 0});
    if (!u->unwind.variable.empty()) state.bound_variables.insert(u->unwind.variable);
  } else if (const auto* f = clause.as<C::Foreach>()) {
    std::vector<LogicalPlan> bodies;
    for (const binder::BoundStatement& body : f->foreach.body) {
      auto planned = plan_statement(body);
      if (!planned) return std::unexpected(std::move(planned.error()));
      bodies.push_back(std::move(*planned));
    }
    state.rows.push_back(LogicalForeach{f->foreach.variable, f->foreach.expression, std::move(bodies), 0});
  } else if (const auto* c = clause.as<C::Create>()) {
    plan_create_clause(c->match.patterns, c->match.new_variables, state.rows);
    for (const auto& entry : c->match.new_variables) {
      state.bound_variables.insert(entry.name);
      if (entry.is_node() && entry.table_name) state.node_tables[entry.name] = {*entry.table_name, entry.table_id};
    }
  } else if (const auto* s = clause.as<C::Set>()) {
    plan_set_clause(s->items, !state.has_return, state.rows);
  } else if (const auto* d = clause.as<C::Delete>()) {
    plan_delete_clause(d->del, state.rows);
  } else if (const auto* mg = clause.as<C::Merge>()) {
    for (LogicalOperator& op : plan_merge(mg->merge)) state.rows.push_back(std::move(op));
    // The merged elements are in the rows from here on, a labelled node
    // with its table (an OPTIONAL MATCH may start from it).
    for (const binder::BoundWritePattern& p : mg->merge.patterns) {
      if (p.node && p.node->variable) {
        state.bound_variables.insert(*p.node->variable);
        if (!p.node->table_name.empty()) state.node_tables[*p.node->variable] = {p.node->table_name, p.node->table_id};
      }
      if (p.edge && p.edge->edge_var) state.bound_variables.insert(*p.edge->edge_var);
    }
  }
  return {};
}

}  // namespace

void apply_expansions(LogicalPlan& rows, std::vector<ExpansionStep> steps) {
  for (ExpansionStep& step : steps) {
    if (!step.join_key) {
      rows.push_back(std::move(step.op));
      continue;
    }
    LogicalPlan build;
    build.push_back(std::move(step.op));
    LogicalOperator probe = wrap_plan(std::move(rows));
    rows.clear();
    std::vector<binder::BoundExprHandle> keys;
    keys.push_back(std::move(step.join_key));
    rows.push_back(LogicalHashJoin{std::move(keys), OperatorBox(wrap_plan(std::move(build))),
                                   OperatorBox(std::move(probe)), 0, false});
  }
}

void assemble_segment(QueryPlanState& state) {
  if (!state.segment_open) return;
  // Conjuncts over what is bound before the expansions run there too, so the
  // expansions start from the rows the WHERE keeps.
  push_down_before_expansions(state);
  state.segment_open = false;
  LogicalPlan segment;
  // Room for the steps, filter, aggregate and projection a segment usually
  // becomes, so the list is not moved operator by operator as it grows.
  segment.reserve(kSegmentOperators);
  if (state.pattern_parts.size() == 1) {
    segment.push_back(std::move(state.pattern_parts.front()));
  } else if (state.pattern_parts.size() > 1) {
    materialize_join_tree(order_joins(std::move(state.pattern_parts), state.pending_where), segment);
  }
  state.pattern_parts.clear();

  if (state.rows.empty()) {
    state.rows = std::move(segment);
  } else if (!segment.empty()) {
    // A key links the rows with what the segment's parts bind: the nodes
    // its expansions reach are bound only after the join.
    std::set<std::string> part_vars;
    for (const LogicalOperator& op : segment) collect_bound(op, part_vars);
    std::set<std::string> new_vars;
    for (const std::string& v : state.bound_variables) {
      if (!state.segment_start_variables.contains(v) && part_vars.contains(v)) new_vars.insert(v);
    }
    auto keys = linking_keys(state.pending_where, state.segment_start_variables.to_set(), new_vars);
    LogicalOperator rows = wrap_plan(std::move(state.rows));
    LogicalOperator fresh = wrap_plan(std::move(segment));
    state.rows.clear();
    if (keys.empty()) {
      state.rows.push_back(LogicalCrossProduct{OperatorBox(std::move(rows)), OperatorBox(std::move(fresh)), 0});
    } else {
      state.rows.push_back(
          LogicalHashJoin{std::move(keys), OperatorBox(std::move(rows)), OperatorBox(std::move(fresh)), 0, false});
    }
  }
  apply_expansions(state.rows, std::move(state.expansions));
  state.expansions.clear();
  if (state.pending_where) {
    state.rows.push_back(LogicalFilter{std::move(state.pending_where), {}, 0});
    state.pending_where = nullptr;
  }
}

std::expected<LogicalPlan, PlanError> plan_query(const binder::BoundQuery& query) {
  QueryPlanState state;
  state.has_return = std::any_of(query.clauses.begin(), query.clauses.end(),
                                 [](const binder::BoundClause& c) { return c.is<binder::BoundClause::Return>(); });
  for (const binder::BoundClause& clause : query.clauses) {
    if (auto done = plan_clause(clause, state); !done) return std::unexpected(std::move(done.error()));
  }
  assemble_segment(state);
  plan_projection(state.rows, std::move(state.pending_return));
  return std::move(state.rows);
}

}  // namespace tolv::planner
