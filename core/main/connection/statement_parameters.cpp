/*
 * Decides whether a statement can run with its parameter values kept beside it or needs them
 * written into its text, and builds the cache-key suffix for the first case. parameter_use first
 * compares the tree's parameters with the supplied names and the placeholder count, then walks the
 * clause lists, nested ones included, for output columns whose name would contain a parameter. The
 * walkers take the tree by non-const reference, but the callbacks here only read it.
 */
#include "core/main/connection/statement_parameters.h"

#include <cmath>

#include "core/binder/unsupplied_parameter.h"
#include "core/parser/ast/query_walk.h"

namespace tolv {

namespace {

using E = ast::Expression;
using S = ast::Statement;

// ASCII letters, digits and underscore, with no digit in front: "a_1" passes, while "1a", "a-b"
// and the empty string fail.
bool is_plain_name(std::string_view key) {
  if (key.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(key.front())) return false;
  for (const char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool contains_parameter(E& e);

bool clauses_contain_parameter(std::vector<ast::Clause>& clauses) {
  bool found = false;
  for (ast::Clause& c : clauses) {
    // The walk has no early exit, so the short circuit on `found` spares the recursion once a
    // parameter has turned up.
    ast::for_each_clause_expression(c, [&](E& inner) { found = found || contains_parameter(inner); });
  }
  return found;
}

bool contains_parameter(E& e) {
  if (e.is<E::Parameter>()) return true;
  // An EXISTS holds a query, not child expressions, so the search goes back through its clauses;
  // this mutual recursion is why the function is declared ahead.
  if (auto* exists = e.as<E::ExistsSubquery>()) return clauses_contain_parameter(exists->query->clauses);
  bool found = false;
  ast::for_each_child(e, [&](E& child) { found = found || contains_parameter(child); });
  return found;
}

// Calls f on every clause list of the statement: its own, UNION sides,
// COPY TO's query, EXPLAIN's statement, FOREACH bodies and EXISTS bodies.
template <class F>
void for_each_clause_list(std::vector<ast::Clause>& clauses, F& f);

template <class F>
void expression_clause_lists(E& e, F& f) {
  if (auto* exists = e.as<E::ExistsSubquery>()) {
    for_each_clause_list(exists->query->clauses, f);
    return;
  }
  ast::for_each_child(e, [&](E& child) { expression_clause_lists(child, f); });
}

template <class F>
void for_each_clause_list(std::vector<ast::Clause>& clauses, F& f) {
  f(clauses);
  for (ast::Clause& c : clauses) {
    // A FOREACH body is a clause list of its own and gets its own call of f; the expression walk
    // on the next line reaches the EXISTS bodies.
    if (auto* foreach = c.as<ast::Clause::Foreach>()) for_each_clause_list(foreach->clause.clauses, f);
    ast::for_each_clause_expression(c, [&](E& e) { expression_clause_lists(e, f); });
  }
}

template <class F>
void statement_clause_lists(S& s, F& f) {
  if (auto* q = s.as<S::Query>()) for_each_clause_list(q->clauses, f);
  if (auto* u = s.as<S::Union>()) {
    for_each_clause_list(u->left, f);
    for_each_clause_list(u->right, f);
  }
  if (auto* c = s.as<S::CopyTo>()) for_each_clause_list(c->query, f);
  // Recurses on the whole inner statement, so an EXPLAIN of a UNION still reaches both sides.
  if (auto* x = s.as<S::Explain>()) statement_clause_lists(*x->inner, f);
}

ast::ReturnClause* return_clause_of(ast::Clause& c) {
  if (auto* r = c.as<ast::Clause::Return>()) return &r->clause;
  if (auto* w = c.as<ast::Clause::With>()) return &w->clause;
  return nullptr;
}

}  // namespace

bool is_passable_parameter(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Int64:
    case ValueKind::String:
      return true;
    case ValueKind::Double:
      return std::isfinite(value.as_double());
    case ValueKind::List:
      for (const Value& item : value.as_list()) {
        if (!is_passable_parameter(item)) return false;
      }
      return true;
    case ValueKind::Struct:
      // One bad key or nested value rejects the whole struct: {a: [1, NaN]} fails through the list
      // and then the double. An empty struct passes.
      for (const auto& [key, item] : value.as_struct()) {
        if (!is_plain_name(key) || !is_passable_parameter(item)) return false;
      }
      return true;
    default:
      return false;
  }
}

binder::BinderContext::ParameterType parameter_type(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool: return {LogicalType::Bool, true};
    case ValueKind::Int64: return {LogicalType::Int64, true};
    case ValueKind::Double: return {LogicalType::Double, true};
    case ValueKind::String: return {LogicalType::String, true};
    case ValueKind::List: return {LogicalType::List, false};
    case ValueKind::Struct: return {LogicalType::Map, false};
    // Null lands here, typed Any.
    default: return {LogicalType::Any, true};
  }
}

std::string parameter_signature(const ParameterValues& values) {
  std::string out;
  append_parameter_signature(out, values);
  return out;
}

void append_parameter_signature(std::string& key, const ParameterValues& values) {
  for (const auto& [name, value] : values) {
    // The remainders keep type and kind to one character each: a value named x with type number 2
    // and kind number 3 appends "x:C3;". The array has no terminating zero, so its size is passed
    // along.
    const char kind[] = {':', static_cast<char>('A' + static_cast<int>(parameter_type(value).type) % 26),
                         static_cast<char>('0' + static_cast<int>(value.kind()) % 10), ';'};
    key.append(name).append(kind, sizeof kind);
  }
}

ParameterUse parameter_use(ast::Statement& statement, const ParameterValues& values, std::size_t placeholders) {
  std::size_t count = 0;
  bool unknown = false;
  binder::for_each_parameter(statement, [&](E& e) {
    // Counts visits, not distinct names: a parameter visited twice adds two.
    ++count;
    unknown = unknown || !values.contains(e.as<E::Parameter>()->name);
  });
  if (unknown || count != placeholders) return ParameterUse::Text;

  bool named_by_parameter = false;
  // Needs a name because the walkers take f by non-const reference, which a temporary lambda
  // cannot bind to.
  auto check_items = [&](std::vector<ast::Clause>& clauses) {
    for (ast::Clause& c : clauses) {
      if (ast::ReturnClause* p = return_clause_of(c)) {
        for (ast::ReturnItem& item : p->expressions) {
          // `RETURN $x` is caught because its column takes its name from the expression's text;
          // `RETURN $x AS y` is not. WITH items follow the same rule.
          if (!item.alias && contains_parameter(item.expression)) named_by_parameter = true;
        }
      }
    }
  };
  statement_clause_lists(statement, check_items);
  if (named_by_parameter) return ParameterUse::Text;
  // A macro's definition is kept in the catalog beyond the statement: it
  // holds the values as written.
  if (statement.is<S::CreateMacro>()) return ParameterUse::Text;

  return ParameterUse::Values;
}

}  // namespace tolv
