/*
 * Finds the `$name` parameters of a parsed statement by a recursive walk of its tree. Each clause,
 * pattern, SET item and call argument it meets feeds `expression`, which hands a parameter to the
 * callback or goes down into its children. `for_each_parameter` runs the walk with the caller's
 * callback, and `first_parameter` runs it with one that remembers a single name.
 */
#include "core/binder/unsupplied_parameter.h"

#include "core/parser/ast/query_walk.h"

namespace tolv::binder {

namespace {

using E = ast::Expression;
using S = ast::Statement;

// Visits every Parameter expression of a statement, in clause order.
class ParameterWalker {
 public:
  explicit ParameterWalker(const std::function<void(E&)>& on_parameter) : on_parameter_(on_parameter) {}

  // After the callback the walk goes no deeper, so whatever the callback puts in a parameter's
  // place is not walked again. An EXISTS body is a whole query, so its clauses are walked instead
  // of child expressions.
  void expression(E& e) {
    if (e.is<E::Parameter>()) {
      on_parameter_(e);
    } else if (auto* exists = e.as<E::ExistsSubquery>()) {
      clauses(exists->query->clauses);
    } else {
      ast::for_each_child(e, visit_);
    }
  }

  void clauses(std::vector<ast::Clause>& list) {
    for (ast::Clause& c : list) ast::for_each_clause_expression(c, visit_);
  }

  void patterns(std::vector<ast::Pattern>& list) {
    for (ast::Pattern& p : list) {
      if (p.node) {
        for (auto& entry : p.node->properties) expression(entry.second);
      }
      if (p.edge) {
        for (auto& entry : p.edge->properties) expression(entry.second);
      }
    }
  }

  void set_items(std::vector<ast::SetItem>& items) {
    for (ast::SetItem& item : items) {
      expression(item.property);
      expression(item.value);
    }
  }

  // EXPLAIN recurses into its inner statement, so an explained UNION visits the left side, then
  // the right. A kind without a branch here is passed over without an error: a new kind that holds
  // expressions needs its own branch, or its parameters go unseen.
  void statement(S& s) {
    std::visit(
        [&](auto& k) {
          using T = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<T, S::Query>) {
            clauses(k.clauses);
          } else if constexpr (std::is_same_v<T, S::Union>) {
            clauses(k.left);
            clauses(k.right);
          } else if constexpr (std::is_same_v<T, S::CopyTo>) {
            clauses(k.query);
          } else if constexpr (std::is_same_v<T, S::Explain>) {
            statement(*k.inner);
          } else if constexpr (std::is_same_v<T, S::Call>) {
            for (E& arg : k.args) expression(arg);
          } else if constexpr (std::is_same_v<T, S::CreateDml>) {
            patterns(k.patterns);
          } else if constexpr (std::is_same_v<T, S::Merge>) {
            patterns(k.merge.patterns);
            set_items(k.merge.on_create);
            set_items(k.merge.on_match);
          } else if constexpr (std::is_same_v<T, S::CreateMacro>) {
            expression(*k.expression);
          }
        },
        s.kind);
  }

 private:
  // Held by reference, so the callback must outlive the walker; `for_each_parameter` uses a
  // temporary walker that ends with the call.
  const std::function<void(E&)>& on_parameter_;
  ast::ExpressionVisitor visit_ = [this](E& e) { expression(e); };
};

}  // namespace

void for_each_parameter(ast::Statement& statement, const std::function<void(ast::Expression&)>& visit) {
  ParameterWalker(visit).statement(statement);
}

std::optional<std::string> first_parameter(ast::Statement& statement,
                                           const std::set<std::string, std::less<>>& supplied) {
  std::optional<std::string> found;
  for_each_parameter(statement, [&](E& e) {
    const auto& name = e.as<E::Parameter>()->name;
    // The walk has no early exit, so `!found` is what keeps the first name: with `$a` supplied and
    // `$a`, `$b`, `$c` in the statement, the result is "b" and `$c` leaves it alone.
    if (!found && !supplied.contains(name)) found = name;
  });
  return found;
}

}  // namespace tolv::binder
