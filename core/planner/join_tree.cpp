/*
 * Folds the parts of a pattern into a left-deep join tree and then turns that tree into operators.
 * order_joins copies single-variable conjuncts into the scans, collects the equalities usable as
 * keys, and adds the parts one at a time, using the set of names joined so far to choose between a
 * hash join and a cross product. materialize_join_tree then consumes the tree from the leaves up.
 * Conjuncts are shared through handles and not taken out of the condition.
 */
#include "core/planner/join_tree.h"

#include <algorithm>
#include <utility>

#include "core/binder/query/bind_expression.h"
#include "core/planner/early_filters.h"

namespace tolv::planner {

namespace {

bool is_and(const binder::BoundExpr& e) {
  const auto* b = e.as<binder::BoundExpr::BinaryOp>();
  return b != nullptr && b->op == ast::BinaryOperator::And;
}

// A child's handle shares its root's.
void split_into(const binder::BoundExprHandle& b, std::vector<binder::BoundExprHandle>& out) {
  // Going left before right keeps the written order: (p AND q) AND r comes out as p, q, r. An OR
  // is one conjunct even when it has ANDs below it.
  if (is_and(*b)) {
    split_into(binder::BoundExprHandle(b, &b->children[0]), out);
    split_into(binder::BoundExprHandle(b, &b->children[1]), out);
    return;
  }
  out.push_back(b);
}

void collect_variables(const binder::BoundExpr& e, std::set<std::string>& out) {
  if (const auto* c = e.as<binder::BoundExpr::ColumnRef>()) {
    out.insert(c->name);
    return;
  }
  // Variables used inside EXISTS go unreported, so a result of {a} alone does not prove that the
  // expression depends on a only. The callers that move an expression also ask
  // can_evaluate_in_scan, which turns EXISTS down.
  if (e.is<binder::BoundExpr::Exists>()) return;
  for (const binder::BoundExpr& child : e.children) collect_variables(child, out);
}

// The result points into the part's own alias, so it must be read before the part is moved from.
// Parts other than aliased node scans have no name.
const std::string* part_name(const LogicalOperator& part) {
  if (const auto* scan = part.as<LogicalScanNode>(); scan != nullptr && scan->alias) return &*scan->alias;
  return nullptr;
}

std::unique_ptr<JoinTree> leaf(LogicalOperator op) {
  auto t = std::make_unique<JoinTree>();
  t->kind = JoinTree::Kind::Leaf;
  t->leaf.emplace(std::move(op));
  return t;
}

}  // namespace

std::vector<binder::BoundExprHandle> split_conjuncts(const binder::BoundExprHandle& condition) {
  std::vector<binder::BoundExprHandle> out;
  split_into(condition, out);
  return out;
}

binder::BoundExprHandle and_onto(binder::BoundExprHandle condition, binder::BoundExprHandle more) {
  if (condition == nullptr) return more;
  if (more == nullptr) return condition;
  return binder::bound_and(condition, more);
}

std::set<std::string> expression_variables(const binder::BoundExpr& expression) {
  std::set<std::string> out;
  collect_variables(expression, out);
  return out;
}

// For a.b.c this steps inward through the property accesses and returns a; for a.x + 1 it returns
// null. The pointer refers into the expression and is valid no longer than that.
const std::string* reduce_to_variable(const binder::BoundExpr& expression) {
  const binder::BoundExpr* e = &expression;
  while (e->is<binder::BoundExpr::PropertyRef>()) e = &e->children[0];
  if (const auto* c = e->as<binder::BoundExpr::ColumnRef>()) return &c->name;
  return nullptr;
}

namespace {

// An empty part is a subset of any set, which is one reason join_operand_variables turns down
// operands without variables.
bool subset(const std::set<std::string>& part, const std::set<std::string>& whole) {
  return std::ranges::all_of(part, [&whole](const std::string& v) { return whole.contains(v); });
}

}  // namespace

bool JoinCondition::links(const std::set<std::string>& a, const std::set<std::string>& b) const {
  // Either operand may belong to either side, so both ways round are tried. For a.x + b.y = c.z
  // this holds between {a, b} and {c}, but not between {a} and {c}.
  return (subset(left_vars, a) && subset(right_vars, b)) || (subset(left_vars, b) && subset(right_vars, a));
}

std::optional<std::pair<std::set<std::string>, std::set<std::string>>> join_operand_variables(
    const binder::BoundExpr& equality) {
  const auto* b = equality.as<binder::BoundExpr::BinaryOp>();
  if (b == nullptr || b->op != ast::BinaryOperator::Equal) return std::nullopt;
  const binder::BoundExpr& l = equality.children[0];
  const binder::BoundExpr& r = equality.children[1];
  std::set<std::string> left = expression_variables(l);
  std::set<std::string> right = expression_variables(r);
  // Turns down a.id = 5, whose right operand belongs to no side. The next check turns down a.x =
  // a.y + b.z, because its right operand would need columns from both sides.
  if (left.empty() || right.empty()) return std::nullopt;
  if (std::ranges::any_of(left, [&right](const std::string& v) { return right.contains(v); })) return std::nullopt;
  // A plain variable or property chain needs no check; anything computed is
  // evaluated once per row of its side, so it must give what it gives per pair.
  if (reduce_to_variable(l) == nullptr && !can_evaluate_in_scan(l)) return std::nullopt;
  if (reduce_to_variable(r) == nullptr && !can_evaluate_in_scan(r)) return std::nullopt;
  return std::pair{std::move(left), std::move(right)};
}

std::vector<JoinCondition> collect_join_conditions(const binder::BoundExprHandle& condition) {
  std::vector<JoinCondition> out;
  for (binder::BoundExprHandle& conjunct : split_conjuncts(condition)) {
    auto vars = join_operand_variables(*conjunct);
    if (!vars) continue;
    out.push_back(JoinCondition{std::move(vars->first), std::move(vars->second), std::move(conjunct)});
  }
  return out;
}

void push_down_scan_predicates(LogicalPlan& parts, const binder::BoundExprHandle& condition) {
  const std::vector<binder::BoundExprHandle> conjuncts = split_conjuncts(condition);
  std::vector<std::set<std::string>> names;
  names.reserve(conjuncts.size());
  for (const binder::BoundExprHandle& c : conjuncts) names.push_back(expression_variables(*c));
  for (LogicalOperator& part : parts) {
    auto* scan = part.as<LogicalScanNode>();
    if (scan == nullptr || !scan->alias) continue;
    std::vector<binder::BoundExprHandle> selected;
    for (std::size_t i = 0; i < conjuncts.size(); ++i) {
      // a.x > 1 goes to the scan of a, while a.x > b.y and conjuncts without variables go to no
      // scan.
      if (names[i].size() == 1 && *names[i].begin() == *scan->alias && can_evaluate_in_scan(*conjuncts[i])) {
        selected.push_back(conjuncts[i]);
      }
    }
    // Without this check, a scan that no conjunct concerns would be given a conjunction of
    // nothing.
    if (selected.empty()) continue;
    scan->predicate = and_onto(std::move(scan->predicate), binder::bound_and(selected));
  }
}

JoinTree order_joins(LogicalPlan parts, const binder::BoundExprHandle& condition) {
  // This has to run while parts still holds the scans, since the fold below moves them into
  // leaves. It also serves a single part, where no join follows.
  if (condition) push_down_scan_predicates(parts, condition);
  std::vector<JoinCondition> conditions;
  if (condition && parts.size() > 1) conditions = collect_join_conditions(condition);

  std::set<std::string> joined;  // names of the parts folded in so far
  if (const std::string* n = part_name(parts.front())) joined.insert(*n);
  std::unique_ptr<JoinTree> tree = leaf(std::move(parts.front()));
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string* name = part_name(parts[i]);
    std::vector<binder::BoundExprHandle> keys;
    // A part without a name matches no equality, so it is joined by a cross product, and its
    // variables do not count as joined for later parts either.
    if (name != nullptr) {
      const std::set<std::string> adding{*name};
      for (const JoinCondition& c : conditions) {
        // Every equality that links becomes a key of this one join. With only a.x + b.y = c.z over
        // parts a, c, b, no step links: b is not yet joined when c arrives, and b alone covers
        // neither operand. Both joins are then cross products.
        if (c.links(joined, adding)) keys.push_back(c.expression);
      }
    }
    auto node = std::make_unique<JoinTree>();
    node->kind = keys.empty() ? JoinTree::Kind::Cross : JoinTree::Kind::HashJoin;
    node->keys = std::move(keys);
    node->left = std::move(tree);
    // Must come before the move on the next line, because name points into parts[i].
    if (name != nullptr) joined.insert(*name);
    node->right = leaf(std::move(parts[i]));
    tree = std::move(node);
  }
  return std::move(*tree);
}

void materialize_join_tree(JoinTree tree, LogicalPlan& plan) {
  if (tree.kind == JoinTree::Kind::Leaf) {
    plan.push_back(std::move(*tree.leaf));
    return;
  }
  LogicalPlan left;
  LogicalPlan right;
  // A call appends exactly one operator, so each side's list holds one when it is wrapped.
  materialize_join_tree(std::move(*tree.left), left);
  materialize_join_tree(std::move(*tree.right), right);
  if (tree.kind == JoinTree::Kind::HashJoin) {
    // The parts joined so far become the build side and the newly added part the probe side.
    // LogicalOperator::children lists the probe side first, so EXPLAIN shows the new part above
    // the earlier ones.
    plan.push_back(LogicalHashJoin{std::move(tree.keys), OperatorBox(wrap_plan(std::move(left))),
                                   OperatorBox(wrap_plan(std::move(right))), 0, false});
  } else {
    plan.push_back(
        LogicalCrossProduct{OperatorBox(wrap_plan(std::move(left))), OperatorBox(wrap_plan(std::move(right))), 0});
  }
}

}  // namespace tolv::planner
