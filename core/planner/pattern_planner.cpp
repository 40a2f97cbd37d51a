#include "core/planner/pattern_planner.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/binder/query/bind_expression.h"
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
  scan.table_id = el.node_table_id.value_or(kNoTableId);
  scan.alias = el.node_variable;
  return scan;
}

// The bound tree of a node variable, and of the equality of two nodes'
// identities (`a._id = b._id`, the id read by key).
binder::BoundExprHandle bound_node(const std::string& variable) {
  using B = binder::BoundExpr;
  return std::make_shared<const B>(B::ColumnRef{variable, binder::VariableKind::Node}, B::Children{},
                                   LogicalType::Node);
}

binder::BoundExprHandle bound_same_node(const std::string& a, const std::string& b) {
  using B = binder::BoundExpr;
  const auto id_of_node = [](const std::string& variable) {
    B::Children object;
    object.push_back(*bound_node(variable));
    return std::make_shared<const B>(B::PropertyRef{"_id"}, std::move(object));
  };
  return binder::bound_equal(id_of_node(a), id_of_node(b));
}

// Filter keeping rows whose two variables are the same node.
LogicalFilter same_node_filter(const std::string& a, const std::string& b) {
  return LogicalFilter{bound_same_node(a, b), {}, 0};
}

ExtendDirection extend_direction(Direction d) {
  switch (d) {
    case Direction::LeftToRight: return ExtendDirection::Fwd;
    case Direction::RightToLeft: return ExtendDirection::Bwd;
    case Direction::Both: return ExtendDirection::Both;
  }
  return ExtendDirection::Both;
}

// Named so that no argument-dependent lookup finds std::bind instead.
void mark_bound(const std::optional<std::string>& var, QueryPlanState& state) {
  if (var && !var->empty()) state.bound_variables.insert(*var);
}

// The positions of a cycle pattern's relationships: none when an element
// rules the cycle plan out (a variable-length or not left-to-right
// relationship, an end without a variable, a self-loop).
std::optional<std::vector<std::size_t>> cycle_rel_positions(const std::vector<BoundPatternElement>& elements) {
  std::vector<std::size_t> rel_positions;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const BoundPatternElement& el = elements[i];
    if (!el.edge) continue;
    const BoundPatternEdge& edge = *el.edge;
    if (edge.lower_bound || edge.upper_bound || edge.direction != Direction::LeftToRight) return std::nullopt;
    if (!el.node_variable || i + 1 >= elements.size()) return std::nullopt;
    const auto& next = elements[i + 1].node_variable;
    if (!next || *next == *el.node_variable) return std::nullopt;
    rel_positions.push_back(i);
  }
  return rel_positions;
}

// Centre: the first variable, in element order, with the most outgoing
// relationships; none with fewer than two.
std::optional<std::string> cycle_centre(const std::vector<BoundPatternElement>& elements,
                                        const std::vector<std::size_t>& rel_positions) {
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
  if (best < 2) return std::nullopt;
  return centre;
}

// The centre's relationships, one build side each: the centre scanned, then
// extended to its spoke.
struct CycleSides {
  std::vector<LogicalPlan> build_sides;
  std::set<std::string> spokes;
  std::map<std::string, std::uint64_t> spoke_tables;
  std::optional<LogicalScanNode> centre_scan;
};

std::optional<CycleSides> cycle_sides(const std::vector<BoundPatternElement>& elements,
                                      const std::vector<std::size_t>& rel_positions, const std::string& centre,
                                      std::set<std::size_t>& covered) {
  CycleSides sides;
  for (std::size_t i : rel_positions) {
    const BoundPatternElement& el = elements[i];
    if (*el.node_variable != centre) continue;
    const BoundPatternEdge& edge = *el.edge;
    const BoundPatternElement& next = elements[i + 1];
    if (!el.node_table_name || !el.node_table_id || !edge.rel_table_name || !edge.rel_table_id ||
        !next.node_table_name || !next.node_table_id) {
      return std::nullopt;
    }
    if (!sides.centre_scan) {
      sides.centre_scan = node_scan(el);
    } else if (sides.centre_scan->table_name != *el.node_table_name ||
               sides.centre_scan->table_id != *el.node_table_id) {
      return std::nullopt;
    }
    LogicalPlan side;
    side.push_back(*sides.centre_scan);
    LogicalExtend step{*edge.rel_table_name, *edge.rel_table_id, edge.variable.value_or(""), centre,
                       Direction::LeftToRight, *next.node_variable, *next.node_table_name,
                       *next.node_table_id, 0};
    step.bound_table_id = *el.node_table_id;
    side.push_back(std::move(step));
    sides.build_sides.push_back(std::move(side));
    sides.spokes.insert(*next.node_variable);
    sides.spoke_tables[*next.node_variable] = *next.node_table_id;
    covered.insert(i);
    covered.insert(i + 1);
  }
  return sides;
}

// The relationships between two spokes: each extended into a fresh closure
// variable that must be the same node as its spoke.
std::optional<LogicalPlan> cycle_closing(const std::vector<BoundPatternElement>& elements,
                                         const std::vector<std::size_t>& rel_positions, const std::string& centre,
                                         CycleSides& sides, std::set<std::size_t>& covered) {
  LogicalPlan closing;
  for (std::size_t i : rel_positions) {
    const BoundPatternElement& el = elements[i];
    if (*el.node_variable == centre) continue;
    const BoundPatternEdge& edge = *el.edge;
    const BoundPatternElement& next = elements[i + 1];
    const std::string& u = *el.node_variable;
    const std::string& v = *next.node_variable;
    if (!sides.spokes.contains(u) || !sides.spokes.contains(v) || !edge.rel_table_name || !edge.rel_table_id ||
        !next.node_table_name || !next.node_table_id) {
      return std::nullopt;
    }
    std::string closure = fmt::format("__wcoj_closure_{}_{}", *edge.rel_table_name, v);
    LogicalExtend step{*edge.rel_table_name, *edge.rel_table_id, edge.variable.value_or(""), u,
                       edge.direction, closure, *next.node_table_name, *next.node_table_id, 0};
    step.bound_table_id = sides.spoke_tables[u];
    closing.push_back(std::move(step));
    closing.push_back(same_node_filter(closure, v));
    covered.insert(i);
    covered.insert(i + 1);
  }
  return closing;
}

// The build sides joined by a union, in order.
LogicalOperator union_of_sides(std::vector<LogicalPlan>& build_sides) {
  std::optional<LogicalOperator> combined;
  for (LogicalPlan& side : build_sides) {
    if (!combined) {
      combined.emplace(wrap_plan(std::move(side)));
    } else {
      combined.emplace(LogicalUnion{OperatorBox(std::move(*combined)), OperatorBox(wrap_plan(std::move(side))), true,
                                    0});
    }
  }
  return std::move(*combined);
}

}  // namespace

bool try_cycle_plan(const std::vector<BoundPatternElement>& elements, QueryPlanState& state) {
  const auto rel_positions = cycle_rel_positions(elements);
  if (!rel_positions) return false;
  // A cycle through a variable bound earlier is planned by the ordinary walk,
  // which checks the bound variable instead of scanning it again.
  for (const BoundPatternElement& el : elements) {
    if (is_bound(el.node_variable, state)) return false;
  }
  const auto centre = cycle_centre(elements, *rel_positions);
  if (!centre) return false;
  std::set<std::size_t> covered;
  auto sides = cycle_sides(elements, *rel_positions, *centre, covered);
  if (!sides) return false;
  auto closing = cycle_closing(elements, *rel_positions, *centre, *sides, covered);
  if (!closing) return false;
  if (covered.size() != elements.size()) return false;

  const auto num_sides = static_cast<std::uint32_t>(sides->build_sides.size());
  LogicalOperator combined = union_of_sides(sides->build_sides);
  std::vector<binder::BoundExprHandle> keys(num_sides, bound_node(*centre));
  state.open_segment();
  state.pattern_parts.push_back(LogicalIntersect{num_sides, std::move(keys), OperatorBox(std::move(combined)),
                                                 OperatorBox(LogicalOperator(std::move(*sides->centre_scan))), 0});
  for (LogicalOperator& op : *closing) state.expansions.push_back({std::move(op), nullptr});
  for (const BoundPatternElement& el : elements) {
    mark_bound(el.node_variable, state);
    if (el.node_variable && el.node_table_name) {
      state.node_tables[*el.node_variable] = {*el.node_table_name, el.node_table_id.value_or(kNoTableId)};
    }
    if (el.edge) mark_bound(el.edge->variable, state);
  }
  return true;
}

namespace {

Direction reversed(Direction d) {
  switch (d) {
    case Direction::LeftToRight: return Direction::RightToLeft;
    case Direction::RightToLeft: return Direction::LeftToRight;
    case Direction::Both: return Direction::Both;
  }
  return d;
}

// The path elements[begin, end) written the other way round: the same
// matches, walked from its last node.
void append_reversed_path(const std::vector<BoundPatternElement>& elements, std::size_t begin, std::size_t end,
                          std::vector<BoundPatternElement>& out) {
  for (std::size_t i = end; i-- > begin;) {
    const BoundPatternElement& node = elements[i];
    BoundPatternElement el;
    el.node_variable = node.node_variable;
    el.node_table_name = node.node_table_name;
    el.node_table_id = node.node_table_id;
    el.node_properties = node.node_properties;
    if (i > begin && elements[i - 1].edge) {
      BoundPatternEdge edge = *elements[i - 1].edge;
      edge.direction = reversed(edge.direction);
      el.edge = std::move(edge);
    }
    out.push_back(std::move(el));
  }
}

// Whether the path of elements [begin, end) is turned round (see
// oriented_paths).
bool turns_round(const std::vector<BoundPatternElement>& elements, std::size_t begin, std::size_t end,
                 const QueryPlanState& state) {
  return end - begin > 1 && !is_bound(elements[begin].node_variable, state) &&
         is_bound(elements[end - 1].node_variable, state);
}

// Whether any path of the pattern is turned round (most are not: the
// pattern is then planned as written, without a copy).
bool turns_any_path(const std::vector<BoundPatternElement>& elements, const QueryPlanState& state) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].edge && i + 1 < elements.size()) continue;
    if (turns_round(elements, begin, i + 1, state)) return true;
    begin = i + 1;
  }
  return false;
}

// Each path of the clause, walked from the end that the rows already
// carry: a path whose first node is not bound but whose last node is, is
// turned round, so that it expands from the bound node instead of scanning
// (or failing on) an unlabelled first node and closing onto the bound one.
std::vector<BoundPatternElement> oriented_paths(const std::vector<BoundPatternElement>& elements,
                                                const QueryPlanState& state) {
  std::vector<BoundPatternElement> out;
  out.reserve(elements.size());
  std::size_t begin = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].edge && i + 1 < elements.size()) continue;
    const std::size_t end = i + 1;
    if (turns_round(elements, begin, end, state)) {
      append_reversed_path(elements, begin, end, out);
    } else {
      out.insert(out.end(), elements.begin() + static_cast<std::ptrdiff_t>(begin),
                 elements.begin() + static_cast<std::ptrdiff_t>(end));
    }
    begin = end;
  }
  return out;
}

// The node table of the bound node `el` starts a step from: the table the
// plan bound its variable to, else its label's; none when neither is known.
std::optional<std::uint64_t> known_table(const BoundPatternElement& el, const QueryPlanState& state) {
  std::optional<std::uint64_t> id = el.node_table_id;
  if (el.node_variable) {
    if (auto table = state.node_tables.find(*el.node_variable); table != state.node_tables.end()) id = table->second.id;
  }
  if (id == kNoTableId) return std::nullopt;
  return id;
}

std::string fresh_name(std::string_view stem, QueryPlanState& state) {
  return fmt::format("{}#{}", stem, ++state.fresh_counter);
}

// A variable-length walk from a node back to itself. The expansion keeps
// each node's first (shortest) discovery only, so the source, found at hop
// 0, is never reached again; the walk is therefore planned as its first
// step followed by the rest of the walk from there, which may end on the
// source after lower-1..upper-1 more hops. A directed first step is one
// Extend within the node's own table (a directed cycle needs a rel table
// from and to that table), so a self-loop is a first step too, and a row
// comes per first edge through which the node comes back to itself. An
// undirected first step may leave the table, so it is a one-hop expansion
// to each distinct neighbour (a self-loop, the source itself, is not one).
// A named relationship is the whole walk: the first step's edge is kept
// under a fresh name and the rest of the walk begins its path with the
// source and that edge.
void plan_cycle_back(LogicalRecursiveExtend rec, const BoundPatternEdge& edge, QueryPlanState& state) {
  const std::string source = rec.source_var;
  const std::string step = fresh_name("_step", state);
  const bool named = edge.variable && !binder::is_hidden_name(*edge.variable);
  const std::string first_edge = named ? fresh_name("_first", state) : std::string();
  if (!named) rec.edge_var.reset();
  const auto table = state.node_tables.find(source);
  if (rec.direction != ExtendDirection::Both && table != state.node_tables.end()) {
    LogicalExtend first{*edge.rel_table_name, edge.rel_table_id.value_or(kNoTableId), first_edge,
                        source, edge.direction, step, table->second.name, table->second.id, 0};
    first.bound_table_id = table->second.id;
    state.expansions.push_back({std::move(first), nullptr});
  } else {
    LogicalRecursiveExtend first = rec;
    first.edge_var = named ? std::optional<std::string>(first_edge) : std::nullopt;
    first.target_var = step;
    first.lower_bound = 1;
    first.upper_bound = 1;
    state.expansions.push_back({std::move(first), nullptr});
  }
  if (named) {
    rec.head_node_var = source;
    rec.head_edge_var = first_edge;
  }
  rec.source_var = step;
  // The rest of the walk starts at the first step's far end: the table at
  // the relationship's other end from the source's.
  if (edge.rel_src_table_id && edge.rel_dst_table_id) {
    const std::uint64_t src = *edge.rel_src_table_id;
    const std::uint64_t dst = *edge.rel_dst_table_id;
    if (rec.source_table_id == src) {
      rec.source_table_id = dst;
    } else if (rec.source_table_id == dst) {
      rec.source_table_id = src;
    }
  }
  rec.lower_bound -= 1;
  rec.upper_bound -= 1;
  rec.target_var = fresh_name("_reach", state);
  const std::string target = rec.target_var;
  state.expansions.push_back({std::move(rec), nullptr});
  state.expansions.push_back({same_node_filter(target, source), nullptr});
}

// The variable-length expansion of `el` into `next` (absent at a path's
// end), appended as segment steps. The expansion runs over the rows (it
// reads "{source}._id" and carries the source row's columns); the target
// is then tied to the destination: a bound destination keeps the rows that
// reach it, a labelled one joins its table's rows (its columns, label and
// visibility), an unlabelled one is the target itself ("{dst}._id" only).
void plan_recursive_step(const BoundPatternElement& el, const BoundPatternElement* next, QueryPlanState& state) {
  const BoundPatternEdge& edge = *el.edge;
  LogicalRecursiveExtend rec;
  rec.source_var = el.node_variable.value_or("");
  rec.source_table_id = el.node_table_id.value_or(kNoTableId);
  rec.edge_var = edge.variable;
  if (edge.rel_table_id) rec.rel_table_ids.push_back(*edge.rel_table_id);
  rec.rel_labels.push_back(*edge.rel_table_name);
  rec.lower_bound = edge.lower_bound.value_or(0);
  rec.upper_bound = edge.upper_bound.value_or(1);
  rec.direction = extend_direction(edge.direction);

  const std::string dst = next != nullptr ? next->node_variable.value_or("") : std::string();
  const bool dst_bound = !dst.empty() && state.bound_variables.contains(dst);
  const bool dst_scanned = !dst.empty() && !dst_bound && next->node_table_name;
  if (!dst_bound && !dst_scanned) {
    rec.target_var = dst;
    state.expansions.push_back({std::move(rec), nullptr});
    mark_bound(dst, state);
    return;
  }
  if (dst_bound && dst == rec.source_var && rec.lower_bound >= 1 && rec.upper_bound >= 1) {
    plan_cycle_back(std::move(rec), edge, state);
    return;
  }
  const std::string target = fresh_name("_reach", state);
  rec.target_var = target;
  if (dst_bound) {
    // The search from each row ends at the row's destination.
    if (const auto table = state.node_tables.find(dst); table != state.node_tables.end()) {
      rec.bound_target_var = dst;
      rec.bound_target_table = table->second.id;
    }
  }
  if (!dst_bound && next->node_table_id) rec.target_table = *next->node_table_id;
  state.expansions.push_back({std::move(rec), nullptr});
  if (dst_bound) {
    state.expansions.push_back({same_node_filter(target, dst), nullptr});
    return;
  }
  state.expansions.push_back(
      {node_scan(*next), bound_same_node(target, dst)});
  mark_bound(dst, state);
  state.node_tables[dst] = {*next->node_table_name, next->node_table_id.value_or(kNoTableId)};
}

// One fixed-length relationship from `el` to `next` (none at a pattern's
// end) planned as an Extend.
void plan_extend(const BoundPatternElement& el, const BoundPatternEdge& edge, const BoundPatternElement* next,
                 QueryPlanState& state) {
  const std::string dst = next != nullptr ? next->node_variable.value_or("") : std::string();
  LogicalExtend extend{*edge.rel_table_name,
                       edge.rel_table_id.value_or(kNoTableId),
                       edge.variable.value_or(""),
                       el.node_variable.value_or(""),
                       edge.direction,
                       dst,
                       next != nullptr ? next->node_table_name.value_or("") : std::string(),
                       next != nullptr ? next->node_table_id.value_or(kNoTableId) : kNoTableId,
                       0};
  extend.rel_src_table_id = edge.rel_src_table_id;
  extend.rel_dst_table_id = edge.rel_dst_table_id;
  extend.bound_table_id = known_table(el, state);
  if (!dst.empty() && state.bound_variables.contains(dst)) {
    // Closing onto a bound node: expand into a fresh variable and keep
    // the rows that reach the same node. A repeated variable without
    // label (the far end of a self-loop) reads the table it was bound to.
    if (extend.dst_table_name.empty()) {
      if (auto table = state.node_tables.find(dst); table != state.node_tables.end()) {
        extend.dst_table_name = table->second.name;
        extend.dst_table_id = table->second.id;
      }
    }
    std::string fresh = fresh_name("_rebound", state);
    extend.dst_node_var = fresh;
    state.expansions.push_back({std::move(extend), nullptr});
    state.expansions.push_back({same_node_filter(fresh, dst), nullptr});
  } else {
    if (!dst.empty() && !extend.dst_table_name.empty()) {
      state.node_tables[dst] = {extend.dst_table_name, extend.dst_table_id};
    }
    state.expansions.push_back({std::move(extend), nullptr});
    mark_bound(dst, state);
  }
}

}  // namespace

std::expected<void, PlanError> plan_match(const std::vector<BoundPatternElement>& written,
                                          const std::optional<binder::BoundFtsQuery>& fts, QueryPlanState& state) {
  state.open_segment();
  const auto edges = std::count_if(written.begin(), written.end(), [](const auto& e) { return e.edge.has_value(); });
  if (edges >= 2 && try_cycle_plan(written, state)) return {};
  std::vector<BoundPatternElement> turned;
  if (turns_any_path(written, state)) turned = oriented_paths(written, state);
  const std::vector<BoundPatternElement>& elements = turned.empty() ? written : turned;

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
    mark_bound(el.node_variable, state);
    if (el.node_variable) {
      state.node_tables[*el.node_variable] = {*el.node_table_name, el.node_table_id.value_or(kNoTableId)};
    }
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
    if (edge.lower_bound || edge.upper_bound) {
      plan_recursive_step(el, next, state);
      mark_bound(edge.variable, state);
      reached = true;
      continue;
    }
    plan_extend(el, edge, next, state);
    mark_bound(edge.variable, state);
    reached = true;
  }
  return {};
}
namespace {

// The OPTIONAL MATCH pattern planned on its own: the key variable (a bound
// node the pattern names) is scanned under its own name, every other bound
// node is renamed to a fresh variable whose identity with the bound one
// joins `ties`, and the conjuncts that name only the pattern's own
// variables (and the key) filter it.
struct OptionalSide {
  LogicalPlan plan;
  std::vector<binder::BoundExprHandle> ties;
  std::set<std::string> introduced;
};

std::expected<OptionalSide, PlanError> plan_optional_side(const binder::BoundMatch& match,
                                                          const std::optional<std::string>& key,
                                                          std::vector<binder::BoundExprHandle>& shared_conjuncts,
                                                          QueryPlanState& state) {
  OptionalSide side;
  QueryPlanState sub;
  sub.node_tables = state.node_tables;
  sub.fresh_counter = state.fresh_counter;
  if (key) {
    auto table = state.node_tables.find(*key);
    if (table == state.node_tables.end()) {
      return std::unexpected(PlanError(fmt::format(
          "OPTIONAL MATCH cannot start from node '{}': its node table is not known here; give it a label",
          shown(key, "_anon_"))));
    }
    LogicalScanNode scan;
    scan.table_name = table->second.name;
    scan.table_id = table->second.id;
    scan.alias = *key;
    sub.rows.push_back(std::move(scan));
    sub.bound_variables.insert(*key);
  }
  std::map<std::string, std::string> renamed;
  std::vector<BoundPatternElement> elements = match.patterns;
  for (BoundPatternElement& el : elements) {
    if (el.node_variable && *el.node_variable != key && state.bound_variables.contains(*el.node_variable)) {
      const std::string bound = *el.node_variable;
      auto [it, added] = renamed.try_emplace(bound, "");
      if (added) {
        it->second = fresh_name("_optbound", state);
        side.ties.push_back(bound_same_node(it->second, bound));
      }
      el.node_variable = it->second;
      if (!el.node_table_name) {
        if (auto table = state.node_tables.find(bound); table != state.node_tables.end()) {
          el.node_table_name = table->second.name;
          el.node_table_id = table->second.id;
        }
      }
    } else if (el.node_variable && !state.bound_variables.contains(*el.node_variable)) {
      side.introduced.insert(*el.node_variable);
    }
    if (el.edge && el.edge->variable) side.introduced.insert(*el.edge->variable);
  }
  sub.fresh_counter = state.fresh_counter;
  if (auto planned = plan_match(elements, std::nullopt, sub); !planned) return std::unexpected(planned.error());
  state.fresh_counter = sub.fresh_counter;

  // Conjuncts over the pattern's own variables (and the key, which the
  // side carries) filter the side; the rest are decided on the combined
  // row by the join.
  if (match.condition) {
    std::vector<binder::BoundExprHandle> own;
    for (binder::BoundExprHandle& c : split_conjuncts(match.condition->bound)) {
      const auto vars = expression_variables(*c);
      const bool is_own = std::all_of(vars.begin(), vars.end(), [&](const std::string& v) {
        return side.introduced.contains(v) || (key && v == *key);
      });
      if (is_own) {
        own.push_back(std::move(c));
      } else {
        shared_conjuncts.push_back(std::move(c));
      }
    }
    sub.pending_where = binder::bound_and(own);
  }
  assemble_segment(sub);
  side.plan = std::move(sub.rows);
  for (const auto& [name, table] : sub.node_tables) {
    if (side.introduced.contains(name)) state.node_tables[name] = table;
  }
  return side;
}

}  // namespace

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
    // OptionalExtend reads the adjacency keyed by the bound node's offset
    // without checking either end's table: only right when the bound node
    // is of the table the step starts from and the destination's label is
    // the table it ends in (both one table for an undirected step).
    const auto first_table = first.node_variable ? state.node_tables.find(*first.node_variable) : state.node_tables.end();
    bool ends_fit = first_table != state.node_tables.end() && second.node_table_id && edge.rel_src_table_id &&
                    edge.rel_dst_table_id;
    if (ends_fit) {
      const std::uint64_t from = first_table->second.id;
      const std::uint64_t to = *second.node_table_id;
      const std::uint64_t src = *edge.rel_src_table_id;
      const std::uint64_t dst = *edge.rel_dst_table_id;
      switch (edge.direction) {
        case Direction::LeftToRight: ends_fit = from == src && to == dst; break;
        case Direction::RightToLeft: ends_fit = from == dst && to == src; break;
        case Direction::Both: ends_fit = src == dst && from == src && to == src; break;
      }
    }
    if (named_rel && ends_fit && edge.rel_table_name && !edge.rel_table_name->empty() && !edge.lower_bound &&
        !edge.upper_bound && edge.properties.empty() && !first.node_table_name && first.node_properties.empty() &&
        is_bound(first.node_variable, state) && anonymous_dst && second.node_properties.empty() &&
        second.node_table_name) {
      state.rows.push_back(LogicalOptionalExtend{std::move(left_plan), *edge.rel_table_name,
                                                 edge.rel_table_id.value_or(kNoTableId), *edge.variable,
                                                 *first.node_variable, "", edge.direction, 0});
      mark_bound(edge.variable, state);
      return {};
    }
  }

  // The key: the first bound node the pattern names. The optional side is
  // planned from a scan of its table and joined to the rows on its "_id",
  // so each left row meets the matches of its own node, and rows that
  // repeat a node are not multiplied. Without a bound node every left row
  // meets every match.
  std::optional<std::string> key;
  for (const BoundPatternElement& el : elements) {
    if (is_bound(el.node_variable, state)) {
      key = el.node_variable;
      break;
    }
  }
  std::vector<binder::BoundExprHandle> shared;
  auto side = plan_optional_side(match, key, shared, state);
  if (!side) return std::unexpected(std::move(side.error()));
  for (binder::BoundExprHandle& tie : side->ties) shared.push_back(std::move(tie));

  // Without earlier rows the left side is the plan's one starting row.
  const auto as_operator = [](LogicalPlan plan) -> LogicalOperator {
    if (plan.empty()) return LogicalLimit{std::numeric_limits<std::uint64_t>::max(), 0, {}, 0};
    if (plan.size() == 1) return std::move(plan.front());
    return wrap_plan(std::move(plan));
  };
  state.rows.push_back(LogicalOptionalMatch{OperatorBox(as_operator(std::move(left_plan))),
                                            OperatorBox(as_operator(std::move(side->plan))), binder::bound_and(shared),
                                            0});
  for (const std::string& v : side->introduced) state.bound_variables.insert(v);
  return {};
}

}  // namespace tolv::planner
