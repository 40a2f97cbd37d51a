/*
 * Walks clauses and expressions in place, handing a visitor references to the tree's own nodes so
 * that it can change or replace them. The clause walk reaches the top expression of each slot, and
 * the child walk goes one level down from an expression; neither descends through nested operands
 * on its own. A full traversal therefore starts at a clause and has the visitor call the child
 * walk again on what it receives, as the variable-name collector does for a single expression.
 */
#include "core/parser/ast/query_walk.h"

namespace tolv::ast {

namespace {

// An element may lack a node or an edge, hence both tests; only the property values are visited,
// not their keys.
void patterns(std::vector<Pattern>& list, const ExpressionVisitor& visit) {
  for (Pattern& p : list) {
    if (p.node) {
      for (auto& entry : p.node->properties) visit(entry.second);
    }
    if (p.edge) {
      for (auto& entry : p.edge->properties) visit(entry.second);
    }
  }
}

void projection(ReturnClause& clause, const ExpressionVisitor& visit) {
  for (ReturnItem& item : clause.expressions) visit(item.expression);
  if (clause.order_by) {
    for (OrderByItem& item : *clause.order_by) visit(item.expression);
  }
}

void set_items(std::vector<SetItem>& items, const ExpressionVisitor& visit) {
  for (SetItem& item : items) {
    visit(item.property);
    visit(item.value);
  }
}

}  // namespace

// Names are taken only from Variable nodes, not from a lambda's var_name field: acc -> acc + x
// adds acc and x, while acc -> x adds x alone.
void collect_variable_names(const Expression& expression, std::set<std::string>& names) {
  if (const auto* v = expression.as<Expression::Variable>()) {
    names.insert(v->name);
    return;
  }
  // The walk only reads: the visitor never changes a child.
  for_each_child(const_cast<Expression&>(expression),
                 [&names](Expression& child) { collect_variable_names(child, names); });
}

// For a + b * c this visits a and then b * c, not b or c. Kinds with no branch, such as Constant,
// Variable and ExistsSubquery, fall through without a visit.
void for_each_child(Expression& expression, const ExpressionVisitor& visit) {
  using E = Expression;
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, E::PropertyAccess>) {
          visit(*node.object);
        } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
          for (Expression& arg : node.args) visit(arg);
        } else if constexpr (std::is_same_v<T, E::BinaryOp>) {
          visit(*node.left);
          visit(*node.right);
        } else if constexpr (std::is_same_v<T, E::UnaryOp>) {
          visit(*node.operand);
        } else if constexpr (std::is_same_v<T, E::List>) {
          for (Expression& item : node.items) visit(item);
        } else if constexpr (std::is_same_v<T, E::Map>) {
          for (auto& entry : node.entries) visit(entry.second);
        } else if constexpr (std::is_same_v<T, E::Case>) {
          // The order is the subject if present, each when before its then, and the else last.
          CaseExpr& c = *node.expr;
          if (c.subject) visit(**c.subject);
          for (CaseAlternative& alt : c.alternatives) {
            visit(alt.when);
            visit(alt.then);
          }
          if (c.else_expr) visit(**c.else_expr);
        } else if constexpr (std::is_same_v<T, E::ListPredicate>) {
          visit(*node.list);
          visit(*node.predicate);
        } else if constexpr (std::is_same_v<T, E::Lambda>) {
          visit(*node.body);
        }
      },
      expression.kind);
}

void for_each_clause_expression(Clause& clause, const ExpressionVisitor& visit) {
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Clause::Match> || std::is_same_v<T, Clause::Create>) {
          patterns(c.clause.patterns, visit);
        } else if constexpr (std::is_same_v<T, Clause::Return> || std::is_same_v<T, Clause::With>) {
          projection(c.clause, visit);
        } else if constexpr (std::is_same_v<T, Clause::Where>) {
          visit(c.clause.expression);
        } else if constexpr (std::is_same_v<T, Clause::Delete>) {
          for (Expression& e : c.clause.expressions) visit(e);
        } else if constexpr (std::is_same_v<T, Clause::Set>) {
          set_items(c.clause.items, visit);
        } else if constexpr (std::is_same_v<T, Clause::OptionalMatch>) {
          patterns(c.clause.patterns, visit);
          if (c.clause.condition) visit(*c.clause.condition);
        } else if constexpr (std::is_same_v<T, Clause::Unwind>) {
          visit(c.clause.expression);
        } else if constexpr (std::is_same_v<T, Clause::Foreach>) {
          visit(c.clause.expression);
          // The body's clauses are walked with the same visitor, so a nested FOREACH is covered
          // too.
          for (Clause& inner : c.clause.clauses) for_each_clause_expression(inner, visit);
        } else {
          // Turns a new clause kind without a branch of its own into a compile error instead of
          // handling it as a MERGE.
          static_assert(std::is_same_v<T, Clause::Merge>);
          patterns(c.clause.patterns, visit);
          set_items(c.clause.on_create, visit);
          set_items(c.clause.on_match, visit);
        }
      },
      clause.kind);
}

void for_each_pattern(Clause& clause, const std::function<void(Pattern&)>& visit) {
  std::vector<Pattern>* list = nullptr;
  if (auto* m = clause.as<Clause::Match>()) list = &m->clause.patterns;
  if (auto* o = clause.as<Clause::OptionalMatch>()) list = &o->clause.patterns;
  if (auto* c = clause.as<Clause::Create>()) list = &c->clause.patterns;
  if (auto* g = clause.as<Clause::Merge>()) list = &g->clause.patterns;
  // Other kinds end here, FOREACH included, so patterns inside its body are not visited.
  if (list == nullptr) return;
  for (Pattern& p : *list) visit(p);
}

}  // namespace tolv::ast
