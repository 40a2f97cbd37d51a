#include "core/planner/join_tree.h"

#include <algorithm>
#include <utility>

#include "core/planner/early_filters.h"

namespace tolv::planner {

namespace {

void split_into(const Expression& e, std::vector<Expression>& out) {
  if (const auto* b = e.as<Expression::BinaryOp>(); b != nullptr && b->op == ast::BinaryOperator::And) {
    split_into(*b->left, out);
    split_into(*b->right, out);
    return;
  }
  out.push_back(e);
}

void collect_variables(const Expression& e, std::set<std::string>& out) {
  std::visit(
      [&out](const auto& node) {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Expression::Variable>) {
          out.insert(node.name);
        } else if constexpr (std::is_same_v<T, Expression::PropertyAccess>) {
          collect_variables(*node.object, out);
        } else if constexpr (std::is_same_v<T, Expression::UnaryOp>) {
          collect_variables(*node.operand, out);
        } else if constexpr (std::is_same_v<T, Expression::Lambda>) {
          collect_variables(*node.body, out);
        } else if constexpr (std::is_same_v<T, Expression::FunctionCall>) {
          for (const auto& a : node.args) collect_variables(a, out);
        } else if constexpr (std::is_same_v<T, Expression::BinaryOp>) {
          collect_variables(*node.left, out);
          collect_variables(*node.right, out);
        } else if constexpr (std::is_same_v<T, Expression::ListPredicate>) {
          collect_variables(*node.list, out);
          collect_variables(*node.predicate, out);
        } else if constexpr (std::is_same_v<T, Expression::List>) {
          for (const auto& i : node.items) collect_variables(i, out);
        } else if constexpr (std::is_same_v<T, Expression::Map>) {
          for (const auto& [k, v] : node.entries) collect_variables(v, out);
        } else if constexpr (std::is_same_v<T, Expression::Case>) {
          const ast::CaseExpr& c = *node.expr;
          if (c.subject) collect_variables(**c.subject, out);
          for (const auto& alt : c.alternatives) {
            collect_variables(alt.when, out);
            collect_variables(alt.then, out);
          }
          if (c.else_expr) collect_variables(**c.else_expr, out);
        }
      },
      e.kind);
}

void collect_variables(const binder::BoundExpr& e, std::set<std::string>& out) {
  if (const auto* c = e.as<binder::BoundExpr::ColumnRef>()) {
    out.insert(c->name);
    return;
  }
  if (e.is<binder::BoundExpr::Exists>()) return;
  for (const binder::BoundExpr& child : e.children) collect_variables(child, out);
}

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

std::vector<Expression> split_conjuncts(const Expression& expression) {
  std::vector<Expression> out;
  split_into(expression, out);
  return out;
}

std::optional<Expression> and_all(std::vector<Expression> expressions) {
  std::optional<Expression> out;
  for (Expression& e : expressions) {
    if (!out) {
      out.emplace(std::move(e));
    } else {
      out = ast::make_binary(ast::BinaryOperator::And, std::move(*out), std::move(e));
    }
  }
  return out;
}

std::set<std::string> expression_variables(const Expression& expression) {
  std::set<std::string> out;
  collect_variables(expression, out);
  return out;
}

std::set<std::string> expression_variables(const binder::BoundExpr& expression) {
  std::set<std::string> out;
  collect_variables(expression, out);
  return out;
}

const std::string* reduce_to_variable(const Expression& expression) {
  const Expression* e = &expression;
  while (const auto* p = e->as<Expression::PropertyAccess>()) e = p->object.get();
  if (const auto* v = e->as<Expression::Variable>()) return &v->name;
  return nullptr;
}

namespace {

bool subset(const std::set<std::string>& part, const std::set<std::string>& whole) {
  return std::ranges::all_of(part, [&whole](const std::string& v) { return whole.contains(v); });
}

}  // namespace

bool JoinCondition::links(const std::set<std::string>& a, const std::set<std::string>& b) const {
  return (subset(left_vars, a) && subset(right_vars, b)) || (subset(left_vars, b) && subset(right_vars, a));
}

std::optional<std::pair<std::set<std::string>, std::set<std::string>>> join_operand_variables(
    const Expression& equality) {
  const auto* b = equality.as<Expression::BinaryOp>();
  if (b == nullptr || b->op != ast::BinaryOperator::Equal) return std::nullopt;
  std::set<std::string> left = expression_variables(*b->left);
  std::set<std::string> right = expression_variables(*b->right);
  if (left.empty() || right.empty()) return std::nullopt;
  if (std::ranges::any_of(left, [&right](const std::string& v) { return right.contains(v); })) return std::nullopt;
  // A plain variable or property chain needs no check; anything computed is
  // evaluated once per row of its side, so it must give what it gives per pair.
  if (reduce_to_variable(*b->left) == nullptr && !can_evaluate_in_scan(*b->left)) return std::nullopt;
  if (reduce_to_variable(*b->right) == nullptr && !can_evaluate_in_scan(*b->right)) return std::nullopt;
  return std::pair{std::move(left), std::move(right)};
}

std::vector<JoinCondition> collect_join_conditions(const Expression& condition) {
  std::vector<JoinCondition> out;
  for (Expression& conjunct : split_conjuncts(condition)) {
    auto vars = join_operand_variables(conjunct);
    if (!vars) continue;
    out.push_back(JoinCondition{std::move(vars->first), std::move(vars->second), std::move(conjunct)});
  }
  return out;
}

void push_down_scan_predicates(LogicalPlan& parts, const Expression& condition) {
  const std::vector<Expression> conjuncts = split_conjuncts(condition);
  std::vector<std::set<std::string>> names;
  names.reserve(conjuncts.size());
  for (const Expression& c : conjuncts) names.push_back(expression_variables(c));
  for (LogicalOperator& part : parts) {
    auto* scan = part.as<LogicalScanNode>();
    if (scan == nullptr || !scan->alias) continue;
    std::vector<Expression> selected;
    for (std::size_t i = 0; i < conjuncts.size(); ++i) {
      if (names[i].size() == 1 && *names[i].begin() == *scan->alias && can_evaluate_in_scan(conjuncts[i])) {
        selected.push_back(conjuncts[i]);
      }
    }
    auto combined = and_all(std::move(selected));
    if (!combined) continue;
    if (scan->predicate) {
      scan->predicate = ast::make_binary(ast::BinaryOperator::And, std::move(*scan->predicate), std::move(*combined));
    } else {
      scan->predicate = std::move(*combined);
    }
  }
}

JoinTree order_joins(LogicalPlan parts, const std::optional<Expression>& condition) {
  if (condition) push_down_scan_predicates(parts, *condition);
  std::vector<JoinCondition> conditions;
  if (condition && parts.size() > 1) conditions = collect_join_conditions(*condition);

  std::set<std::string> joined;  // names of the parts folded in so far
  if (const std::string* n = part_name(parts.front())) joined.insert(*n);
  std::unique_ptr<JoinTree> tree = leaf(std::move(parts.front()));
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string* name = part_name(parts[i]);
    std::vector<Expression> keys;
    if (name != nullptr) {
      const std::set<std::string> adding{*name};
      for (const JoinCondition& c : conditions) {
        if (c.links(joined, adding)) keys.push_back(c.expression);
      }
    }
    auto node = std::make_unique<JoinTree>();
    node->kind = keys.empty() ? JoinTree::Kind::Cross : JoinTree::Kind::HashJoin;
    node->keys = std::move(keys);
    node->left = std::move(tree);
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
  materialize_join_tree(std::move(*tree.left), left);
  materialize_join_tree(std::move(*tree.right), right);
  if (tree.kind == JoinTree::Kind::HashJoin) {
    plan.push_back(LogicalHashJoin{std::move(tree.keys), OperatorBox(wrap_plan(std::move(left))),
                                   OperatorBox(wrap_plan(std::move(right))), 0, false});
  } else {
    plan.push_back(
        LogicalCrossProduct{OperatorBox(wrap_plan(std::move(left))), OperatorBox(wrap_plan(std::move(right))), 0});
  }
}

}  // namespace tolv::planner
