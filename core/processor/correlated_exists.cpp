#include "core/processor/correlated_exists.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/optimizer/aggregate_rules.h"
#include "core/parser/ast/query_walk.h"

namespace tolv {

namespace {

using E = ast::Expression;

// Every name the body binds anywhere (patterns, UNWIND, WITH, FOREACH,
// list predicates, lambdas, nested EXISTS bodies): such a name never stands
// for an outer value, even where an outer column shares it.
void collect_defined(ast::Query& body, std::set<std::string>& out);

void collect_defined_in(E& e, std::set<std::string>& out) {
  if (auto* exists = e.as<E::ExistsSubquery>()) {
    collect_defined(*exists->query, out);
    return;
  }
  if (const auto* p = e.as<E::ListPredicate>()) out.insert(p->var_name);
  if (const auto* l = e.as<E::Lambda>()) out.insert(l->var_name);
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

// Calls `found` on every expression of the body (nested EXISTS bodies
// included) that reads an outer column, with that column's position.
using OuterUse = std::function<void(E&, size_t column)>;

class OuterReferences {
 public:
  OuterReferences(const std::set<std::string>& defined, const DataChunk& outer) : defined_(defined), outer_(outer) {}

  void walk(ast::Query& body, const OuterUse& found) const {
    for (ast::Clause& clause : body.clauses) {
      ast::for_each_clause_expression(clause, [&](E& e) { walk(e, found); });
    }
  }

 private:
  void walk(E& e, const OuterUse& found) const {
    if (auto column = outer_column(e)) {
      found(e, *column);
      return;
    }
    if (auto* exists = e.as<E::ExistsSubquery>()) {
      walk(*exists->query, found);
      return;
    }
    ast::for_each_child(e, [&](E& child) { walk(child, found); });
  }

  std::optional<size_t> outer_column(const E& e) const {
    std::string name;
    if (const auto* v = e.as<E::Variable>()) {
      if (defined_.contains(v->name)) return std::nullopt;
      name = v->name;
    } else if (const auto* p = e.as<E::PropertyAccess>()) {
      const auto* base = p->object->as<E::Variable>();
      if (base == nullptr || defined_.contains(base->name)) return std::nullopt;
      name = fmt::format("{}.{}", base->name, p->key);
    } else {
      return std::nullopt;
    }
    auto k = outer_.find_field(name);
    if (!k || *k >= outer_.num_columns()) return std::nullopt;
    return k;
  }

  const std::set<std::string>& defined_;
  const DataChunk& outer_;
};

std::optional<ast::Literal::Kind> literal_of(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return ast::Literal::Null{};
    case ValueKind::Bool: return ast::Literal::Bool{v.as_bool()};
    case ValueKind::Int64: return ast::Literal::Integer{v.as_int64()};
    case ValueKind::Int32: return ast::Literal::Integer{v.as_int32()};
    case ValueKind::Int16: return ast::Literal::Integer{v.as_int16()};
    case ValueKind::Int8: return ast::Literal::Integer{v.as_int8()};
    case ValueKind::UInt32: return ast::Literal::Integer{v.as_uint32()};
    case ValueKind::UInt16: return ast::Literal::Integer{v.as_uint16()};
    case ValueKind::UInt8: return ast::Literal::Integer{v.as_uint8()};
    case ValueKind::Double: return ast::Literal::Float{v.as_double()};
    case ValueKind::Float: return ast::Literal::Float{v.as_float()};
    case ValueKind::String: return ast::Literal::String{v.as_string()};
    default: return std::nullopt;
  }
}

// The value as an expression that evaluates to it: a literal, or a list or
// map literal of such; none for kinds no literal spells (dates, ids, ...).
std::optional<E> expression_of(const Value& v) {
  if (auto literal = literal_of(v)) return ast::make_constant(std::move(*literal));
  if (const ValueList* items = v.get_if<ValueKind::List>()) {
    E::List list;
    for (const Value& item : *items) {
      auto e = expression_of(item);
      if (!e) return std::nullopt;
      list.items.push_back(std::move(*e));
    }
    return E(std::move(list));
  }
  if (const ValueStruct* fields = v.get_if<ValueKind::Struct>()) {
    E::Map map;
    for (const auto& [name, field] : *fields) {
      auto e = expression_of(field);
      if (!e) return std::nullopt;
      map.entries.emplace_back(name, std::move(*e));
    }
    return E(std::move(map));
  }
  return std::nullopt;
}

Value cell(const DataChunk& chunk, size_t column, uint64_t row) {
  auto v = chunk.get_value(column, row);
  return v ? std::move(*v) : Value();
}

// Where a chunk holds a variable's identity: its "{v}._id" column, or, once
// an aggregation made the variable one value, the "_id" field of column "v".
struct KeyColumn {
  size_t index = 0;
  bool whole = false;
};

std::optional<KeyColumn> key_column(const DataChunk& chunk, const std::string& variable) {
  if (auto k = chunk.find_field(variable + "._id"); k && *k < chunk.num_columns()) return KeyColumn{*k, false};
  if (auto k = chunk.find_field(variable);
      k && *k < chunk.num_columns() && chunk.column_types()[*k] == PhysicalType::Struct) {
    return KeyColumn{*k, true};
  }
  return std::nullopt;
}

std::optional<int64_t> identity_of(const DataChunk& chunk, const KeyColumn& column, uint64_t row) {
  const Value v = cell(chunk, column.index, row);
  const Value* id = &v;
  if (column.whole) {
    const ValueStruct* fields = v.get_if<ValueKind::Struct>();
    if (fields == nullptr) return std::nullopt;
    const auto it = std::find_if(fields->begin(), fields->end(), [](const auto& f) { return f.first == "_id"; });
    if (it == fields->end()) return std::nullopt;
    id = &it->second;
  }
  if (id->kind() == ValueKind::Int64) return id->as_int64();
  if (id->kind() == ValueKind::InternalID) return static_cast<int64_t>(id->as_internal_id().offset);
  return std::nullopt;
}

// The identities of the key variables in one row as bytes; none when one
// of them is missing (an optional match's null).
std::optional<std::string> key_of(const DataChunk& chunk, const std::vector<KeyColumn>& columns, uint64_t row) {
  std::string key;
  for (const KeyColumn& c : columns) {
    const auto found = identity_of(chunk, c, row);
    if (!found) return std::nullopt;
    const int64_t id = *found;
    char bytes[sizeof id];
    std::memcpy(bytes, &id, sizeof id);
    key.append(bytes, sizeof id);
  }
  return key;
}

// The node variables of the enclosing rows that only an EXISTS inside the
// body names in its patterns, each with its label (the binder labels outer
// variables at every depth), in the order first named.
void collect_nested_keys(E& e, const DataChunk& outer, const std::vector<std::string>& keys,
                         std::vector<std::pair<std::string, std::string>>& out) {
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
      if (key_column(outer, v)) out.emplace_back(v, p.node->labels.front());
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

// The SKIP and LIMIT of the body's last clause, counted per enclosing row
// over one run of the body.
struct RowWindow {
  uint64_t skip = 0;
  std::optional<uint64_t> limit;
  bool keeps(uint64_t rows) const { return rows > skip && limit.value_or(1) > 0; }
};

// The variable (and, at the first level, the parameter) that brings the
// enclosing identities a run asks about into the body, and the stem of the
// variables that hold them one key variable each: no written name holds "#".
constexpr std::string_view kEnclosingRows = "enclosing#rows";
constexpr std::string_view kEnclosingKey = "enclosing#key#";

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
void start_from_enclosing_rows(ast::Query& shape, const std::vector<std::pair<std::string, std::string>>& nested,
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

}  // namespace

size_t ValuesHash::operator()(const std::vector<Value>& values) const {
  size_t h = values.size();
  for (const Value& v : values) h = h * 1000003u ^ v.hash();
  return h;
}

std::expected<std::vector<uint8_t>, std::string> correlated_exists(const ast::Query& body, const DataChunk& outer,
                                                                   const SubqueryRun& run, ExistsMemo* memo,
                                                                   const processor::EnclosingValues* inherited) {
  const uint64_t n = outer.num_rows();
  std::vector<uint8_t> found(n, 0);
  if (n == 0) return found;

  ast::Query shape = body;
  std::set<std::string> defined;
  collect_defined(shape, defined);

  // Key variables, in the order the body's patterns name them.
  std::vector<std::string> keys;
  std::vector<KeyColumn> outer_keys;
  for (ast::Clause& clause : shape.clauses) {
    if (!clause.is<ast::Clause::Match>() && !clause.is<ast::Clause::OptionalMatch>()) continue;
    ast::for_each_pattern(clause, [&](ast::Pattern& p) {
      for (const std::optional<std::string>* v : {p.node ? &p.node->variable : nullptr,
                                                  p.edge ? &p.edge->variable : nullptr}) {
        if (v == nullptr || !*v || std::find(keys.begin(), keys.end(), **v) != keys.end()) continue;
        auto k = key_column(outer, **v);
        if (!k) continue;
        keys.push_back(**v);
        outer_keys.push_back(*k);
      }
    });
  }
  // An enclosing node that only an EXISTS inside the body names is matched
  // by the body first, so that the inner EXISTS correlates with it through
  // the body's rows.
  std::vector<std::pair<std::string, std::string>> nested;
  for (ast::Clause& clause : shape.clauses) {
    ast::for_each_clause_expression(clause, [&](E& e) { collect_nested_keys(e, outer, keys, nested); });
  }
  for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
    ast::MatchClause match;
    match.patterns.push_back(ast::Pattern{ast::NodePattern{it->first, {it->second}, {}}, std::nullopt});
    shape.clauses.insert(shape.clauses.begin(), ast::Clause{ast::Clause::Match{std::move(match)}});
  }
  for (const auto& [variable, label] : nested) {
    keys.push_back(variable);
    outer_keys.push_back(*key_column(outer, variable));
  }
  carry_keys_through_with(shape, keys);
  // The RETURN does not decide whether a row exists (unless it keeps only
  // some of them), and would drop the key columns; a body of a RETURN alone
  // keeps it (it is its only row source).
  if (!keys.empty() && shape.clauses.size() > 1 && shape.clauses.back().is<ast::Clause::Return>() &&
      !limits(projection_of(shape.clauses.back()))) {
    shape.clauses.pop_back();
  }
  // A SKIP or LIMIT counts the rows of each enclosing row on its own. On
  // the last clause, without aggregates, that is a count per key identity
  // over one run (the clause carries the keys, DISTINCT then keeps rows per
  // enclosing node); anywhere else, one run per set of key identities.
  std::optional<RowWindow> window;
  bool per_key = false;
  if (!keys.empty() && limiting_clauses(shape) > 0) {
    ast::ReturnClause* last = projection_of(shape.clauses.back());
    const bool aggregates = last != nullptr && std::any_of(last->expressions.begin(), last->expressions.end(),
                                                           [](const ast::ReturnItem& item) {
                                                             return optimizer::contains_aggregate(item.expression);
                                                           });
    if (limiting_clauses(shape) == 1 && limits(last) && !aggregates) {
      window = RowWindow{last->skip.value_or(0), last->limit};
      last->skip.reset();
      last->limit.reset();
      last->order_by.reset();
      for (const std::string& key : keys) {
        const bool kept = std::any_of(last->expressions.begin(), last->expressions.end(), [&](const auto& item) {
          if (item.alias) return *item.alias == key;
          const auto* v = item.expression.template as<E::Variable>();
          return v != nullptr && v->name == key;
        });
        if (!kept) last->expressions.push_back(ast::ReturnItem{E::Variable{key}, std::nullopt, {}});
      }
    } else {
      per_key = true;
    }
  }

  // With nodes that only a nested EXISTS names, the body runs for the
  // identities of the enclosing rows it is asked about, not for every
  // combination of such a node with the body's rows (the rows of each
  // enclosing row are the same either way). A body that runs per key
  // identities has its keys pinned already.
  const bool from_rows = !nested.empty() && !per_key;
  const std::string rows_parameter = inherited == nullptr || inherited->empty()
                                         ? std::string(kEnclosingRows)
                                         : fmt::format("{}#{}", kEnclosingRows, inherited->size());
  KeyPins row_pins;
  if (from_rows) {
    std::vector<std::string> key_columns;
    for (size_t k = 0; k < keys.size(); ++k) key_columns.push_back(fmt::format("{}{}", kEnclosingKey, k));
    start_from_enclosing_rows(shape, nested, keys, key_columns, rows_parameter);
    defined.insert(std::string(kEnclosingRows));
    defined.insert(key_columns.begin(), key_columns.end());
    for (size_t k = 0; k < keys.size(); ++k) row_pins.push_back(KeyPin{keys[k], 0, key_columns[k]});
  }

  const OuterReferences references(defined, outer);
  std::vector<size_t> value_columns;
  references.walk(shape, [&](E&, size_t column) {
    if (std::find(value_columns.begin(), value_columns.end(), column) == value_columns.end()) {
      value_columns.push_back(column);
    }
  });

  // Rows with equal outer values share one run of the body.
  std::unordered_map<std::vector<Value>, std::vector<uint32_t>, ValuesHash> groups;
  std::vector<std::pair<const std::vector<Value>*, const std::vector<uint32_t>*>> order;
  for (uint64_t r = 0; r < n; ++r) {
    std::vector<Value> values;
    values.reserve(value_columns.size());
    for (size_t c : value_columns) values.push_back(cell(outer, c, r));
    auto [it, fresh] = groups.try_emplace(std::move(values));
    it->second.push_back(static_cast<uint32_t>(r));
    if (fresh) order.emplace_back(&it->first, &it->second);
  }

  // The body's answer for one set of outer values: whether it has rows,
  // and the key identities it found.
  const auto answer_of = [&](uint32_t row, ExistsAnswer& out, KeyPins pins,
                             std::optional<Value> listed = std::nullopt) -> std::expected<void, std::string> {
    ast::Query instance = shape;
    processor::EnclosingValues values;
    if (listed) values.emplace(rows_parameter, std::move(*listed));
    references.walk(instance, [&](E& e, size_t column) {
      Value v = cell(outer, column, row);
      if (auto literal = expression_of(v)) {
        e = std::move(*literal);
        return;
      }
      // No literal spells it (a date, an id, ...): a parameter that the
      // run gives the value.
      // Each level that adds parameters adds to the inherited count, so
      // the count tells this level's names apart from every other's.
      std::string name = inherited == nullptr || inherited->empty()
                             ? fmt::format("{}{}", kEnclosingParameter, column)
                             : fmt::format("{}{}#{}", kEnclosingParameter, column, inherited->size());
      values.emplace(name, std::move(v));
      e = E(E::Parameter{std::move(name)});
    });
    const bool pinned = per_key;  // one run per set of key identities answers for that set alone
    std::unordered_map<std::string, uint64_t> counts;  // rows per key identities, under a window
    auto chunks = run(std::move(instance), std::move(values), std::move(pins));
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    for (const DataChunk& c : *chunks) {
      if (c.num_rows() == 0) continue;
      out.any = true;
      if (keys.empty() || pinned) break;
      std::vector<KeyColumn> columns;
      for (const std::string& key : keys) {
        auto k = key_column(c, key);
        if (!k) return std::unexpected(fmt::format("EXISTS subquery result has no column '{}'", key));
        columns.push_back(*k);
      }
      for (uint64_t r = 0; r < c.num_rows(); ++r) {
        if (auto key = key_of(c, columns, r)) {
          if (window) {
            ++counts[*key];
          } else {
            out.present.insert(std::move(*key));
          }
        }
      }
    }
    for (auto& [key, rows] : counts) {
      if (window->keeps(rows)) out.present.insert(key);
    }
    out.filled = true;
    return {};
  };

  // The answer kept under `memo_key`, asked for with `row`'s values.
  std::unordered_map<std::vector<Value>, ExistsAnswer, ValuesHash> local_answers;
  const auto answer_for = [&](const std::vector<Value>& memo_key, uint32_t row,
                              KeyPins pins) -> std::expected<const ExistsAnswer*, std::string> {
    ExistsAnswer* answer = memo != nullptr ? &memo->answers[memo_key] : &local_answers[memo_key];
    if (!answer->filled) {
      if (auto done = answer_of(row, *answer, std::move(pins)); !done) {
        *answer = ExistsAnswer{};  // nothing half-answered is kept
        return std::unexpected(std::move(done.error()));
      }
    }
    return answer;
  };

  if (per_key) {
    for (const auto& [values, rows] : order) {
      for (uint32_t r : *rows) {
        KeyPins pins;
        std::vector<Value> memo_key = *values;
        for (size_t k = 0; k < keys.size(); ++k) {
          const auto id = identity_of(outer, outer_keys[k], r);
          if (!id) break;
          pins.push_back(KeyPin{keys[k], *id, {}});
          memo_key.push_back(Value::int64(*id));
        }
        if (pins.size() != keys.size()) continue;  // an optional match's null never matches
        auto answer = answer_for(memo_key, r, std::move(pins));
        if (!answer) return std::unexpected(std::move(answer.error()));
        found[r] = (*answer)->any ? 1 : 0;
      }
    }
    return found;
  }

  if (from_rows) {
    std::unordered_set<std::string> listed_keys;
    for (const auto& [values, rows] : order) {
      ExistsAnswer& answer = memo != nullptr ? memo->answers[*values] : local_answers[*values];
      // The identities of the rows no earlier run was asked about, once each.
      ValueList listed;
      listed_keys.clear();
      for (uint32_t r : *rows) {
        auto key = key_of(outer, outer_keys, r);
        if (!key || answer.asked.contains(*key) || !listed_keys.insert(*key).second) continue;
        ValueStruct fields;
        for (size_t k = 0; k < keys.size(); ++k) {
          fields.emplace_back(keys[k], Value::int64(*identity_of(outer, outer_keys[k], r)));
        }
        listed.push_back(Value::struct_value(std::move(fields)));
      }
      if (!listed.empty()) {
        ExistsAnswer more;  // merged only once the run succeeded
        auto done = answer_of(rows->front(), more, row_pins, Value::list(std::move(listed)));
        if (!done) return std::unexpected(std::move(done.error()));
        answer.present.merge(more.present);
        answer.asked.merge(listed_keys);
      }
      for (uint32_t r : *rows) {
        auto key = key_of(outer, outer_keys, r);
        found[r] = key && answer.present.contains(*key) ? 1 : 0;
      }
    }
    return found;
  }

  for (const auto& [values, rows] : order) {
    auto found_answer = answer_for(*values, rows->front(), {});
    if (!found_answer) return std::unexpected(std::move(found_answer.error()));
    const ExistsAnswer* answer = *found_answer;
    for (uint32_t r : *rows) {
      if (keys.empty()) {
        found[r] = answer->any ? 1 : 0;
      } else {
        auto key = key_of(outer, outer_keys, r);
        found[r] = key && answer->present.contains(*key) ? 1 : 0;
      }
    }
  }
  return found;
}

}  // namespace tolv
