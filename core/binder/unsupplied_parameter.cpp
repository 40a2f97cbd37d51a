#include "core/binder/unsupplied_parameter.h"

#include "core/parser/ast/query_walk.h"

namespace tolv::binder {

namespace {

using E = ast::Expression;
using S = ast::Statement;

class ParameterFinder {
 public:
  explicit ParameterFinder(const std::set<std::string, std::less<>>& supplied) : supplied_(supplied) {}

  void expression(E& e) {
    if (found) return;
    if (const auto* p = e.as<E::Parameter>()) {
      if (!supplied_.contains(p->name)) found = p->name;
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

  std::optional<std::string> found;

 private:
  const std::set<std::string, std::less<>>& supplied_;
  ast::ExpressionVisitor visit_ = [this](E& e) { expression(e); };
};

}  // namespace

std::optional<std::string> first_parameter(ast::Statement& statement,
                                           const std::set<std::string, std::less<>>& supplied) {
  ParameterFinder finder(supplied);
  finder.statement(statement);
  return finder.found;
}

}  // namespace tolv::binder
