#include "core/main/correlated_exists.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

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

}  // namespace

size_t ValuesHash::operator()(const std::vector<Value>& values) const {
  size_t h = values.size();
  for (const Value& v : values) h = h * 1000003u ^ v.hash();
  return h;
}

std::expected<std::vector<uint8_t>, std::string> correlated_exists(const ast::Query& body, const DataChunk& outer,
                                                                   const SubqueryRun& run, ExistsMemo* memo) {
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
  carry_keys_through_with(shape, keys);
  // The RETURN does not decide whether a row exists, and would drop the key
  // columns; a body of a RETURN alone keeps it (it is its only row source).
  if (!keys.empty() && shape.clauses.size() > 1 && shape.clauses.back().is<ast::Clause::Return>()) {
    shape.clauses.pop_back();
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
  const auto answer_of = [&](uint32_t row, ExistsAnswer& out) -> std::expected<void, std::string> {
    ast::Query instance = shape;
    std::string failure;
    references.walk(instance, [&](E& e, size_t column) {
      auto value = expression_of(cell(outer, column, row));
      if (!value) {
        if (failure.empty()) {
          failure = fmt::format("EXISTS subquery cannot take the value of '{}' from the enclosing row",
                                outer.field_names()[column]);
        }
        return;
      }
      e = std::move(*value);
    });
    if (!failure.empty()) return std::unexpected(std::move(failure));
    auto chunks = run(std::move(instance));
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    for (const DataChunk& c : *chunks) {
      if (c.num_rows() == 0) continue;
      out.any = true;
      if (keys.empty()) break;
      std::vector<KeyColumn> columns;
      for (const std::string& key : keys) {
        auto k = key_column(c, key);
        if (!k) return std::unexpected(fmt::format("EXISTS subquery result has no column '{}'", key));
        columns.push_back(*k);
      }
      for (uint64_t r = 0; r < c.num_rows(); ++r) {
        if (auto key = key_of(c, columns, r)) out.present.insert(std::move(*key));
      }
    }
    out.filled = true;
    return {};
  };

  for (const auto& [values, rows] : order) {
    ExistsAnswer local;
    ExistsAnswer* answer = memo != nullptr ? &memo->answers[*values] : &local;
    if (!answer->filled) {
      if (auto done = answer_of(rows->front(), *answer); !done) {
        *answer = ExistsAnswer{};  // nothing half-answered is kept
        return std::unexpected(std::move(done.error()));
      }
    }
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
