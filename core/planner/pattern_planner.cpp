#include "core/planner/pattern_planner.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/binder/scope.h"
#include "core/planner/join_tree.h"

namespace tolv::planner {

namespace {

using binder::BoundPatternEdge;
using binder::BoundPatternElement;

std::string shown(const std::optional<std::string>& name, std::string_view hidden_form) {
  if (!name || binder::is_hidden_name(*name)) return std::string(hidden_form);
  return *name;
}

PlanError unbound_node(const BoundPatternElement& el) {
  return PlanError(fmt::format("Node '{}' has no label and is not bound by an earlier clause",
                               shown(el.node_variable, "_anon_")));
}

PlanError unlabelled_relationship(const BoundPatternEdge& edge) {
  return PlanError(fmt::format("Relationship '{}' has no label", shown(edge.variable, "_anon_edge_")));
}

bool is_bound(const std::optional<std::string>& var, const QueryPlanState& state) {
  return var && state.bound_variables.contains(*var);
}

LogicalScanNode node_scan(const BoundPatternElement& el) {
  LogicalScanNode scan;
  scan.table_name = el.node_table_name.value_or("");
  scan.table_id = el.node_table_id.value_or(0);
  scan.alias = el.node_variable;
  return scan;
}

Expression id_of(const std::string& variable) {
  return Expression::PropertyAccess{ast::Box<Expression>(Expression::Variable{variable}), "_id"};
}

// Filter keeping rows whose two variables are the same node.
LogicalFilter same_node_filter(const std::string& a, const std::string& b) {
  return LogicalFilter{ast::make_binary(ast::BinaryOperator::Equal, id_of(a), id_of(b)), {}, 0};
}

ExtendDirection extend_direction(Direction d) {
  switch (d) {
    case Direction::LeftToRight: return ExtendDirection::Fwd;
    case Direction::RightToLeft: return ExtendDirection::Bwd;
    case Direction::Both: return ExtendDirection::Both;
  }
  return ExtendDirection::Both;
}

void bind(const std::optional<std::string>& var, QueryPlanState& state) {
  if (var && !var->empty()) state.bound_variables.insert(*var);
}

}  // namespace

bool try_cycle_plan(const std::vector<BoundPatternElement>& elements, QueryPlanState& state) {
  std::vector<std::size_t> rel_positions;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const BoundPatternElement& el = elements[i];
    if (!el.edge) continue;
    const BoundPatternEdge& edge = *el.edge;
    if (edge.lower_bound || edge.upper_bound || edge.direction != Direction::LeftToRight) return false;
    if (!el.node_variable || i + 1 >= elements.size()) return false;
    const auto& next = elements[i + 1].node_variable;
    if (!next || *next == *el.node_variable) return false;
    rel_positions.push_back(i);
  }
  // A cycle through a variable bound earlier is planned by the ordinary walk,
  // which checks the bound variable instead of scanning it again.
  for (const BoundPatternElement& el : elements) {
    if (is_bound(el.node_variable, state)) return false;
  }
  // Centre: the first variable, in element order, with the most outgoing
  // relationships.
  std::map<std::string, std::size_t> counts;
  std::vector<std::string> order;
  for (std::size_t i : rel_positions) {
    const std::string& v = *elements[i].node_variable;
    if (counts[v]++ == 0) order.push_back(v);
  }
  std::string centre;
  std::size_t best = 0;
  for (const std::string& v : order) {
    if (counts[v] > best) {
      best = counts[v];
      centre = v;
    }
  }
  if (best < 2) return false;

  std::vector<LogicalPlan> build_sides;
  std::set<std::string> spokes;
  std::optional<LogicalScanNode> centre_scan;
  std::set<std::size_t> covered;
  for (std::size_t i : rel_positions) {
    const BoundPatternElement& el = elements[i];
    if (*el.node_variable != centre) continue;
    const BoundPatternEdge& edge = *el.edge;
    const BoundPatternElement& next = elements[i + 1];
    if (!el.node_table_name || !el.node_table_id || !edge.rel_table_name || !edge.rel_table_id ||
        !next.node_table_name || !next.node_table_id) {
      return false;
    }
    if (!centre_scan) {
      centre_scan = node_scan(el);
    } else if (centre_scan->table_name != *el.node_table_name || centre_scan->table_id != *el.node_table_id) {
      return false;
    }
    LogicalPlan side;
    side.push_back(*centre_scan);
    side.push_back(LogicalExtend{*edge.rel_table_name, *edge.rel_table_id, edge.variable.value_or(""), centre,
                                 Direction::LeftToRight, *next.node_variable, *next.node_table_name,
                                 *next.node_table_id, 0});
    build_sides.push_back(std::move(side));
    spokes.insert(*next.node_variable);
    covered.insert(i);
    covered.insert(i + 1);
  }
  LogicalPlan closing;
  for (std::size_t i : rel_positions) {
    const BoundPatternElement& el = elements[i];
    if (*el.node_variable == centre) continue;
    const BoundPatternEdge& edge = *el.edge;
    const BoundPatternElement& next = elements[i + 1];
    const std::string& u = *el.node_variable;
    const std::string& v = *next.node_variable;
    if (!spokes.contains(u) || !spokes.contains(v) || !edge.rel_table_name || !edge.rel_table_id ||
        !next.node_table_name || !next.node_table_id) {
      return false;
    }
    std::string closure = fmt::format("__wcoj_closure_{}_{}", *edge.rel_table_name, v);
    closing.push_back(LogicalExtend{*edge.rel_table_name, *edge.rel_table_id, edge.variable.value_or(""), u,
                                    edge.direction, closure, *next.node_table_name, *next.node_table_id, 0});
    closing.push_back(same_node_filter(closure, v));
    covered.insert(i);
    covered.insert(i + 1);
  }
  if (covered.size() != elements.size()) return false;

  const auto num_sides = static_cast<std::uint32_t>(build_sides.size());
  std::optional<LogicalOperator> combined;
  for (LogicalPlan& side : build_sides) {
    if (!combined) {
      combined.emplace(wrap_plan(std::move(side)));
    } else {
      combined.emplace(LogicalUnion{OperatorBox(std::move(*combined)), OperatorBox(wrap_plan(std::move(side))), true,
                                    0});
    }
  }
  std::vector<Expression> keys(num_sides, Expression::Variable{centre});
  state.open_segment();
  state.pattern_parts.push_back(LogicalIntersect{num_sides, std::move(keys), OperatorBox(std::move(*combined)),
                                                 OperatorBox(LogicalOperator(std::move(*centre_scan))), 0});
  for (LogicalOperator& op : closing) state.expansions.push_back(std::move(op));
  for (const BoundPatternElement& el : elements) {
    bind(el.node_variable, state);
    if (el.edge) bind(el.edge->variable, state);
  }
  return true;
}

std::expected<void, PlanError> plan_match(const std::vector<BoundPatternElement>& elements,
                                          const std::optional<binder::BoundFtsQuery>& fts, QueryPlanState& state) {
  state.open_segment();
  const auto edges = std::count_if(elements.begin(), elements.end(), [](const auto& e) { return e.edge.has_value(); });
  if (edges >= 2 && try_cycle_plan(elements, state)) return {};

  std::optional<LogicalFtsScan> fts_scan;
  if (fts) {
    fts_scan = LogicalFtsScan{fts->index_name,       fts->query_string, fts->docs_table, fts->terms_table,
                              fts->appears_in_table, fts->table_name,   fts->column_name, 0};
  }
  const auto add_scan = [&](const BoundPatternElement& el) {
    LogicalScanNode scan = node_scan(el);
    if (fts_scan) {
      scan.fts_query = std::move(fts_scan);
      fts_scan.reset();
    }
    state.pattern_parts.push_back(std::move(scan));
    bind(el.node_variable, state);
  };

  bool reached = false;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const BoundPatternElement& el = elements[i];
    if (!reached && !is_bound(el.node_variable, state)) {
      if (!el.node_table_name) return std::unexpected(unbound_node(el));
      add_scan(el);
    }
    if (!el.edge) {
      reached = false;
      continue;
    }
    const BoundPatternEdge& edge = *el.edge;
    if (!edge.rel_table_name) return std::unexpected(unlabelled_relationship(edge));
    const BoundPatternElement* next = i + 1 < elements.size() ? &elements[i + 1] : nullptr;
    const std::string dst = next != nullptr ? next->node_variable.value_or("") : std::string();
    if (!edge.lower_bound && !edge.upper_bound) {
      LogicalExtend extend{*edge.rel_table_name,
                           edge.rel_table_id.value_or(0),
                           edge.variable.value_or(""),
                           el.node_variable.value_or(""),
                           edge.direction,
                           dst,
                           next != nullptr ? next->node_table_name.value_or("") : std::string(),
                           next != nullptr ? next->node_table_id.value_or(0) : 0,
                           0};
      if (!dst.empty() && state.bound_variables.contains(dst)) {
        // Closing onto a bound node: expand into a fresh variable and keep
        // the rows that reach the same node.
        std::string fresh = fmt::format("_rebound#{}", ++state.fresh_counter);
        extend.dst_node_var = fresh;
        state.expansions.push_back(std::move(extend));
        state.expansions.push_back(same_node_filter(fresh, dst));
      } else {
        state.expansions.push_back(std::move(extend));
        bind(dst, state);
      }
    } else {
      LogicalRecursiveExtend rec;
      rec.source_var = el.node_variable.value_or("");
      rec.source_table_id = el.node_table_id.value_or(0);
      rec.edge_var = edge.variable;
      rec.target_var = dst;
      if (edge.rel_table_id) rec.rel_table_ids.push_back(*edge.rel_table_id);
      rec.rel_labels.push_back(*edge.rel_table_name);
      rec.lower_bound = edge.lower_bound.value_or(0);
      rec.upper_bound = edge.upper_bound.value_or(1);
      rec.direction = extend_direction(edge.direction);
      state.pattern_parts.push_back(std::move(rec));
      bind(dst, state);
    }
    bind(edge.variable, state);
    reached = true;
  }
  return {};
}

std::expected<void, PlanError> plan_optional_match(const binder::BoundMatch& match, QueryPlanState& state) {
  assemble_segment(state);
  LogicalPlan left_plan = std::move(state.rows);
  state.rows.clear();
  const auto& elements = match.patterns;

  if (elements.size() == 2 && elements[0].edge && !elements[1].edge && !match.condition) {
    const BoundPatternElement& first = elements[0];
    const BoundPatternElement& second = elements[1];
    const BoundPatternEdge& edge = *first.edge;
    const bool named_rel = edge.variable && !binder::is_hidden_name(*edge.variable);
    const bool anonymous_dst = !second.node_variable || binder::is_hidden_name(*second.node_variable);
    if (named_rel && edge.rel_table_name && !edge.rel_table_name->empty() && !edge.lower_bound &&
        !edge.upper_bound && edge.properties.empty() && !first.node_table_name && first.node_properties.empty() &&
        is_bound(first.node_variable, state) && anonymous_dst && second.node_properties.empty() &&
        second.node_table_name) {
      state.rows.push_back(LogicalOptionalExtend{std::move(left_plan), *edge.rel_table_name,
                                                 edge.rel_table_id.value_or(0), *edge.variable, *first.node_variable,
                                                 "", edge.direction, 0});
      bind(edge.variable, state);
      return {};
    }
  }

  const auto as_operator = [](LogicalPlan plan) -> LogicalOperator {
    if (plan.empty()) return LogicalScanNode{};
    if (plan.size() == 1) return std::move(plan.front());
    return wrap_plan(std::move(plan));
  };

  LogicalPlan right_plan;
  std::set<std::string> introduced;
  for (const BoundPatternElement& el : elements) {
    if (el.node_table_name) {
      right_plan.push_back(node_scan(el));
    } else if (!is_bound(el.node_variable, state)) {
      return std::unexpected(unbound_node(el));
    }
    if (el.node_variable && !state.bound_variables.contains(*el.node_variable)) introduced.insert(*el.node_variable);
    if (!el.edge) continue;
    if (!el.edge->rel_table_name) return std::unexpected(unlabelled_relationship(*el.edge));
    right_plan.push_back(LogicalScanRel{*el.edge->rel_table_name, el.edge->rel_table_id.value_or(0),
                                        el.edge->direction, 0});
    if (el.edge->variable) introduced.insert(*el.edge->variable);
  }

  // Conjuncts over the optional pattern's own variables filter its side;
  // the rest (naming left variables) are evaluated by the join.
  std::optional<Expression> join_condition;
  if (match.condition) {
    std::vector<Expression> own;
    std::vector<Expression> shared;
    for (Expression& c : split_conjuncts(match.condition->expression)) {
      const auto vars = expression_variables(c);
      const bool is_own = std::all_of(vars.begin(), vars.end(), [&](const auto& v) { return introduced.contains(v); });
      (is_own ? own : shared).push_back(std::move(c));
    }
    if (auto f = and_all(std::move(own))) right_plan.push_back(LogicalFilter{std::move(*f), {}, 0});
    join_condition = and_all(std::move(shared));
  }

  state.rows.push_back(LogicalOptionalMatch{OperatorBox(as_operator(std::move(left_plan))),
                                            OperatorBox(as_operator(std::move(right_plan))),
                                            std::move(join_condition), 0});
  for (const std::string& v : introduced) state.bound_variables.insert(v);
  return {};
}

}  // namespace tolv::planner
