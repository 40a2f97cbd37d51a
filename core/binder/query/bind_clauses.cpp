/*
 * Turns a query's parsed clauses into bound clauses, one after another, carrying a single scope
 * through them. `run` dispatches on the kind of clause; its handler binds against `scope_`,
 * appends to `out_` and, where the clause brings in names, leaves the scope changed for the next
 * clause. The clauses that hold patterns in full go through `bind_patterns`, and the property maps
 * of MATCH and OPTIONAL MATCH then become predicates through `property_predicates`. Handlers move
 * out of the parsed clause, so checks that print or read an expression have to come before its
 * binding. The first error ends the run and drops what was bound so far.
 */
#include "core/binder/query/bind_clauses.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "core/binder/write/bind_create.h"
#include "core/binder/query/bind_expression.h"
#include "core/binder/write/bind_merge.h"
#include "core/binder/query/bind_pattern.h"
#include "core/binder/query/bind_projection.h"
#include "core/binder/write/bind_set_delete.h"
#include "core/binder/bound_statement.h"
#include "core/binder/schema/fts_tables.h"

namespace tolv::binder {

namespace {

using ast::Expression;


// v.key = value for every map entry of the elements, and-ed from the left.
std::optional<Expression> property_predicates(const std::vector<BoundPatternElement>& patterns) {
  // Stays empty when no element has a property, so callers can tell "no predicate" from a
  // predicate. An element with node `a` {x: 1, y: 2} and edge `r` {z: 3} gives ((a.x = 1 AND a.y =
  // 2) AND r.z = 3).
  std::optional<Expression> all;
  auto add = [&](const std::string& variable, const ast::PropertyList& properties) {
    for (const auto& [key, value] : properties) {
      // The value is copied out of the map, because the patterns are read-only here and go on into
      // the bound match with their maps intact.
      Expression access(Expression::PropertyAccess{ast::Box<Expression>(Expression::Variable{variable}), key});
      Expression equal = ast::make_binary(ast::BinaryOperator::Equal, std::move(access), value);
      all = all ? ast::make_binary(ast::BinaryOperator::And, std::move(*all), std::move(equal)) : std::move(equal);
    }
  };
  for (const BoundPatternElement& p : patterns) {
    // The predicate reads a property through its element's variable, so a map on an element
    // without one adds nothing here.
    if (p.node_variable) add(*p.node_variable, p.node_properties);
    if (p.edge && p.edge->variable) add(*p.edge->variable, p.edge->properties);
  }
  return all;
}

// Any has to pass because the type may not be known at binding: a parameter without a known type
// binds as Any. `WHERE 1 + 2` is typed Int64 and is refused.
std::expected<BoundExpression, BindError> bind_condition(BindState& state, Expression condition, Scope& scope) {
  auto bound = bind_expression(state, std::move(condition), scope);
  if (!bound) return bound;
  if (bound->resolved_type != LogicalType::Any && bound->resolved_type != LogicalType::Bool) {
    return std::unexpected(
        BindError::message(fmt::format("WHERE clause must be boolean, got {}", logical_type_name(bound->resolved_type))));
  }
  return bound;
}

class ClauseBinder {
  static constexpr std::size_t kScopeRoom = 4;

 public:
  ClauseBinder(BindState& state, Scope scope) : state_(state), scope_(std::move(scope)) {
    // Room for the variables of a short query's patterns at once: growing
    // entry by entry moves every entry's names each time.
    if (scope_.capacity() < kScopeRoom) scope_.reserve(kScopeRoom);
  }

  std::expected<BoundQuery, BindError> run(std::vector<ast::Clause> clauses) {
    // A MATCH with property maps adds a WHERE after itself.
    const auto matches = std::ranges::count_if(clauses, [](const ast::Clause& c) { return c.is<ast::Clause::Match>(); });
    // This is an upper bound: a MATCH appends one or two entries and the other clauses one. Three
    // clauses of which one is a MATCH reserve 4, so `out_` does not reallocate while the handlers
    // append.
    out_.reserve(clauses.size() + static_cast<std::size_t>(matches));
    for (ast::Clause& clause : clauses) {
      // Clauses that keep their expressions as written have their EXISTS
      // shaped here; the others' go through bind_expression.
      if (clause.is<ast::Clause::Create>() || clause.is<ast::Clause::Merge>() || clause.is<ast::Clause::Delete>() ||
          clause.is<ast::Clause::Foreach>()) {
        // This has to come before the visit, since the handlers move the clause's expressions
        // away. `scope_` is still the one before the clause; the shaping adds the clause's own
        // variables itself.
        shape_exists_in_clause(state_, clause, scope_);
      }
      // The handler is picked by overload on the alternative's type, so a new kind of clause needs
      // a `bind` overload before this compiles.
      auto r = std::visit([&](auto& c) { return bind(c); }, clause.kind);
      if (!r) return std::unexpected(std::move(r.error()));
    }
    // Both members are moved out, so a binder is good for one run.
    return BoundQuery{std::move(out_), std::move(scope_)};
  }

 private:
  using Step = std::expected<void, BindError>;

  // Binds the patterns into the scope; the clause's entries are the tail of
  // the scope from `first_new` on.
  std::expected<BoundMatch, BindError> bind_patterns(std::vector<ast::Pattern> patterns, bool reuse) {
    // An index rather than an iterator, as `scope_` may reallocate while the patterns add to it.
    // With `a` and `b` in scope and a pattern that adds `c`, it is 2 and `new_variables` becomes
    // [c].
    const std::size_t first_new = scope_.size();
    BoundMatch match;
    match.patterns.reserve(patterns.size());
    for (ast::Pattern& pattern : patterns) {
      // Bound in place: an element is a few hundred bytes of names and maps.
      auto bound = bind_pattern(state_, std::move(pattern), scope_, reuse, match.patterns.emplace_back());
      if (!bound) return std::unexpected(std::move(bound.error()));
    }
    // CREATE passes `reuse` as true and skips this step; its elements keep the tables
    // `bind_pattern` gave them.
    if (!reuse) {
      // Runs once all patterns of the clause are bound, so that it has the whole clause to work
      // from, and before `new_variables` is copied, so that the copies carry the reached tables
      // too.
      if (auto inferred = infer_reached_node_tables(state_, match.patterns, scope_, first_new); !inferred) {
        return std::unexpected(std::move(inferred.error()));
      }
      // The clause's own unlabelled nodes keep the table they are reached in.
      for (const BoundPatternElement& el : match.patterns) {
        if (!el.node_variable || !el.node_table_id || !el.node_table_name) continue;
        // The search starts at `first_new`, so entries of earlier clauses are left as they were.
        for (std::size_t i = first_new; i < scope_.size(); ++i) {
          ScopeEntry& entry = scope_[i];
          // An entry with a table name of its own keeps it. The reached table goes into separate
          // fields because expression binding refuses unknown properties by `table_name`; a node
          // that was merely reached in a table does not get that check.
          if (entry.name != *el.node_variable || !entry.is_node() || entry.table_name) continue;
          entry.reached_table_name = el.node_table_name;
          entry.reached_table_id = *el.node_table_id;
        }
      }
    }
    // Copied, not moved: the clauses that follow still need these entries in `scope_`.
    match.new_variables.assign(scope_.begin() + static_cast<std::ptrdiff_t>(first_new), scope_.end());
    return match;
  }

  // Call after `bind_patterns`, since the predicates look the pattern variables up in `scope_`. An
  // empty optional inside a successful result means that the patterns had no maps; an error is
  // reported separately.
  std::expected<std::optional<BoundExpression>, BindError> bind_predicates(const BoundMatch& match) {
    auto predicates = property_predicates(match.patterns);
    if (!predicates) return std::optional<BoundExpression>{};
    auto bound = bind_expression(state_, std::move(*predicates), scope_);
    if (!bound) return std::unexpected(std::move(bound.error()));
    return std::optional<BoundExpression>(std::move(*bound));
  }

  BoundFtsQuery fts_query(ast::FtsQuery query) {
    BoundFtsQuery fts;
    FtsTableNames names = fts_table_names(query.index_name);
    fts.docs_table = std::move(names.docs);
    fts.terms_table = std::move(names.terms);
    fts.appears_in_table = std::move(names.postings);
    {
      SharedCatalog& shared = state_.shared();
      // The lock covers both the lookup and the reads through the iterator, which points into the
      // shared catalog. An index name that is not registered is no error here: the table and
      // column names keep their initial values.
      std::lock_guard lock(shared.mutex);
      const auto& registrations = shared.catalog.fts_indexes();
      if (const auto it = registrations.find(query.index_name); it != registrations.end()) {
        fts.table_name = it->second.table_name;
        fts.column_name = it->second.column_name;
      }
    }
    // The name is moved last, because the table names and the lookup above are both derived from
    // it.
    fts.index_name = std::move(query.index_name);
    fts.query_string = std::move(query.query_string);
    return fts;
  }

  Step bind(ast::Clause::Match& c) {
    auto match = bind_patterns(std::move(c.clause.patterns), false);
    if (!match) return std::unexpected(std::move(match.error()));
    if (c.clause.fts_query) match->fts_query = fts_query(std::move(*c.clause.fts_query));
    // Reads the match's patterns, so it has to happen before the match is moved into `out_`.
    auto where = bind_predicates(*match);
    if (!where) return std::unexpected(std::move(where.error()));
    out_.push_back(BoundClause{BoundClause::Match{std::move(*match)}});
    // The order matters: the filter reads variables which the Match before it produces. `MATCH (n
    // {id: 7})` appends a Match and then a Where for n.id = 7, while `MATCH (n)` appends the Match
    // alone.
    if (*where) out_.push_back(BoundClause{BoundClause::Where{std::move(**where)}});
    return {};
  }

  Step bind(ast::Clause::OptionalMatch& c) {
    auto match = bind_patterns(std::move(c.clause.patterns), false);
    if (!match) return std::unexpected(std::move(match.error()));
    auto predicates = bind_predicates(*match);
    if (!predicates) return std::unexpected(std::move(predicates.error()));
    std::optional<BoundExpression> written;
    // Bound after the patterns so that it can read their variables. It goes through the boolean
    // check, which the maps' predicate does not need: that one is an Equal or an And, and both
    // bind as Bool.
    if (c.clause.condition) {
      auto bound = bind_condition(state_, std::move(*c.clause.condition), scope_);
      if (!bound) return std::unexpected(std::move(bound.error()));
      written = std::move(*bound);
    }
    if (*predicates && written) {
      // The maps' predicate comes first, then the written condition. The expressions are moved
      // into the new And, while `bound_and` copies the bound trees and gives null if either is
      // null. The And is Bool even if the written side is typed Any.
      match->condition = BoundExpression{
          ast::make_binary(ast::BinaryOperator::And, std::move((*predicates)->expression), std::move(written->expression)),
          LogicalType::Bool, false, std::nullopt, std::nullopt, bound_and((*predicates)->bound, written->bound)};
    } else if (*predicates) {
      match->condition = std::move(**predicates);
    } else {
      // With neither part present `written` is empty, and the match is left without a condition.
      match->condition = std::move(written);
    }
    out_.push_back(BoundClause{BoundClause::OptionalMatch{std::move(*match)}});
    return {};
  }

  Step bind(ast::Clause::Create& c) {
    auto match = bind_patterns(std::move(c.clause.patterns), true);
    if (!match) return std::unexpected(std::move(match.error()));
    // All keys of the clause are checked before the first value is bound, so a key error in a
    // later element is reported ahead of a value error in an earlier one.
    for (const BoundPatternElement& element : match->patterns) {
      // One relationship per step: a walk's bounds cannot be written.
      if (element.edge && (element.edge->lower_bound || element.edge->upper_bound)) {
        return std::unexpected(BindError::message("CREATE/MERGE cannot write a variable-length relationship"));
      }
      // Keys can be checked only against a known table; an element without a table name passes on
      // to the values.
      if (element.node_table_name) {
        if (auto keys = check_property_keys(state_, *element.node_table_name, element.node_properties); !keys) {
          return std::unexpected(std::move(keys.error()));
        }
      }
      if (element.edge && element.edge->rel_table_name) {
        if (auto keys = check_property_keys(state_, *element.edge->rel_table_name, element.edge->properties); !keys) {
          return std::unexpected(std::move(keys.error()));
        }
      }
    }
    // The values see the scope with the clause's own variables.
    for (BoundPatternElement& element : match->patterns) {
      // In CREATE a map holds values to write, not a filter, so it becomes `node_values` instead
      // of a predicate. The list has been moved from and is cleared to leave it in a definite,
      // empty state.
      auto values = bind_property_values(state_, std::move(element.node_properties), scope_);
      if (!values) return std::unexpected(std::move(values.error()));
      element.node_values = std::move(*values);
      element.node_properties.clear();
      if (!element.edge) continue;
      auto edge_values = bind_property_values(state_, std::move(element.edge->properties), scope_);
      if (!edge_values) return std::unexpected(std::move(edge_values.error()));
      element.edge->values = std::move(*edge_values);
      element.edge->properties.clear();
    }
    out_.push_back(BoundClause{BoundClause::Create{std::move(*match)}});
    return {};
  }

  Step bind(ast::Clause::Where& c) {
    auto bound = bind_condition(state_, std::move(c.clause.expression), scope_);
    if (!bound) return std::unexpected(std::move(bound.error()));
    out_.push_back(BoundClause{BoundClause::Where{std::move(*bound)}});
    return {};
  }

  Step bind(ast::Clause::Return& c) {
    // Only `With` takes over the projection's `scope_after`; here `scope_` is not replaced by it.
    auto bound = bind_projection(state_, std::move(c.clause), scope_, ProjectionKind::Return);
    if (!bound) return std::unexpected(std::move(bound.error()));
    out_.push_back(BoundClause{BoundClause::Return{std::move(bound->projection)}});
    return {};
  }

  Step bind(ast::Clause::With& c) {
    auto bound = bind_projection(state_, std::move(c.clause), scope_, ProjectionKind::With);
    if (!bound) return std::unexpected(std::move(bound.error()));
    out_.push_back(BoundClause{BoundClause::With{std::move(bound->projection)}});
    // Replaced whole, not extended: a name that the projection left out of `scope_after` is no
    // longer found in the scope by later clauses. This has to follow the projection, which is
    // bound against the old scope.
    scope_ = std::move(bound->scope_after);
    return {};
  }

  Step bind(ast::Clause::Unwind& c) {
    // A reference into the clause, good for reading until the expression is moved into
    // `bind_expression` below. The checks that print it therefore come first.
    const Expression& list = c.clause.expression;
    // Function results (range(1, 3)) and properties (n.tags) hold lists
    // too; the executor evaluates the expression per row.
    if (!list.is<Expression::Variable>() && !list.is<Expression::Parameter>() && !list.is<Expression::List>() &&
        !list.is<Expression::FunctionCall>() && !list.is<Expression::PropertyAccess>()) {
      return std::unexpected(BindError::message(fmt::format("UNWIND requires a list expression, got: {}", list.debug_string())));
    }
    // A statement's `$name` given a value stands for that value's literal,
    // which is a list expression only when the value is a list. (The values
    // an EXISTS body reads from its enclosing rows, named with a '#', stand
    // for the expressions that gave them.)
    if (const auto* p = list.as<Expression::Parameter>(); p != nullptr && p->name.find('#') == std::string::npos) {
      const auto& types = state_.context().parameter_types;
      // A parameter typed Int64 is refused and one typed List passes. A name without an entry
      // passes as well, since nothing is known about its type yet.
      if (const auto it = types.find(p->name); it != types.end() && it->second.type != LogicalType::List) {
        return std::unexpected(
            BindError::message(fmt::format("UNWIND requires a list expression, got: {}", list.debug_string())));
      }
    }
    if (c.clause.variable.empty()) return std::unexpected(BindError::message("UNWIND requires a variable name"));
    // A second column of the same name would never be read: reads of the
    // name find the first one.
    if (find_in_scope(scope_, c.clause.variable) != nullptr) {
      return std::unexpected(BindError::message(fmt::format("Variable '{}' already defined", c.clause.variable)));
    }
    // The list sees the scope before the clause, not its own variable.
    auto bound = bind_expression(state_, std::move(c.clause.expression), scope_);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // Reads the name before the next statement moves it into the bound clause.
    scope_.push_back(ScopeEntry::value(c.clause.variable));
    out_.push_back(BoundClause{BoundClause::Unwind{BoundUnwind{std::move(c.clause.variable), std::move(*bound)}}});
    return {};
  }

  Step bind(ast::Clause::Foreach& c) {
    const Expression& list = c.clause.expression;
    // Narrower than UNWIND: a parameter, a function call or a property is refused here.
    if (!list.is<Expression::Variable>() && !list.is<Expression::List>()) {
      return std::unexpected(BindError::message(fmt::format("FOREACH requires a list expression, got: {}", list.debug_string())));
    }
    if (c.clause.variable.empty()) return std::unexpected(BindError::message("FOREACH requires a variable name"));
    // The list sees the scope before the clause, not its own variable.
    auto bound_list = bind_expression(state_, std::move(c.clause.expression), scope_);
    if (!bound_list) return std::unexpected(std::move(bound_list.error()));
    // The loop variable stays in scope after the FOREACH too.
    scope_.push_back(ScopeEntry::value(c.clause.variable));
    std::vector<BoundStatement> body;
    body.reserve(c.clause.clauses.size());
    // The body binds against the same `scope_`, now with the loop variable in it. SET and DELETE
    // become queries of one clause, CREATE takes its own statement form, and other clauses, a
    // nested FOREACH included, are refused.
    for (ast::Clause& sub : c.clause.clauses) {
      if (auto* set = sub.as<ast::Clause::Set>()) {
        auto items = bind_set_item(state_, std::move(set->clause.items), scope_);
        if (!items) return std::unexpected(std::move(items.error()));
        body.push_back(single_clause(BoundClause{BoundClause::Set{std::move(*items)}}));
      } else if (auto* del = sub.as<ast::Clause::Delete>()) {
        auto bound = bind_delete(std::move(del->clause), scope_);
        if (!bound) return std::unexpected(std::move(bound.error()));
        body.push_back(single_clause(BoundClause{BoundClause::Delete{std::move(*bound)}}));
      } else if (auto* create = sub.as<ast::Clause::Create>()) {
        auto patterns = bind_create_dml(state_, std::move(create->clause.patterns), scope_);
        if (!patterns) return std::unexpected(std::move(patterns.error()));
        body.push_back(BoundStatement{BoundStatement::CreateDml{std::move(*patterns)}});
      } else {
        return std::unexpected(BindError::message(fmt::format("Unsupported FOREACH sub-clause: {}", sub.debug_string())));
      }
    }
    // Just the bound tree of the list goes into the clause; its parsed expression and type are
    // dropped.
    out_.push_back(BoundClause{BoundClause::Foreach{
        BoundForeach(std::move(c.clause.variable), std::move(bound_list->bound), std::move(body))}});
    return {};
  }

  Step bind(ast::Clause::Set& c) {
    auto items = bind_set_item(state_, std::move(c.clause.items), scope_);
    if (!items) return std::unexpected(std::move(items.error()));
    out_.push_back(BoundClause{BoundClause::Set{std::move(*items)}});
    return {};
  }

  Step bind(ast::Clause::Delete& c) {
    auto bound = bind_delete(std::move(c.clause), scope_);
    if (!bound) return std::unexpected(std::move(bound.error()));
    out_.push_back(BoundClause{BoundClause::Delete{std::move(*bound)}});
    return {};
  }

  Step bind(ast::Clause::Merge& c) {
    auto bound = bind_merge(state_, std::move(c.clause), scope_);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // `bind_merge` returns its new variables instead of leaving them in the scope, so they are
    // added here for the clauses that follow.
    for (ScopeEntry& e : bound->new_variables) scope_.push_back(std::move(e));
    out_.push_back(BoundClause{BoundClause::Merge{std::move(bound->merge)}});
    return {};
  }

  // A FOREACH body element: a query of one clause over the body's scope.
  BoundStatement single_clause(BoundClause clause) {
    // Filled with `push_back` because a braced list would copy the clause. `scope_` is copied into
    // the query, as the rest of the body and the clauses after the FOREACH go on using it.
    std::vector<BoundClause> clauses;
    clauses.push_back(std::move(clause));
    return BoundStatement{BoundQuery{std::move(clauses), scope_}};
  }

  BindState& state_;
  // The binder's own copy, which reaches the caller only through the returned query.
  Scope scope_;
  std::vector<BoundClause> out_;
};

}  // namespace

std::expected<BoundQuery, BindError> bind_clauses(BindState& state, std::vector<ast::Clause> clauses, Scope scope) {
  // The scope arrives by value, so binding an EXISTS body against its enclosing scope leaves the
  // enclosing one unchanged.
  return ClauseBinder(state, std::move(scope)).run(std::move(clauses));
}

}  // namespace tolv::binder
