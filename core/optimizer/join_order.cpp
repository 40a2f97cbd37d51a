#include "core/optimizer/join_order.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/binder/query/bind_expression.h"
#include "core/optimizer/plan_kinds.h"
#include "core/planner/join_tree.h"

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records

namespace {

// An equality a key of the rebuilt tree may take, and its debug text, by
// which equal equalities are found.
struct Equality {
  binder::BoundExprHandle bound;
  std::string text;
};

// A join equality of a Filter and the variables each operand reads.
struct JoinEdge {
  std::set<std::string> left_vars;
  std::set<std::string> right_vars;
  Equality equality;
};

struct JoinPlanEntry {
  bool valid = false;
  double cost = 0.0;
  double cardinality = 0.0;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
};

struct Collection {
  std::vector<const LogicalOperator*> relations;
  std::vector<std::uint64_t> cardinalities;
  std::vector<JoinEdge> edges;
  std::vector<Equality> predicates;  // HashJoin keys
  std::vector<const binder::BoundExprHandle*> filter_conjunct_roots;  // top-level Filter conditions, run order
  bool rebuildable = true;
};

// The conjuncts of an And tree, each sharing its root's handle.
void split_bound(const binder::BoundExprHandle& e, std::vector<binder::BoundExprHandle>& out) {
  if (const auto* b = e->as<binder::BoundExpr::BinaryOp>(); b != nullptr && b->op == binder::BinaryOperator::And) {
    split_bound(binder::BoundExprHandle(e, &e->children[0]), out);
    split_bound(binder::BoundExprHandle(e, &e->children[1]), out);
    return;
  }
  out.push_back(e);
}

void collect_edges(const binder::BoundExprHandle& e, Collection& c) {
  std::vector<binder::BoundExprHandle> conjuncts;
  split_bound(e, conjuncts);
  for (binder::BoundExprHandle& conjunct : conjuncts) {
    auto vars = join_operand_variables(*conjunct);
    if (!vars) continue;
    std::string text = conjunct->debug_string();
    c.edges.push_back(
        JoinEdge{std::move(vars->first), std::move(vars->second), Equality{std::move(conjunct), std::move(text)}});
  }
}

void collect_keys(const std::vector<binder::BoundExprHandle>& keys, Collection& c) {
  for (const binder::BoundExprHandle& key : keys) c.predicates.push_back(Equality{key, key->debug_string()});
}

void collect(const LogicalOperator& op, bool top_level, Collection& c) {
  // An UNWIND of a list that reads a variable (`UNWIND l AS x` after
  // `UNWIND ... AS l`) runs on the rows before it: it is no relation of its own.
  if (const auto* u = op.as<LogicalUnwind>(); u != nullptr && !expression_variables(*u->expression).empty()) {
    c.rebuildable = false;
    return;
  }
  if (op.is<LogicalScanNode>() || op.is<LogicalScanRel>() || op.is<LogicalTableFunctionCall>() ||
      op.is<LogicalUnwind>()) {
    c.relations.push_back(&op);
    c.cardinalities.push_back(op.cardinality());
  } else if (op.is<LogicalCountRelTable>() || op.is<LogicalCountNodeTable>()) {
    c.relations.push_back(&op);
    c.cardinalities.push_back(1);
  } else if (const auto* f = op.as<LogicalFilter>()) {
    if (!top_level || !f->children.empty()) {
      c.rebuildable = false;
      return;
    }
    collect_edges(f->expression, c);
    c.filter_conjunct_roots.push_back(&f->expression);
  } else if (const auto* p = op.as<LogicalProjection>()) {
    if (top_level || !p->expressions.empty()) {
      c.rebuildable = false;
      return;
    }
    for (const LogicalOperator& child : p->children) collect(child, false, c);
  } else if (const auto* j = op.as<LogicalHashJoin>()) {
    collect_keys(j->join_keys, c);
    collect(*j->probe_side, false, c);
    collect(*j->build_side, false, c);
  } else if (const auto* x = op.as<LogicalCrossProduct>()) {
    collect(*x->left, false, c);
    collect(*x->right, false, c);
  } else {
    c.rebuildable = false;
  }
}

std::uint64_t to_count(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::optional<std::string> relation_name(const LogicalOperator& op) {
  if (const auto* s = op.as<LogicalScanNode>()) return s->alias ? *s->alias : s->table_name;
  if (const auto* r = op.as<LogicalScanRel>()) return r->table_name;
  if (const auto* t = op.as<LogicalTableFunctionCall>()) return t->function_name;
  if (const auto* u = op.as<LogicalUnwind>()) return u->variable;
  return std::nullopt;
}

class JoinSearch {
 public:
  explicit JoinSearch(const Collection& c) : c_(c), table_(std::size_t{1} << c.relations.size()) {
    for (std::size_t i = 0; i < c.relations.size(); ++i) {
      if (auto name = relation_name(*c.relations[i])) index_by_name_[*name] = i;  // a later relation wins
    }
    adjacency_.assign(c.relations.size(), 0);
    // An equality whose operands each read one relation connects the two;
    // one reading several connects a split only where its operands fall
    // apart as the split does.
    for (const JoinEdge& e : c.edges) {
      const std::uint64_t l = mask_of(e.left_vars);
      const std::uint64_t r = mask_of(e.right_vars);
      if (l == 0 || r == 0 || (l & r) != 0) continue;
      if (std::popcount(l) != 1 || std::popcount(r) != 1) {
        hyper_.emplace_back(l, r);
        continue;
      }
      adjacency_[static_cast<std::size_t>(std::countr_zero(l))] |= r;
      adjacency_[static_cast<std::size_t>(std::countr_zero(r))] |= l;
    }
  }

  // Fills the table; false when the full set has no plan.
  bool search() {
    const std::size_t n = c_.relations.size();
    for (std::size_t i = 0; i < n; ++i) {
      table_[std::size_t{1} << i] = JoinPlanEntry{true, 0.0, static_cast<double>(c_.cardinalities[i]), 0, 0};
    }
    const std::uint64_t full = (std::uint64_t{1} << n) - 1;
    // neighbours_[s]: the relations adjacent to some member of s, so that
    // testing a split for an edge is one AND.
    neighbours_.assign(std::size_t{1} << n, 0);
    for (std::uint64_t s = 1; s <= full; ++s) {
      neighbours_[s] = neighbours_[s & (s - 1)] | adjacency_[static_cast<std::size_t>(std::countr_zero(s))];
    }
    for (std::uint64_t s = 1; s <= full; ++s) {
      if ((s & (s - 1)) == 0) continue;
      JoinPlanEntry best;
      for (std::uint64_t l = s & (s - 1); l != 0; l = (l - 1) & s) {
        const std::uint64_t r = s ^ l;
        if (l >= r || !table_[l].valid || !table_[r].valid) continue;
        const JoinPlanEntry& a = table_[l];
        const JoinPlanEntry& b = table_[r];
        double cost = 0.0;
        double card = 0.0;
        if ((neighbours_[l] & r) != 0 || connects(l, r)) {
          card = a.cardinality * b.cardinality * 0.1;
          cost = std::fmin(a.cardinality, b.cardinality) + ((a.cost + b.cost) + card);
        } else {
          card = a.cardinality * b.cardinality;
          cost = ((a.cost + b.cost) + card) + 1e9;
        }
        if (!best.valid || cost < best.cost) best = JoinPlanEntry{true, cost, card, l, r};
      }
      table_[s] = best;
    }
    return table_[full].valid;
  }

  LogicalOperator build(std::uint64_t s) {
    if ((s & (s - 1)) == 0) return *c_.relations[static_cast<std::size_t>(std::countr_zero(s))];
    const JoinPlanEntry& entry = table_[s];
    LogicalOperator left = build(entry.left);
    LogicalOperator right = build(entry.right);
    std::vector<binder::BoundExprHandle> keys;
    std::vector<const std::string*> key_texts;
    const auto add_key = [&](const Equality& k) {
      const auto same = [&k](const std::string* text) { return *text == k.text; };
      if (std::ranges::any_of(key_texts, same)) return;
      keys.push_back(k.bound);
      key_texts.push_back(&k.text);
      if (!used(k.text)) used_keys_.push_back(k.text);
    };
    for (const Equality& p : c_.predicates) {
      auto vars = join_operand_variables(*p.bound);
      if (vars && crosses(vars->first, vars->second, entry.left, entry.right)) add_key(p);
    }
    for (const JoinEdge& e : c_.edges) {
      if (crosses(e.left_vars, e.right_vars, entry.left, entry.right)) add_key(e.equality);
    }
    const std::uint64_t card = to_count(entry.cardinality);
    if (keys.empty()) return LogicalCrossProduct{OperatorBox(std::move(left)), OperatorBox(std::move(right)), card};
    const bool right_builds = table_[entry.left].cardinality >= table_[entry.right].cardinality;
    if (right_builds) {
      return LogicalHashJoin{std::move(keys), OperatorBox(std::move(right)), OperatorBox(std::move(left)), card, false};
    }
    return LogicalHashJoin{std::move(keys), OperatorBox(std::move(left)), OperatorBox(std::move(right)), card, false};
  }

  bool used(const std::string& text) const { return std::ranges::find(used_keys_, text) != used_keys_.end(); }

 private:
  // Whether an equality with an operand over several relations keys the
  // split of `l` and `r`.
  bool connects(std::uint64_t l, std::uint64_t r) const {
    const auto within = [](std::uint64_t m, std::uint64_t side) { return (m & ~side) == 0; };
    return std::ranges::any_of(hyper_, [&](const std::pair<std::uint64_t, std::uint64_t>& e) {
      return (within(e.first, l) && within(e.second, r)) || (within(e.first, r) && within(e.second, l));
    });
  }

  // The relations the variables name; 0 when one is no relation of the run.
  std::uint64_t mask_of(const std::set<std::string>& vars) const {
    std::uint64_t mask = 0;
    for (const std::string& v : vars) {
      auto it = index_by_name_.find(v);
      if (it == index_by_name_.end()) return 0;
      mask |= std::uint64_t{1} << it->second;
    }
    return mask;
  }

  // Whether one operand reads only relations of `l` and the other only
  // relations of `r`.
  bool crosses(const std::set<std::string>& a, const std::set<std::string>& b, std::uint64_t l,
               std::uint64_t r) const {
    const std::uint64_t ma = mask_of(a);
    const std::uint64_t mb = mask_of(b);
    if (ma == 0 || mb == 0) return false;
    const auto within = [](std::uint64_t m, std::uint64_t side) { return (m & ~side) == 0; };
    return (within(ma, l) && within(mb, r)) || (within(ma, r) && within(mb, l));
  }

  const Collection& c_;
  std::vector<JoinPlanEntry> table_;
  std::map<std::string, std::size_t> index_by_name_;
  std::vector<std::uint64_t> adjacency_;
  std::vector<std::uint64_t> neighbours_;
  // Equalities with an operand over several relations, as relation masks.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> hyper_;
  std::vector<std::string> used_keys_;  // debug texts
};

}  // namespace

bool is_join_equality(const binder::BoundExpr& e) { return join_operand_variables(e).has_value(); }

std::optional<LogicalPlan> optimize_join_order(const LogicalPlan& run) {
  Collection c;
  for (const LogicalOperator& op : run) collect(op, true, c);
  if (!c.rebuildable || c.relations.size() < 2 || c.relations.size() > kMaxJoinRelations) return std::nullopt;
  JoinSearch search(c);
  if (!search.search()) return std::nullopt;
  LogicalPlan out;
  out.push_back(search.build((std::uint64_t{1} << c.relations.size()) - 1));
  // Whatever no key of the new tree enforces keeps filtering.
  std::vector<binder::BoundExprHandle> remaining;
  std::vector<std::string> remaining_texts;
  std::vector<binder::BoundExprHandle> conjuncts;
  for (const binder::BoundExprHandle* root : c.filter_conjunct_roots) {
    conjuncts.clear();
    split_bound(*root, conjuncts);
    for (binder::BoundExprHandle& conjunct : conjuncts) {
      std::string text = conjunct->debug_string();
      if (search.used(text)) continue;
      remaining.push_back(std::move(conjunct));
      remaining_texts.push_back(std::move(text));
    }
  }
  for (const Equality& p : c.predicates) {
    if (!search.used(p.text) && std::ranges::find(remaining_texts, p.text) == remaining_texts.end()) {
      remaining.push_back(p.bound);
      remaining_texts.push_back(p.text);
    }
  }
  if (!remaining.empty()) out.push_back(LogicalFilter{binder::bound_and(remaining), {}, 0});
  return out;
}

LogicalPlan join_optimization(LogicalPlan plan) {
  // A run is reordered only when it holds two relations or more: without
  // joins that takes two scans.
  if (!has_operator<LogicalHashJoin>(plan) && !has_operator<LogicalCrossProduct>(plan) &&
      std::ranges::count_if(plan, [](const LogicalOperator& op) {
        return op.is<LogicalScanNode>() || op.is<LogicalScanRel>();
      }) < 2) {
    return plan;
  }
  LogicalPlan out;
  out.reserve(plan.size());
  LogicalPlan run;
  const auto flush = [&] {
    if (auto rebuilt = optimize_join_order(run)) {
      for (LogicalOperator& op : *rebuilt) out.push_back(std::move(op));
    } else {
      for (LogicalOperator& op : run) out.push_back(std::move(op));
    }
    run.clear();
  };
  for (LogicalOperator& op : plan) {
    if (op.is<LogicalScanNode>() || op.is<LogicalScanRel>() || op.is<LogicalFilter>() || op.is<LogicalHashJoin>() ||
        op.is<LogicalCrossProduct>()) {
      run.push_back(std::move(op));
      continue;
    }
    flush();
    out.push_back(std::move(op));
  }
  flush();
  return out;
}

}  // namespace tolv::optimizer
