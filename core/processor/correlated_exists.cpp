#include "core/processor/correlated_exists.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/binder/exists_subquery.h"
#include "core/processor/plan_fields.h"

namespace tolv {

struct PreparedExists {
  // Where a chunk holds a variable's identity: its "{v}._id" column, or, once
  // an aggregation made the variable one value, the "_id" field of column "v".
  struct KeyColumn {
    size_t index = 0;
    bool whole = false;
    bool operator==(const KeyColumn&) const = default;
  };
  // Where a chunk holds an enclosing value the body reads: its column, or,
  // for "v.key" once an aggregation made the node one value, the field
  // `field` of column "v".
  struct ValueColumn {
    size_t index = 0;
    std::string field;
    bool operator==(const ValueColumn&) const = default;
  };

  std::shared_ptr<const binder::ExistsShape> shape;
  // The enclosing rows' columns the positions below were found for by
  // name, or the placed columns they were taken from (`fields` empty).
  std::vector<std::string> fields;
  std::vector<PhysicalType> types;
  std::optional<binder::ExistsOuterColumns> placed;
  std::vector<KeyColumn> outer_keys;
  std::vector<ValueColumn> value_columns;
  // The body bound and planned, by the kinds of its runs' values.
  std::unordered_map<std::string, BodyRun> runs;
};

namespace {

using KeyColumn = PreparedExists::KeyColumn;
using ValueColumn = PreparedExists::ValueColumn;
using RowWindow = binder::ExistsShape::RowWindow;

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

// Where `outer` holds each key and each value `shape` reads, by name; an
// error names the first it does not hold.
std::expected<void, std::string> find_columns(const binder::ExistsShape& shape, const DataChunk& outer,
                                              std::vector<KeyColumn>& keys, std::vector<ValueColumn>& values) {
  keys.clear();
  values.clear();
  for (const std::string& key : shape.keys) {
    auto k = key_column(outer, key);
    if (!k) return std::unexpected(fmt::format("EXISTS subquery reads '{}', which the enclosing rows do not hold", key));
    keys.push_back(*k);
  }
  for (const std::string& name : shape.values) {
    if (auto k = outer.find_field(name); k && *k < outer.num_columns()) {
      values.push_back(ValueColumn{*k, {}});
      continue;
    }
    const size_t dot = name.find('.');
    std::optional<size_t> whole;
    if (dot != std::string::npos) whole = outer.find_field(name.substr(0, dot));
    if (!whole || *whole >= outer.num_columns() || outer.column_types()[*whole] != PhysicalType::Struct) {
      return std::unexpected(fmt::format("EXISTS subquery reads '{}', which the enclosing rows do not hold", name));
    }
    values.push_back(ValueColumn{*whole, name.substr(dot + 1)});
  }
  return {};
}

// Whether `outer` is the input the plan foresaw for the placed columns:
// each within its width, a column read as whole values holding them. Where
// not, the name lookup decides.
bool placed_fits(const binder::ExistsShape& shape, const binder::ExistsOuterColumns& placed, const DataChunk& outer) {
  if (placed.keys.size() != shape.keys.size() || placed.values.size() != shape.values.size()) return false;
  const auto fits = [&outer](const binder::ExistsOuterColumn& c) {
    return c.at < outer.num_columns() && (!c.in_value || outer.column_types()[c.at] == PhysicalType::Struct);
  };
  return std::all_of(placed.keys.begin(), placed.keys.end(), fits) &&
         std::all_of(placed.values.begin(), placed.values.end(), fits);
}

// The keys and values at the placed columns.
void take_placed(const binder::ExistsShape& shape, const binder::ExistsOuterColumns& placed,
                 std::vector<KeyColumn>& keys, std::vector<ValueColumn>& values) {
  keys.clear();
  values.clear();
  for (const binder::ExistsOuterColumn& c : placed.keys) keys.push_back(KeyColumn{c.at, c.in_value});
  for (size_t i = 0; i < placed.values.size(); ++i) {
    const binder::ExistsOuterColumn& c = placed.values[i];
    const std::string& name = shape.values[i];
    values.push_back(ValueColumn{c.at, c.in_value ? name.substr(name.find('.') + 1) : std::string()});
  }
}

// Check mode: the placed keys and values against those the name lookup
// finds in `outer`; the error for the first that differs.
std::expected<void, std::string> check_placed(const binder::ExistsShape& shape, const DataChunk& outer,
                                              const std::vector<KeyColumn>& keys,
                                              const std::vector<ValueColumn>& values) {
  std::vector<KeyColumn> found_keys;
  std::vector<ValueColumn> found_values;
  const bool found = find_columns(shape, outer, found_keys, found_values).has_value();
  const auto misplaced = [&](std::string_view what, const std::string& name, size_t at, std::string_view part) {
    return std::unexpected(fmt::format("Internal error: the enclosing {} {} of EXISTS is placed at {}column {} "
                                       "where the input has [{}]",
                                       what, name, part, at, fmt::join(outer.field_names(), ", ")));
  };
  for (size_t k = 0; k < keys.size(); ++k) {
    if (!found || found_keys[k] != keys[k]) {
      return misplaced("key", shape.keys[k], keys[k].index, keys[k].whole ? "the _id of " : "");
    }
  }
  for (size_t v = 0; v < values.size(); ++v) {
    if (!found || found_values[v] != values[v]) {
      const std::string part = values[v].field.empty() ? "" : fmt::format("the field {} of ", values[v].field);
      return misplaced("value", shape.values[v], values[v].index, part);
    }
  }
  return {};
}

// Where `outer` holds the keys and values: at the placed columns where
// given and `outer` is the input the plan foresaw, else by name once per
// layout. `moved`: the columns are others than the last call's.
std::expected<void, std::string> locate_columns(PreparedExists& prepared, const DataChunk& outer,
                                                const binder::ExistsOuterColumns* placed, bool& moved) {
  const binder::ExistsShape& shape = *prepared.shape;
  if (placed != nullptr && placed_fits(shape, *placed, outer)) {
    if (prepared.placed != *placed) {
      take_placed(shape, *placed, prepared.outer_keys, prepared.value_columns);
      prepared.placed = *placed;
      prepared.fields.clear();
      prepared.types.clear();
      moved = true;
    }
    if (processor::plan_fields_checked()) {
      return check_placed(shape, outer, prepared.outer_keys, prepared.value_columns);
    }
    return {};
  }
  if (!prepared.placed && prepared.fields == outer.field_names() && prepared.types == outer.column_types()) return {};
  prepared.placed.reset();
  moved = true;
  if (auto found = find_columns(shape, outer, prepared.outer_keys, prepared.value_columns); !found) {
    prepared.fields.clear();
    return found;
  }
  prepared.fields = outer.field_names();
  prepared.types = outer.column_types();
  return {};
}

Value value_of(const DataChunk& chunk, const ValueColumn& column, uint64_t row) {
  Value v = cell(chunk, column.index, row);
  if (column.field.empty()) return v;
  const ValueStruct* fields = v.get_if<ValueKind::Struct>();
  if (fields == nullptr) return Value();
  const auto it =
      std::find_if(fields->begin(), fields->end(), [&](const auto& f) { return f.first == column.field; });
  return it == fields->end() ? Value() : it->second;
}

// The body's rows for one run: its plan for the kinds of `values` (made on
// the first run with such values), executed with them.
std::expected<std::vector<DataChunk>, std::string> run_body(PreparedExists& prepared, const SubqueryPrepare& prepare,
                                                            const processor::EnclosingValues& values) {
  std::string kinds;
  kinds.reserve(values.size());
  for (const auto& [name, value] : values) kinds.push_back(static_cast<char>(value.kind()));
  auto it = prepared.runs.find(kinds);
  if (it == prepared.runs.end()) {
    auto made = prepare(*prepared.shape, values);
    if (!made) return std::unexpected(std::move(made.error()));
    it = prepared.runs.emplace(std::move(kinds), std::move(*made)).first;
  }
  return it->second(values);
}

// The values of one run: the row's outer values, the enclosing run's.
processor::EnclosingValues run_values(const binder::ExistsShape& shape, const std::vector<Value>& row_values,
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
std::expected<void, std::string> read_answer(const binder::ExistsShape& shape, const std::vector<DataChunk>& chunks,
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

ValueGroups group_rows(const DataChunk& outer, const std::vector<ValueColumn>& columns) {
  ValueGroups groups;
  for (uint64_t r = 0; r < outer.num_rows(); ++r) {
    std::vector<Value> values;
    values.reserve(columns.size());
    for (const ValueColumn& c : columns) values.push_back(value_of(outer, c, r));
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
  PreparedExists& prepared;
  const binder::ExistsShape& shape;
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
    auto chunks = run_body(prepared, prepare, given);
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
          const auto id = identity_of(outer, prepared.outer_keys[k], r);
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
        auto key = key_of(outer, prepared.outer_keys, r);
        if (!key || answer.asked.contains(*key) || !listed_keys.insert(*key).second) continue;
        ValueStruct fields;
        for (size_t k = 0; k < shape.keys.size(); ++k) {
          fields.emplace_back(shape.keys[k], Value::int64(*identity_of(outer, prepared.outer_keys[k], r)));
        }
        listed.push_back(Value::struct_value(std::move(fields)));
      }
      if (!listed.empty()) {
        processor::EnclosingValues given = run_values(shape, *values, inherited);
        given.insert_or_assign(shape.rows_parameter, Value::list(std::move(listed)));
        auto chunks = run_body(prepared, prepare, given);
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
        auto key = key_of(outer, prepared.outer_keys, r);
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

std::expected<std::vector<uint8_t>, std::string> correlated_exists(
    const std::shared_ptr<const binder::ExistsShape>& shape, const DataChunk& outer, const SubqueryPrepare& prepare,
    ExistsMemo* memo, const processor::EnclosingValues* inherited, const binder::ExistsOuterColumns* placed) {
  const uint64_t n = outer.num_rows();
  if (n == 0) return std::vector<uint8_t>{};
  std::shared_ptr<PreparedExists> local;
  std::shared_ptr<PreparedExists>& prepared = memo != nullptr ? memo->prepared : local;
  if (!prepared || prepared->shape != shape) {
    prepared = std::make_shared<PreparedExists>();
    prepared->shape = shape;
    if (memo != nullptr) memo->answers.clear();
  }
  bool moved = false;
  const auto located = locate_columns(*prepared, outer, placed, moved);
  // Answers are kept by the values of the earlier columns.
  if (moved && memo != nullptr) memo->answers.clear();
  if (!located) return std::unexpected(located.error());
  Call call{*prepared, *shape, outer, prepare, inherited, Answers(memo), std::vector<uint8_t>(n, 0)};
  const ValueGroups groups = group_rows(outer, prepared->value_columns);
  std::expected<void, std::string> done = shape->per_key     ? call.per_key(groups)
                                          : shape->from_rows ? call.from_rows(groups)
                                                             : call.by_values(groups);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(call.found);
}

}  // namespace tolv
