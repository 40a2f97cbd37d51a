/*
 * Turns a shaped EXISTS body into a bound statement held by its shape. The enclosing statement's
 * context supplies the catalog, functions and parameters, the shape adds parameters of its own,
 * and a copy of its clauses is bound against both. Key pins go in only after binding, so each
 * pin's condition is assembled here in syntax and bound form alike. The shape's query, pins and
 * parameter lists must therefore be complete beforehand. The only state shared between calls is an
 * atomic counter.
 */
#include "core/binder/query/exists_binding.h"

#include <algorithm>
#include <atomic>

#include "core/binder/bind_statement.h"
#include "core/binder/query/bind_expression.h"

namespace tolv::binder {
namespace {

std::atomic<std::uint64_t> bodies_bound{0};

// The match of `clause`, none for another kind of clause.
const BoundMatch* match_of(const BoundClause& clause) {
  using C = BoundClause;
  if (const auto* m = clause.as<C::Match>()) return &m->match;
  if (const auto* o = clause.as<C::OptionalMatch>()) return &o->match;
  return nullptr;
}

// Whether `variable` is a node of the match `clause` binds it in (else a
// relationship).
bool is_node_variable(const BoundClause& clause, const std::string& variable) {
  // The caller passes the clause that binds the variable, so a name missing from the node
  // variables must be an edge's.
  const BoundMatch* match = match_of(clause);
  return match != nullptr && std::any_of(match->patterns.begin(), match->patterns.end(),
                                         [&](const BoundPatternElement& el) { return el.node_variable == variable; });
}

// The bound tree of a pin's condition, as binding builds `v._id = $p` (or
// `v._id = from`): the id read by key, the parameter looked up by name.
BoundExprHandle bound_pin(const KeyPin& pin, bool is_node) {
  using B = BoundExpr;
  B::Children object;
  object.push_back(B(B::ColumnRef{pin.variable, is_node ? VariableKind::Node : VariableKind::Rel}, {},
                     is_node ? LogicalType::Node : LogicalType::Rel));
  auto id = std::make_shared<const B>(B::PropertyRef{"_id"}, std::move(object));
  // A pin with `from` set compares with a column of the body's rows, such as "enclosing#key#0";
  // otherwise it compares with a parameter, such as "enclosing#pin#0".
  auto target = pin.from.empty() ? std::make_shared<const B>(B::Parameter{pin.parameter})
                                 : bound_reference(ScopeEntry::value(pin.from));
  return bound_equal(id, target);
}

}  // namespace

void pin_exists_keys(BoundQuery& query, const KeyPins& pins) {
  using C = BoundClause;
  using E = ast::Expression;
  for (const KeyPin& pin : pins) {
    const std::string& variable = pin.variable;
    const auto binds = [&](const C& clause) {
      const BoundMatch* match = match_of(clause);
      if (match == nullptr) return false;
      return std::any_of(match->patterns.begin(), match->patterns.end(), [&](const BoundPatternElement& el) {
        return el.node_variable == variable || (el.edge && el.edge->variable == variable);
      });
    };
    auto it = std::find_if(query.clauses.begin(), query.clauses.end(), binds);
    // A pin whose variable no MATCH or OPTIONAL MATCH of this query binds adds no condition.
    if (it == query.clauses.end()) continue;
    E id = E::PropertyAccess{ast::Box<E>(E::Variable{variable}), "_id"};
    E target = pin.from.empty() ? E(E::Parameter{pin.parameter}) : E(E::Variable{pin.from});
    BoundExpression condition{ast::make_binary(ast::BinaryOperator::Equal, std::move(id), std::move(target)),
                              LogicalType::Bool, false, std::nullopt, std::nullopt,
                              bound_pin(pin, is_node_variable(*it, variable))};
    // Inserting invalidates `it`, so each pin searches afresh. Pins on one clause end up in
    // reverse order: a then b gives Match, Where b, Where a, and both must hold.
    query.clauses.insert(it + 1, C{C::Where{std::move(condition)}});
  }
}

std::uint64_t exists_body_bind_count() { return bodies_bound.load(std::memory_order_relaxed); }

BinderContext::ParameterType parameter_type_of(LogicalType type) {
  switch (type) {
    case LogicalType::Bool:
    case LogicalType::Int64:
    case LogicalType::Double:
    case LogicalType::String:
      return {type, true};
    case LogicalType::Serial:
      return {LogicalType::Int64, true};
    case LogicalType::List:
      return {LogicalType::List, false};
    case LogicalType::Struct:
    case LogicalType::Node:
    case LogicalType::Rel:
      return {LogicalType::Map, false};
    default:
      return {LogicalType::Any, true};
  }
}

void bind_exists_body(const BindState& state, ExistsShape& shape,
                      const std::function<LogicalType(std::string_view column)>& column_type) {
  // The context a run of the body binds in (statement_runners.cpp): the
  // catalog and functions of the statement, no transaction of its own.
  const BinderContext& outer = state.context();
  BinderContext context{outer.catalog};
  context.functions = outer.functions;
  context.supplied_parameters = outer.supplied_parameters;
  context.parameter_types = outer.parameter_types;
  const auto supply = [&](const std::string& name, BinderContext::ParameterType type) {
    // A type set here replaces one inherited from the enclosing statement under the same name.
    context.supplied_parameters.insert(name);
    context.parameter_types.insert_or_assign(name, type);
  };
  // `values` and `value_parameters` run in parallel: entry i of one names the column whose type
  // entry i of the other takes.
  for (size_t i = 0; i < shape.value_parameters.size(); ++i) {
    supply(shape.value_parameters[i], parameter_type_of(column_type(shape.values[i])));
  }
  // A shape has either pinned keys or listed rows, as `pin_keys` returns before setting
  // `from_rows` when `per_key` holds.
  if (shape.per_key) {
    for (const std::string& name : shape.key_parameters) supply(name, {LogicalType::Int64, true});
  }
  if (shape.from_rows) supply(shape.rows_parameter, {LogicalType::List, false});
  // Counted before the outcome is known, so a body that fails to bind counts too.
  bodies_bound.fetch_add(1, std::memory_order_relaxed);
  // The clauses are copied, which leaves `shape.query` intact for a run that has to bind it again.
  auto bound = bind_statement(context, ast::Statement{ast::Statement::Query{shape.query.clauses}});
  if (!bound) return;
  if (auto* query = std::get_if<BoundStatement::Query>(&bound->kind); query != nullptr) {
    // The pins must be in place before the statement moves into the shape, where it is const.
    pin_exists_keys(*query, shape.pins);
  }
  shape.body = std::make_shared<const BoundStatement>(std::move(*bound));
  shape.body_types = std::move(context.parameter_types);
}

}  // namespace tolv::binder
