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
#include "core/parser/ast/reduce_element.h"
#include "core/processor/expression/function_call.h"

namespace tolv {

struct PreparedExists {
  // Where a chunk holds a variable's identity: its "{v}._id" column, or, once
  // an aggregation made the variable one value, the "_id" field of column "v".
  struct KeyColumn {
    size_t index = 0;
    bool whole = false;
  };

  // The SKIP and LIMIT of the body's last clause, counted per enclosing row
  // over one run of the body.
  struct RowWindow {
    uint64_t skip = 0;
    std::optional<uint64_t> limit;
    bool keeps(uint64_t rows) const { return rows > skip && limit.value_or(1) > 0; }
  };

  // What the shape was made for: the enclosing rows' columns and the
  // suffix that names this level's parameters apart.
  std::vector<std::string> fields;
  std::vector<PhysicalType> types;
  std::string level;
  ast::Query query;
  // The key variables, where the enclosing rows hold their identities, and
  // those of them that only a nested EXISTS names (with their labels).
  std::vector<std::string> keys;
  std::vector<KeyColumn> outer_keys;
  std::vector<std::pair<std::string, std::string>> nested;
  std::optional<RowWindow> window;
  bool per_key = false;                     // one run per set of key identities
  std::vector<std::string> key_parameters;  // per key, under `per_key`
  bool from_rows = false;                   // runs for the listed enclosing rows
  std::string rows_parameter;
  KeyPins pins;
  // The enclosing columns the body reads, and the parameter of each.
  std::vector<size_t> value_columns;
  std::vector<std::string> value_parameters;
  // The body bound and planned, by the kinds of its runs' values.
  std::unordered_map<std::string, BodyRun> runs;
};

namespace {

using KeyColumn = PreparedExists::KeyColumn;
using RowWindow = PreparedExists::RowWindow;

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
  if (const auto* f = e.as<E::FunctionCall>(); f != nullptr && processor::name_is(f->name, "list_reduce")) {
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

Value cell(const DataChunk& chunk, size_t column, uint64_t row) {
  auto v = chunk.get_value(column, row);
  return v ? std::move(*v) : Value();
}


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



// What a run of the body is given beside its own values: "" at the first
// level, "#n" when the enclosing run already gives n parameters.
std::string level_suffix(const processor::EnclosingValues* inherited) {
  return inherited == nullptr || inherited->empty() ? std::string() : fmt::format("#{}", inherited->size());
}

// The body's key variables, in the order its patterns name them, with where
// the enclosing rows hold each one's identity; then the enclosing nodes that
// only an EXISTS inside the body names, which the body matches first (so
// that the inner EXISTS correlates with them through the body's rows).
void find_keys(PreparedExists& shape, const DataChunk& outer) {
  for (ast::Clause& clause : shape.query.clauses) {
    if (!clause.is<ast::Clause::Match>() && !clause.is<ast::Clause::OptionalMatch>()) continue;
    ast::for_each_pattern(clause, [&](ast::Pattern& p) {
      for (const std::optional<std::string>* v : {p.node ? &p.node->variable : nullptr,
                                                  p.edge ? &p.edge->variable : nullptr}) {
        if (v == nullptr || !*v || std::find(shape.keys.begin(), shape.keys.end(), **v) != shape.keys.end()) continue;
        auto k = key_column(outer, **v);
        if (!k) continue;
        shape.keys.push_back(**v);
        shape.outer_keys.push_back(*k);
      }
    });
  }
  for (ast::Clause& clause : shape.query.clauses) {
    ast::for_each_clause_expression(clause, [&](E& e) { collect_nested_keys(e, outer, shape.keys, shape.nested); });
  }
  for (auto it = shape.nested.rbegin(); it != shape.nested.rend(); ++it) {
    ast::MatchClause match;
    match.patterns.push_back(ast::Pattern{ast::NodePattern{it->first, {it->second}, {}}, std::nullopt});
    shape.query.clauses.insert(shape.query.clauses.begin(), ast::Clause{ast::Clause::Match{std::move(match)}});
  }
  for (const auto& [variable, label] : shape.nested) {
    shape.keys.push_back(variable);
    shape.outer_keys.push_back(*key_column(outer, variable));
  }
}

// A SKIP or LIMIT counts the rows of each enclosing row on its own. On the
// last clause, without aggregates, that is a count per key identity over one
// run (the clause carries the keys, DISTINCT then keeps rows per enclosing
// node); anywhere else, one run per set of key identities.
void limit_per_enclosing_row(PreparedExists& shape) {
  ast::Query& query = shape.query;
  if (shape.keys.empty() || limiting_clauses(query) == 0) return;
  ast::ReturnClause* last = projection_of(query.clauses.back());
  const bool aggregates =
      last != nullptr && std::any_of(last->expressions.begin(), last->expressions.end(), [](const auto& item) {
        return optimizer::contains_aggregate(item.expression);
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
void pin_keys(PreparedExists& shape, std::set<std::string>& defined, const std::string& level) {
  const std::vector<std::string>& keys = shape.keys;
  if (shape.per_key) {
    for (size_t k = 0; k < keys.size(); ++k) {
      shape.key_parameters.push_back(fmt::format("{}{}{}", kEnclosingPin, k, level));
      shape.pins.push_back(KeyPin{keys[k], shape.key_parameters.back(), {}});
    }
    return;
  }
  if (shape.nested.empty()) return;
  shape.from_rows = true;
  shape.rows_parameter = fmt::format("{}{}", kEnclosingRows, level);
  std::vector<std::string> key_columns;
  for (size_t k = 0; k < keys.size(); ++k) key_columns.push_back(fmt::format("{}{}", kEnclosingKey, k));
  start_from_enclosing_rows(shape.query, shape.nested, keys, key_columns, shape.rows_parameter);
  defined.insert(std::string(kEnclosingRows));
  defined.insert(key_columns.begin(), key_columns.end());
  for (size_t k = 0; k < keys.size(); ++k) shape.pins.push_back(KeyPin{keys[k], {}, key_columns[k]});
}

// The body shaped for enclosing rows of `outer`'s columns: key variables
// found and carried, the RETURN dropped where it does not decide, the keys
// pinned, and every outer value it reads a parameter.
std::shared_ptr<PreparedExists> shape_body(const ast::Query& body, const DataChunk& outer,
                                           const processor::EnclosingValues* inherited) {
  auto shape = std::make_shared<PreparedExists>();
  shape->fields = outer.field_names();
  shape->types = outer.column_types();
  shape->level = level_suffix(inherited);
  shape->query = body;
  std::set<std::string> defined;
  collect_defined(shape->query, defined);
  find_keys(*shape, outer);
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
  const std::string& level = shape->level;
  pin_keys(*shape, defined, level);
  const OuterReferences references(defined, outer);
  references.walk(query, [&](E& e, size_t column) {
    std::string name = fmt::format("{}{}{}", kEnclosingParameter, column, level);
    if (std::find(shape->value_columns.begin(), shape->value_columns.end(), column) == shape->value_columns.end()) {
      shape->value_columns.push_back(column);
      shape->value_parameters.push_back(name);
    }
    e = E(E::Parameter{std::move(name)});
  });
  return shape;
}

// The body's rows for one run: its plan for the kinds of `values` (made on
// the first run with such values), executed with them.
std::expected<std::vector<DataChunk>, std::string> run_body(PreparedExists& shape, const SubqueryPrepare& prepare,
                                                            const processor::EnclosingValues& values) {
  std::string kinds;
  kinds.reserve(values.size());
  for (const auto& [name, value] : values) kinds.push_back(static_cast<char>(value.kind()));
  auto it = shape.runs.find(kinds);
  if (it == shape.runs.end()) {
    auto made = prepare(shape.query, values, shape.pins);
    if (!made) return std::unexpected(std::move(made.error()));
    it = shape.runs.emplace(std::move(kinds), std::move(*made)).first;
  }
  return it->second(values);
}

// The values of one run: the row's outer values, the enclosing run's.
processor::EnclosingValues run_values(const PreparedExists& shape, const std::vector<Value>& row_values,
                                      const processor::EnclosingValues* inherited) {
  processor::EnclosingValues values;
  if (inherited != nullptr) values = *inherited;
  for (size_t i = 0; i < shape.value_parameters.size(); ++i) {
    values.insert_or_assign(shape.value_parameters[i], row_values[i]);
  }
  return values;
}

// Whether the body had rows and, unless its run answers for one set of
// key identities alone, the key identities it found.
std::expected<void, std::string> read_answer(const PreparedExists& shape, const std::vector<DataChunk>& chunks,
                                             ExistsAnswer& out) {
  std::unordered_map<std::string, uint64_t> counts;  // rows per key identities, under a window
  for (const DataChunk& c : chunks) {
    if (c.num_rows() == 0) continue;
    out.any = true;
    if (shape.keys.empty() || shape.per_key) break;
    std::vector<KeyColumn> columns;
    for (const std::string& key : shape.keys) {
      auto k = key_column(c, key);
      if (!k) return std::unexpected(fmt::format("EXISTS subquery result has no column '{}'", key));
      columns.push_back(*k);
    }
    for (uint64_t r = 0; r < c.num_rows(); ++r) {
      if (auto key = key_of(c, columns, r)) {
        if (shape.window) {
          ++counts[*key];
        } else {
          out.present.insert(std::move(*key));
        }
      }
    }
  }
  for (auto& [key, rows] : counts) {
    if (shape.window->keeps(rows)) out.present.insert(key);
  }
  out.filled = true;
  return {};
}

// Rows with equal outer values, which share one run of the body, in the
// order first met.
struct ValueGroups {
  std::unordered_map<std::vector<Value>, std::vector<uint32_t>, ValuesHash> rows;
  std::vector<std::pair<const std::vector<Value>*, const std::vector<uint32_t>*>> order;
};

ValueGroups group_rows(const DataChunk& outer, const std::vector<size_t>& columns) {
  ValueGroups groups;
  for (uint64_t r = 0; r < outer.num_rows(); ++r) {
    std::vector<Value> values;
    values.reserve(columns.size());
    for (size_t c : columns) values.push_back(cell(outer, c, r));
    auto [it, fresh] = groups.rows.try_emplace(std::move(values));
    it->second.push_back(static_cast<uint32_t>(r));
    if (fresh) groups.order.emplace_back(&it->first, &it->second);
  }
  return groups;
}

// Answers kept across the calls of one operator, or for this call alone.
class Answers {
 public:
  explicit Answers(ExistsMemo* memo) : memo_(memo) {}
  ExistsAnswer& at(const std::vector<Value>& key) { return memo_ != nullptr ? memo_->answers[key] : local_[key]; }

 private:
  ExistsMemo* memo_;
  std::unordered_map<std::vector<Value>, ExistsAnswer, ValuesHash> local_;
};

struct Call {
  PreparedExists& shape;
  const DataChunk& outer;
  const SubqueryPrepare& prepare;
  const processor::EnclosingValues* inherited;
  Answers answers;
  std::vector<uint8_t> found;

  // The answer for `values` (one run with `extra` given beside them), kept
  // under `memo_key` once the run succeeded.
  std::expected<const ExistsAnswer*, std::string> answer_for(const std::vector<Value>& memo_key,
                                                             const std::vector<Value>& values,
                                                             processor::EnclosingValues extra = {}) {
    ExistsAnswer& answer = answers.at(memo_key);
    if (answer.filled) return &answer;
    processor::EnclosingValues given = run_values(shape, values, inherited);
    for (auto& [name, value] : extra) given.insert_or_assign(name, std::move(value));
    auto chunks = run_body(shape, prepare, given);
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    if (auto read = read_answer(shape, *chunks, answer); !read) {
      answer = ExistsAnswer{};  // nothing half-answered is kept
      return std::unexpected(std::move(read.error()));
    }
    return &answer;
  }

  // One run per set of values and key identities, the keys pinned to them.
  std::expected<void, std::string> per_key(const ValueGroups& groups) {
    for (const auto& [values, rows] : groups.order) {
      for (uint32_t r : *rows) {
        processor::EnclosingValues pins;
        std::vector<Value> memo_key = *values;
        for (size_t k = 0; k < shape.keys.size(); ++k) {
          const auto id = identity_of(outer, shape.outer_keys[k], r);
          if (!id) break;
          pins.insert_or_assign(shape.key_parameters[k], Value::int64(*id));
          memo_key.push_back(Value::int64(*id));
        }
        if (pins.size() != shape.keys.size()) continue;  // an optional match's null never matches
        auto answer = answer_for(memo_key, *values, std::move(pins));
        if (!answer) return std::unexpected(std::move(answer.error()));
        found[r] = (*answer)->any ? 1 : 0;
      }
    }
    return {};
  }

  // One run per set of values for the key identities of its rows that no
  // earlier run was asked about, each once.
  std::expected<void, std::string> from_rows(const ValueGroups& groups) {
    std::unordered_set<std::string> listed_keys;
    for (const auto& [values, rows] : groups.order) {
      ExistsAnswer& answer = answers.at(*values);
      ValueList listed;
      listed_keys.clear();
      for (uint32_t r : *rows) {
        auto key = key_of(outer, shape.outer_keys, r);
        if (!key || answer.asked.contains(*key) || !listed_keys.insert(*key).second) continue;
        ValueStruct fields;
        for (size_t k = 0; k < shape.keys.size(); ++k) {
          fields.emplace_back(shape.keys[k], Value::int64(*identity_of(outer, shape.outer_keys[k], r)));
        }
        listed.push_back(Value::struct_value(std::move(fields)));
      }
      if (!listed.empty()) {
        processor::EnclosingValues given = run_values(shape, *values, inherited);
        given.insert_or_assign(shape.rows_parameter, Value::list(std::move(listed)));
        auto chunks = run_body(shape, prepare, given);
        if (!chunks) return std::unexpected(std::move(chunks.error()));
        ExistsAnswer more;  // merged only once the run succeeded
        if (auto read = read_answer(shape, *chunks, more); !read) return read;
        answer.present.merge(more.present);
        answer.asked.merge(listed_keys);
      }
      mark_present(answer, *rows);
    }
    return {};
  }

  // One run per set of values; the rows' keys found in its answer pass.
  std::expected<void, std::string> by_values(const ValueGroups& groups) {
    for (const auto& [values, rows] : groups.order) {
      auto answer = answer_for(*values, *values);
      if (!answer) return std::unexpected(std::move(answer.error()));
      mark_present(**answer, *rows);
    }
    return {};
  }

  void mark_present(const ExistsAnswer& answer, const std::vector<uint32_t>& rows) {
    for (uint32_t r : rows) {
      if (shape.keys.empty()) {
        found[r] = answer.any ? 1 : 0;
      } else {
        auto key = key_of(outer, shape.outer_keys, r);
        found[r] = key && answer.present.contains(*key) ? 1 : 0;
      }
    }
  }
};

}  // namespace

size_t ValuesHash::operator()(const std::vector<Value>& values) const {
  size_t h = values.size();
  for (const Value& v : values) h = h * 1000003u ^ v.hash();
  return h;
}

std::expected<std::vector<uint8_t>, std::string> correlated_exists(const ast::Query& body, const DataChunk& outer,
                                                                   const SubqueryPrepare& prepare, ExistsMemo* memo,
                                                                   const processor::EnclosingValues* inherited) {
  const uint64_t n = outer.num_rows();
  if (n == 0) return std::vector<uint8_t>{};
  std::shared_ptr<PreparedExists> local;
  std::shared_ptr<PreparedExists>& shape = memo != nullptr ? memo->prepared : local;
  if (!shape || shape->fields != outer.field_names() || shape->types != outer.column_types() ||
      shape->level != level_suffix(inherited)) {
    shape = shape_body(body, outer, inherited);
    if (memo != nullptr) memo->answers.clear();  // kept by the values of the earlier shape's columns
  }
  Call call{*shape, outer, prepare, inherited, Answers(memo), std::vector<uint8_t>(n, 0)};
  const ValueGroups groups = group_rows(outer, shape->value_columns);
  std::expected<void, std::string> done = shape->per_key     ? call.per_key(groups)
                                          : shape->from_rows ? call.from_rows(groups)
                                                             : call.by_values(groups);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(call.found);
}

}  // namespace tolv
