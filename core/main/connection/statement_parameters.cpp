#include "core/main/connection/statement_parameters.h"

#include <cmath>
#include <limits>

#include "core/binder/unsupplied_parameter.h"
#include "core/parser/ast/query_walk.h"

namespace tolv {

namespace {

using E = ast::Expression;
using S = ast::Statement;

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
    ast::for_each_clause_expression(c, [&](E& inner) { found = found || contains_parameter(inner); });
  }
  return found;
}

bool contains_parameter(E& e) {
  if (e.is<E::Parameter>()) return true;
  if (auto* exists = e.as<E::ExistsSubquery>()) return clauses_contain_parameter(exists->query->clauses);
  bool found = false;
  ast::for_each_child(e, [&](E& child) { found = found || contains_parameter(child); });
  return found;
}

// Whether an EXISTS inside `e` holds a parameter.
bool exists_holds_parameter(E& e) {
  if (auto* exists = e.as<E::ExistsSubquery>()) return clauses_contain_parameter(exists->query->clauses);
  bool found = false;
  ast::for_each_child(e, [&](E& child) { found = found || exists_holds_parameter(child); });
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
  if (auto* x = s.as<S::Explain>()) statement_clause_lists(*x->inner, f);
}

ast::ReturnClause* return_clause_of(ast::Clause& c) {
  if (auto* r = c.as<ast::Clause::Return>()) return &r->clause;
  if (auto* w = c.as<ast::Clause::With>()) return &w->clause;
  return nullptr;
}

// Whether `call` is a CALL of the vector similarity scan whose every
// parameter (`count` in all) stands as a whole argument: the scan takes
// such an argument's value as it is (call_argument_to_value).
bool is_scan_with_whole_parameters(const S::Call& call, std::size_t count) {
  constexpr std::string_view kScan = "vector_similarity_scan";
  const std::string& name = call.function_name;
  if (name.size() != kScan.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kScan[i]) return false;
  }
  std::size_t whole = 0;
  for (const E& argument : call.args) whole += argument.is<E::Parameter>() ? 1 : 0;
  return whole == count;
}

// The clauses whose plans take parameter values as they run: the reading
// ones, and CREATE, MERGE, SET and DELETE, whose operators evaluate their
// expressions row by row as the readers do. FOREACH is not among them: the
// statement executor runs its body statement by statement.
bool takes_values(const ast::Clause& c) {
  return c.is<ast::Clause::Match>() || c.is<ast::Clause::OptionalMatch>() || c.is<ast::Clause::Where>() ||
         c.is<ast::Clause::Unwind>() || c.is<ast::Clause::With>() || c.is<ast::Clause::Return>() ||
         c.is<ast::Clause::Create>() || c.is<ast::Clause::Merge>() || c.is<ast::Clause::Set>() ||
         c.is<ast::Clause::Delete>();
}

// The clauses whose expressions the reading operators evaluate.
bool reads_rows(const ast::Clause& c) {
  return c.is<ast::Clause::Match>() || c.is<ast::Clause::OptionalMatch>() || c.is<ast::Clause::Where>() ||
         c.is<ast::Clause::Unwind>() || c.is<ast::Clause::With>() || c.is<ast::Clause::Return>();
}

bool patterns_hold_exists_parameter(std::vector<ast::Pattern>& patterns) {
  bool found = false;
  const auto check = [&](ast::PropertyList& properties) {
    for (auto& [key, value] : properties) found = found || exists_holds_parameter(value);
  };
  for (ast::Pattern& p : patterns) {
    if (p.node) check(p.node->properties);
    if (p.edge) check(p.edge->properties);
  }
  return found;
}

bool set_items_hold_exists_parameter(std::vector<ast::SetItem>& items) {
  bool found = false;
  for (ast::SetItem& item : items) found = found || exists_holds_parameter(item.value);
  return found;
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
      for (const auto& [key, item] : value.as_struct()) {
        if (!is_plain_name(key) || !is_passable_parameter(item)) return false;
      }
      return true;
    default:
      return false;
  }
}

ast::Expression literal_expression(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool: return ast::make_constant(ast::Literal::Bool{value.as_bool()});
    case ValueKind::Int64: {
      const int64_t v = value.as_int64();
      if (v >= 0) return ast::make_constant(ast::Literal::Integer{v});
      // "-5" reads as the negation of 5; the most negative value is written
      // "(-9223372036854775807 - 1)".
      if (v == std::numeric_limits<int64_t>::min()) {
        return ast::make_binary(ast::BinaryOperator::Subtract,
                                ast::make_unary(ast::UnaryOperator::Negate,
                                                ast::make_constant(ast::Literal::Integer{
                                                    std::numeric_limits<int64_t>::max()})),
                                ast::make_constant(ast::Literal::Integer{1}));
      }
      return ast::make_unary(ast::UnaryOperator::Negate, ast::make_constant(ast::Literal::Integer{-v}));
    }
    case ValueKind::Double: {
      const double v = value.as_double();
      if (std::signbit(v)) return ast::make_unary(ast::UnaryOperator::Negate, ast::make_constant(ast::Literal::Float{-v}));
      return ast::make_constant(ast::Literal::Float{v});
    }
    case ValueKind::String: return ast::make_constant(ast::Literal::String{value.as_string()});
    case ValueKind::List: {
      E::List list;
      list.items.reserve(value.as_list().size());
      for (const Value& item : value.as_list()) list.items.push_back(literal_expression(item));
      return E(std::move(list));
    }
    case ValueKind::Struct: {
      E::Map map;
      map.entries.reserve(value.as_struct().size());
      for (const auto& [key, item] : value.as_struct()) map.entries.emplace_back(key, literal_expression(item));
      return E(std::move(map));
    }
    default: return ast::make_constant(ast::Literal::Null{});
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
    const char kind[] = {':', static_cast<char>('A' + static_cast<int>(parameter_type(value).type) % 26),
                         static_cast<char>('0' + static_cast<int>(value.kind()) % 10), ';'};
    key.append(name).append(kind, sizeof kind);
  }
}

ParameterUse parameter_use(ast::Statement& statement, const ParameterValues& values, std::size_t placeholders) {
  std::size_t count = 0;
  bool unknown = false;
  binder::for_each_parameter(statement, [&](E& e) {
    ++count;
    unknown = unknown || !values.contains(e.as<E::Parameter>()->name);
  });
  if (unknown || count != placeholders) return ParameterUse::Text;

  bool named_by_parameter = false;
  auto check_items = [&](std::vector<ast::Clause>& clauses) {
    for (ast::Clause& c : clauses) {
      if (ast::ReturnClause* p = return_clause_of(c)) {
        for (ast::ReturnItem& item : p->expressions) {
          if (!item.alias && contains_parameter(item.expression)) named_by_parameter = true;
        }
      }
    }
  };
  statement_clause_lists(statement, check_items);
  if (named_by_parameter) return ParameterUse::Text;

  if (const auto* call = statement.as<S::Call>()) {
    return is_scan_with_whole_parameters(*call, count) ? ParameterUse::Values : ParameterUse::Literals;
  }
  // A CREATE or MERGE of its own evaluates its properties as the clause
  // does; an EXISTS body runs as a statement of its own, without the values.
  if (auto* create = statement.as<S::CreateDml>()) {
    return patterns_hold_exists_parameter(create->patterns) ? ParameterUse::Literals : ParameterUse::Values;
  }
  if (auto* merge = statement.as<S::Merge>()) {
    const bool in_exists = patterns_hold_exists_parameter(merge->merge.patterns) ||
                           set_items_hold_exists_parameter(merge->merge.on_create) ||
                           set_items_hold_exists_parameter(merge->merge.on_match);
    return in_exists ? ParameterUse::Literals : ParameterUse::Values;
  }
  auto* query = statement.as<S::Query>();
  if (query == nullptr) return ParameterUse::Literals;
  for (ast::Clause& c : query->clauses) {
    if (!takes_values(c)) return ParameterUse::Literals;
    if (auto* u = c.as<ast::Clause::Unwind>()) {
      // The binder takes UNWIND over a written list only: a parameter whose
      // literal is no list is refused as that literal is.
      if (const auto* p = u->clause.expression.as<E::Parameter>()) {
        if (values.at(p->name).kind() != ValueKind::List) return ParameterUse::Literals;
      }
    }
    // An EXISTS body that a reading clause evaluates is given the
    // statement's values with its own; a writing clause evaluates its
    // values without a subquery runner of its own.
    if (!reads_rows(c)) {
      bool in_exists = false;
      ast::for_each_clause_expression(c, [&](E& e) { in_exists = in_exists || exists_holds_parameter(e); });
      if (in_exists) return ParameterUse::Literals;
    }
  }
  return ParameterUse::Values;
}

void substitute_parameters(ast::Statement& statement, const ParameterValues& values) {
  binder::for_each_parameter(statement, [&](E& e) {
    const auto it = values.find(e.as<E::Parameter>()->name);
    if (it != values.end()) e = literal_expression(it->second);
  });
}

}  // namespace tolv
