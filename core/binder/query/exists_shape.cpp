#include "core/binder/query/exists_shape.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/binder/aggregate_names.h"
#include "core/parser/ast/query_walk.h"
#include "core/parser/ast/reduce_element.h"

namespace tolv::binder {
namespace {

using E = ast::Expression;
using RowWindow = ExistsShape::RowWindow;
// Enclosing nodes that only an EXISTS inside the body names, with labels.
using Nested = std::vector<std::pair<std::string, std::string>>;

// Every name the body binds anywhere (patterns, UNWIND, WITH, FOREACH,
// list predicates, lambdas, nested EXISTS bodies): such a name never stands
// for an outer value, even where an outer column shares it.
void collect_defined(ast::Query& body, std::set<std::string>& out);

bool is_list_reduce(std::string_view name) {
  constexpr std::string_view kName = "list_reduce";
  return name.size() == kName.size() &&
         std::equal(name.begin(), name.end(), kName.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
}

void collect_defined_in(E& e, std::set<std::string>& out) {
  if (auto* exists = e.as<E::ExistsSubquery>()) {
    collect_defined(*exists->query, out);
    return;
  }
  if (const auto* p = e.as<E::ListPredicate>()) out.insert(p->var_name);
  if (const auto* l = e.as<E::Lambda>()) out.insert(l->var_name);
  if (const auto* f = e.as<E::FunctionCall>(); f != nullptr && is_list_reduce(f->name)) {
    // The element of the call's (first) lambda is bound by the call too.
    const auto lambda = std::ranges::find_if(f->args, [](const E& a) { return a.is<E::Lambda>(); });
    if (lambda != f->args.end()) {
      if (auto element = ast::reduce_element_name(*lambda->as<E::Lambda>())) out.insert(std::move(*element));
    }
  }
  ast::for_each_child(e, [&](E& child) { collect_defined_in(child, out); });
}

void collect_defined(ast::Query& body, std::set<std::string>& out) {
  for (ast::Clause& clause : body.clauses) {
    ast::for_each_pattern(clause, [&](ast::Pattern& p) {
      if (p.node && p.node->variable) out.insert(*p.node->variable);
      if (p.edge && p.edge->variable) out.insert(*p.edge->variable);
    });
    if (const auto* u = clause.as<ast::Clause::Unwind>()) out.insert(u->clause.variable);
    if (const auto* f = clause.as<ast::Clause::Foreach>()) out.insert(f->clause.variable);
    if (const auto* w = clause.as<ast::Clause::With>()) {
      for (const ast::ReturnItem& item : w->clause.expressions) {
        if (item.alias) out.insert(*item.alias);
      }
    }
    ast::for_each_clause_expression(clause, [&](E& e) { collect_defined_in(e, out); });
  }
}

// The node variables of the enclosing rows that only an EXISTS inside the
// body names in its patterns, each with its label (the binder labels outer
// variables at every depth), in the order first named.
void collect_nested_keys(E& e, const OuterVariables& outer, const std::vector<std::string>& keys,
                         Nested& out) {
  auto* exists = e.as<E::ExistsSubquery>();
  if (exists == nullptr) {
    ast::for_each_child(e, [&](E& child) { collect_nested_keys(child, outer, keys, out); });
    return;
  }
  for (ast::Clause& clause : exists->query->clauses) {
    ast::for_each_pattern(clause, [&](ast::Pattern& p) {
      if (!p.node || !p.node->variable || p.node->labels.empty()) return;
      const std::string& v = *p.node->variable;
      if (std::find(keys.begin(), keys.end(), v) != keys.end()) return;
      if (std::any_of(out.begin(), out.end(), [&](const auto& k) { return k.first == v; })) return;
      if (outer(v) == VariableKind::Node) out.emplace_back(v, p.node->labels.front());
    });
    ast::for_each_clause_expression(clause, [&](E& inner) { collect_nested_keys(inner, outer, keys, out); });
  }
}

// Every WITH of the body keeps the key variables bound before it, so the
// body's rows still carry them; a grouping WITH then groups per enclosing
// node, as the body would for each enclosing row on its own.
void carry_keys_through_with(ast::Query& body, const std::vector<std::string>& keys) {
  std::vector<std::string> bound;
  for (ast::Clause& clause : body.clauses) {
    if (clause.is<ast::Clause::Match>() || clause.is<ast::Clause::OptionalMatch>()) {
      ast::for_each_pattern(clause, [&](ast::Pattern& p) {
        for (const std::optional<std::string>* v : {p.node ? &p.node->variable : nullptr,
                                                    p.edge ? &p.edge->variable : nullptr}) {
          if (v == nullptr || !*v) continue;
          if (std::find(keys.begin(), keys.end(), **v) == keys.end()) continue;
          if (std::find(bound.begin(), bound.end(), **v) == bound.end()) bound.push_back(**v);
        }
      });
    }
    auto* with = clause.as<ast::Clause::With>();
    if (with == nullptr) continue;
    std::vector<ast::ReturnItem>& items = with->clause.expressions;
    for (const std::string& key : bound) {
      const bool kept = std::any_of(items.begin(), items.end(), [&](const ast::ReturnItem& item) {
        if (item.alias) return *item.alias == key;
        const auto* v = item.expression.as<E::Variable>();
        return v != nullptr && v->name == key;
      });
      if (!kept) items.push_back(ast::ReturnItem{E::Variable{key}, std::nullopt, {}});
    }
  }
}

// The projection of a WITH or RETURN clause; null for other clauses.
ast::ReturnClause* projection_of(ast::Clause& clause) {
  if (auto* w = clause.as<ast::Clause::With>()) return &w->clause;
  if (auto* r = clause.as<ast::Clause::Return>()) return &r->clause;
  return nullptr;
}

bool limits(const ast::ReturnClause* projection) {
  return projection != nullptr && (projection->skip || projection->limit);
}

// How many WITH and RETURN clauses of the body keep only some of their rows.
size_t limiting_clauses(ast::Query& body) {
  return static_cast<size_t>(std::count_if(body.clauses.begin(), body.clauses.end(),
                                           [](ast::Clause& clause) { return limits(projection_of(clause)); }));
}


// The variable (and, at the first level, the parameter) that brings the
// enclosing identities a run asks about into the body, and the stem of the
// variables that hold them one key variable each: no written name holds "#".
constexpr std::string_view kEnclosingRows = "enclosing#rows";
constexpr std::string_view kEnclosingKey = "enclosing#key#";
// The stem of the parameters a run per set of key identities pins the key
// variables to.
constexpr std::string_view kEnclosingPin = "enclosing#pin#";

ast::ReturnItem item_of(const std::string& variable) { return ast::ReturnItem{E::Variable{variable}, std::nullopt, {}}; }

// The body's rows for given enclosing rows only: the body unwinds the list
// of their key identities (a row of fields named as the key variables) and
// takes each field as an integer of its own (`key_columns[k]`, for
// `keys[k]`); each nested node is matched on its own (the caller pins its
// "_id" to its column, so the match joins the list's rows) and carried on
// by a WITH with the key columns, which every WITH of the body carries on as
// well. The caller pins the body's own key variables too, so the body's
// rows are those of the listed enclosing rows alone, each as the body would
// give them for that row.
void start_from_enclosing_rows(ast::Query& shape, const Nested& nested,
                               const std::vector<std::string>& keys, const std::vector<std::string>& key_columns,
                               const std::string& parameter) {
  for (ast::Clause& clause : shape.clauses) {
    auto* with = clause.as<ast::Clause::With>();
    if (with == nullptr) continue;
    for (const std::string& column : key_columns) with->clause.expressions.push_back(item_of(column));
  }
  const std::string rows(kEnclosingRows);
  std::vector<ast::Clause> prefix;
  prefix.push_back(ast::Clause{ast::Clause::Unwind{ast::UnwindClause{E(E::Parameter{parameter}), rows}}});
  ast::ReturnClause carried;
  for (size_t k = 0; k < keys.size(); ++k) {
    carried.expressions.push_back(
        ast::ReturnItem{E::PropertyAccess{ast::Box<E>(E::Variable{rows}), keys[k]}, key_columns[k], {}});
  }
  prefix.push_back(ast::Clause{ast::Clause::With{carried}});
  for (ast::ReturnItem& item : carried.expressions) item = item_of(*item.alias);
  for (const auto& [variable, label] : nested) {
    ast::MatchClause match;
    match.patterns.push_back(ast::Pattern{ast::NodePattern{variable, {label}, {}}, std::nullopt});
    prefix.push_back(ast::Clause{ast::Clause::Match{std::move(match)}});
    carried.expressions.push_back(item_of(variable));
    prefix.push_back(ast::Clause{ast::Clause::With{carried}});
  }
  // The nested nodes' plain matches, which the prefix replaces, lead the shape.
  shape.clauses.erase(shape.clauses.begin(), shape.clauses.begin() + static_cast<std::ptrdiff_t>(nested.size()));
  shape.clauses.insert(shape.clauses.begin(), std::make_move_iterator(prefix.begin()),
                       std::make_move_iterator(prefix.end()));
}



// The body's key variables, in the order its patterns name them, with where
// the enclosing rows hold each one's identity; then the enclosing nodes that
// only an EXISTS inside the body names, which the body matches first (so
// that the inner EXISTS correlates with them through the body's rows).
void find_keys(ExistsShape& shape, Nested& nested, const OuterVariables& outer) {
  for (ast::Clause& clause : shape.query.clauses) {
    if (!clause.is<ast::Clause::Match>() && !clause.is<ast::Clause::OptionalMatch>()) continue;
    ast::for_each_pattern(clause, [&](ast::Pattern& p) {
      for (const std::optional<std::string>* v : {p.node ? &p.node->variable : nullptr,
                                                  p.edge ? &p.edge->variable : nullptr}) {
        if (v == nullptr || !*v || std::find(shape.keys.begin(), shape.keys.end(), **v) != shape.keys.end()) continue;
        const auto kind = outer(**v);
        if (kind != VariableKind::Node && kind != VariableKind::Rel) continue;
        shape.keys.push_back(**v);
      }
    });
  }
  for (ast::Clause& clause : shape.query.clauses) {
    ast::for_each_clause_expression(clause, [&](E& e) { collect_nested_keys(e, outer, shape.keys, nested); });
  }
  for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
    ast::MatchClause match;
    match.patterns.push_back(ast::Pattern{ast::NodePattern{it->first, {it->second}, {}}, std::nullopt});
    shape.query.clauses.insert(shape.query.clauses.begin(), ast::Clause{ast::Clause::Match{std::move(match)}});
  }
  for (const auto& [variable, label] : nested) shape.keys.push_back(variable);
}

// A SKIP or LIMIT counts the rows of each enclosing row on its own. On the
// last clause, without aggregates, that is a count per key identity over one
// run (the clause carries the keys, DISTINCT then keeps rows per enclosing
// node); anywhere else, one run per set of key identities.
void limit_per_enclosing_row(ExistsShape& shape) {
  ast::Query& query = shape.query;
  if (shape.keys.empty() || limiting_clauses(query) == 0) return;
  ast::ReturnClause* last = projection_of(query.clauses.back());
  const bool aggregates =
      last != nullptr && std::any_of(last->expressions.begin(), last->expressions.end(), [](const auto& item) {
        return contains_aggregate(item.expression);
      });
  if (limiting_clauses(query) != 1 || !limits(last) || aggregates) {
    shape.per_key = true;
    return;
  }
  shape.window = RowWindow{last->skip.value_or(0), last->limit};
  last->skip.reset();
  last->limit.reset();
  last->order_by.reset();
  for (const std::string& key : shape.keys) {
    const bool kept = std::any_of(last->expressions.begin(), last->expressions.end(), [&](const auto& item) {
      if (item.alias) return *item.alias == key;
      const auto* v = item.expression.template as<E::Variable>();
      return v != nullptr && v->name == key;
    });
    if (!kept) last->expressions.push_back(item_of(key));
  }
}

// How the key variables are held in each run: with nodes that only a
// nested EXISTS names, the body starts from the identities of the enclosing
// rows it is asked about (not every combination of such a node with the
// body's rows: the rows of each enclosing row are the same either way);
// a body that runs per set of key identities has each key pinned to a
// parameter that the run gives the identity.
void pin_keys(ExistsShape& shape, const Nested& nested, std::set<std::string>& defined, std::string_view level) {
  const std::vector<std::string>& keys = shape.keys;
  if (shape.per_key) {
    for (size_t k = 0; k < keys.size(); ++k) {
      shape.key_parameters.push_back(fmt::format("{}{}{}", kEnclosingPin, k, level));
      shape.pins.push_back(KeyPin{keys[k], shape.key_parameters.back(), {}});
    }
    return;
  }
  if (nested.empty()) return;
  shape.from_rows = true;
  shape.rows_parameter = fmt::format("{}{}", kEnclosingRows, level);
  std::vector<std::string> key_columns;
  for (size_t k = 0; k < keys.size(); ++k) key_columns.push_back(fmt::format("{}{}", kEnclosingKey, k));
  start_from_enclosing_rows(shape.query, nested, keys, key_columns, shape.rows_parameter);
  defined.insert(std::string(kEnclosingRows));
  defined.insert(key_columns.begin(), key_columns.end());
  for (size_t k = 0; k < keys.size(); ++k) shape.pins.push_back(KeyPin{keys[k], {}, key_columns[k]});
}

// Calls `found` on every expression of the body (nested EXISTS bodies
// included) that reads an enclosing value, with the column it reads.
using OuterUse = std::function<void(E&, std::string column)>;

class OuterReferences {
 public:
  OuterReferences(const std::set<std::string>& defined, const OuterVariables& outer)
      : defined_(defined), outer_(outer) {}

  void walk(ast::Query& body, const OuterUse& found) const {
    for (ast::Clause& clause : body.clauses) {
      ast::for_each_clause_expression(clause, [&](E& e) { walk(e, found); });
    }
  }

 private:
  void walk(E& e, const OuterUse& found) const {
    if (auto column = outer_column(e)) {
      found(e, std::move(*column));
      return;
    }
    if (auto* exists = e.as<E::ExistsSubquery>()) {
      walk(*exists->query, found);
      return;
    }
    ast::for_each_child(e, [&](E& child) { walk(child, found); });
  }

  // A value variable of the enclosing rows is its column; a node or
  // relationship is read through its properties' columns ("v.key"), and
  // as a whole only through the body's own pattern (a key variable).
  std::optional<std::string> outer_column(const E& e) const {
    if (const auto* v = e.as<E::Variable>()) {
      if (defined_.contains(v->name) || outer_(v->name) != VariableKind::Value) return std::nullopt;
      return v->name;
    }
    if (const auto* p = e.as<E::PropertyAccess>()) {
      const auto* base = p->object->as<E::Variable>();
      if (base == nullptr || defined_.contains(base->name)) return std::nullopt;
      const auto kind = outer_(base->name);
      if (kind != VariableKind::Node && kind != VariableKind::Rel) return std::nullopt;
      return fmt::format("{}.{}", base->name, p->key);
    }
    return std::nullopt;
  }

  const std::set<std::string>& defined_;
  const OuterVariables& outer_;
};

}  // namespace

std::string enclosing_level(size_t given) { return given == 0 ? std::string() : fmt::format("#{}", given); }

// Key variables found and carried, the RETURN dropped where it does not
// decide, the keys pinned, and every outer value the body reads a
// parameter.
std::shared_ptr<ExistsShape> shape_exists(const ast::Query& body, const OuterVariables& outer,
                                                std::string_view level) {
  auto shape = std::make_shared<ExistsShape>();
  shape->query = body;
  shape->query.shape.reset();
  std::set<std::string> defined;
  collect_defined(shape->query, defined);
  Nested nested;
  find_keys(*shape, nested, outer);
  carry_keys_through_with(shape->query, shape->keys);
  // The RETURN does not decide whether a row exists (unless it keeps only
  // some of them), and would drop the key columns; a body of a RETURN alone
  // keeps it (it is its only row source).
  ast::Query& query = shape->query;
  if (!shape->keys.empty() && query.clauses.size() > 1 && query.clauses.back().is<ast::Clause::Return>() &&
      !limits(projection_of(query.clauses.back()))) {
    query.clauses.pop_back();
  }
  limit_per_enclosing_row(*shape);
  pin_keys(*shape, nested, defined, level);
  const OuterReferences references(defined, outer);
  references.walk(query, [&](E& e, std::string column) {
    auto it = std::find(shape->values.begin(), shape->values.end(), column);
    std::string name = fmt::format("{}{}{}", kEnclosingParameter, it - shape->values.begin(), level);
    if (it == shape->values.end()) {
      shape->values.push_back(std::move(column));
      shape->value_parameters.push_back(name);
    }
    e = E(E::Parameter{std::move(name)});
  });
  return shape;
}

}  // namespace tolv::binder
