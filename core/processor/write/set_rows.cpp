/*
 * Turns stored rows into columns and sets input columns beside them. A read or reread function
 * gives the starting chunk; its node and rel forms share one template and differ in the cell
 * reader they pass. Input columns and ids are then appended, each time by building a new DataChunk
 * from the old one's column pointers, so the target's names grow with every append and the skip
 * rules see the current ones. Carried columns are taken at the plan's positions where these fit
 * the input, and otherwise by name; check mode compares the two ways first.
 */
#include "core/processor/write/set_rows.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/processor/expression/value_access.h"
#include "core/processor/plan_fields.h"
#include "core/processor/value_column.h"

namespace tolv::processor::write {

namespace {

// Works column by column, calling `read` with the offset first and the column second. A negative
// id stands for a row without a target: it gives Null and must not reach `read`, where the cast to
// unsigned would make it a huge offset. `wanted` is indexed by table column and needs an entry for
// each one.
template <typename Read>
DataChunk read_rows(const std::vector<StorageColumn>& columns, const std::vector<int64_t>& ids,
                    const std::string& prefix, const std::vector<bool>* wanted, Read read) {
  std::vector<ArrowColumn> built;
  std::vector<std::string> names;
  std::vector<Value> values;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (wanted != nullptr && !(*wanted)[c]) continue;
    values.clear();
    values.reserve(ids.size());
    for (int64_t id : ids) {
      std::optional<Value> v = id < 0 ? std::nullopt : read(static_cast<uint64_t>(id), c);
      values.push_back(v ? std::move(*v) : Value::null());
    }
    built.push_back(values_to_column(values));
    names.push_back(prefix + columns[c].name);
  }
  // With no column built there is nothing to carry the number of ids, so a caller that marks
  // nothing in `wanted` has to take its row count from `ids`.
  DataChunk chunk = built.empty() ? DataChunk::without_columns(0) : DataChunk(std::move(built));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Merges columns kept from `rows` with freshly read ones, in table order. `ids`, `wanted` and
// `prefix` must be the ones `rows` was read with, or kept and reread columns would disagree in row
// order, position or name.
template <typename Read>
DataChunk reread_rows(const std::vector<StorageColumn>& columns, const DataChunk& rows, const std::vector<int64_t>& ids,
                      const std::vector<size_t>& changed, const std::vector<bool>* wanted, const std::string& prefix,
                      const std::vector<bool>* only, Read read) {
  std::vector<bool> again(columns.size(), false);
  for (size_t c : changed) {
    if (c < columns.size()) again[c] = true;
  }
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  std::vector<Value> values;
  size_t kept = 0;  // the next of `rows`' table columns
  for (size_t c = 0; c < columns.size(); ++c) {
    const bool in_rows = wanted == nullptr || (*wanted)[c];
    // `kept` has to advance for each column `rows` holds, even one that `only` drops or that is
    // reread, so this stands before both tests. With three columns, `wanted` {true, false, true}
    // and column 2 changed: column 0 is taken from position 0, column 1 is read, and column 2
    // counts as position 1 but is read again.
    const size_t at = in_rows ? kept++ : 0;
    if (only != nullptr && !(*only)[c]) continue;
    if (in_rows && !again[c]) {
      // The array pointer is shared, so an unchanged column costs no cell reads.
      arrays.push_back(rows.column(at));
      types.push_back(rows.column_type(at));
      names.push_back(rows.field_names()[at]);
      continue;
    }
    values.clear();
    values.reserve(ids.size());
    for (int64_t id : ids) {
      std::optional<Value> v = id < 0 ? std::nullopt : read(static_cast<uint64_t>(id), c);
      values.push_back(v ? std::move(*v) : Value::null());
    }
    ArrowColumn column = values_to_column(values);
    arrays.push_back(std::move(column.array));
    types.push_back(column.type);
    names.push_back(prefix + columns[c].name);
  }
  DataChunk chunk(std::move(arrays), std::move(types));
  chunk.set_field_names(std::move(names));
  return chunk;
}

// Replaces `target` with a wider chunk. The lists of pointers, types and names are copied, the
// cells are not. The new column needs as many rows as the target's others.
void add_column(DataChunk& target, ArrowColumn column, std::string name) {
  std::vector<std::shared_ptr<arrow::Array>> arrays = target.columns();
  std::vector<PhysicalType> types = target.column_types();
  std::vector<std::string> names = target.field_names();
  // Pads missing names with empty strings so that the new name lines up with the new column: two
  // unnamed columns plus "n._id" give "", "", "n._id".
  names.resize(arrays.size());
  arrays.push_back(std::move(column.array));
  types.push_back(column.type);
  names.push_back(std::move(name));
  DataChunk out(std::move(arrays), std::move(types));
  out.set_field_names(std::move(names));
  target = std::move(out);
}

}  // namespace

// Ids are row offsets in the node table here, while the rel form below takes them as edge offsets.
DataChunk read_node_rows(const NodeTable& table, const std::vector<int64_t>& ids, const std::string& prefix,
                         const std::vector<bool>* wanted) {
  return read_rows(table.columns(), ids, prefix, wanted,
                   [&](uint64_t row, size_t c) { return read_node_value(table, row, c); });
}

DataChunk read_rel_rows(const RelTable& table, const std::vector<int64_t>& ids, const std::string& prefix,
                        const std::vector<bool>* wanted) {
  return read_rows(table.columns(), ids, prefix, wanted,
                   [&](uint64_t edge, size_t c) { return read_rel_value(table, edge, c); });
}

DataChunk reread_node_rows(const NodeTable& table, const DataChunk& rows, const std::vector<int64_t>& ids,
                           const std::vector<size_t>& changed, const std::vector<bool>* wanted,
                           const std::string& prefix, const std::vector<bool>* only) {
  return reread_rows(table.columns(), rows, ids, changed, wanted, prefix, only,
                     [&](uint64_t row, size_t c) { return read_node_value(table, row, c); });
}

DataChunk reread_rel_rows(const RelTable& table, const DataChunk& rows, const std::vector<int64_t>& ids,
                          const std::vector<size_t>& changed, const std::vector<bool>* wanted,
                          const std::string& prefix, const std::vector<bool>* only) {
  return reread_rows(table.columns(), rows, ids, changed, wanted, prefix, only,
                     [&](uint64_t edge, size_t c) { return read_rel_value(table, edge, c); });
}

// Compares the text after the last dot as well, because the target may use bare names. If it has
// "name", then "name" and "m.name" are refused while "m.age" passes; "m._id" is refused whatever
// the target has.
bool result_skip(const std::string& name, const std::vector<std::string>& existing) {
  if (name == "_id" || name.ends_with("._id")) return true;
  if (std::find(existing.begin(), existing.end(), name) != existing.end()) return true;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string tail = name.substr(dot + 1);
  return std::find(existing.begin(), existing.end(), tail) != existing.end();
}

// `positions` sets the number and order of the new cells: entry k names the input chunk and row
// that target row k came from, so it needs one entry per target row. An input row may appear
// several times or not at all.
void append_input_columns(DataChunk& target, const std::vector<DataChunk>& input, const Positions& positions,
                          const SkipRule& skip) {
  // The input's layouts (each list of names once, by its first chunk) and
  // each chunk's. Every rule skips a name the target already has, so a
  // chunk whose layout came before adds nothing: only each layout's first
  // chunk is walked, and a column's position is found once per layout.
  std::vector<size_t> layouts;
  // `layouts` holds chunk indexes, `layout_of` holds indexes into `layouts`. Three chunks with
  // layouts A, B, A give `layouts` {0, 1} and `layout_of` {0, 1, 0}.
  std::vector<size_t> layout_of(input.size());
  for (size_t k = 0; k < input.size(); ++k) {
    size_t l = 0;
    while (l < layouts.size() && input[layouts[l]].field_names() != input[k].field_names()) ++l;
    if (l == layouts.size()) layouts.push_back(k);
    layout_of[k] = l;
  }
  std::vector<std::optional<size_t>> located(layouts.size());
  std::vector<Value> values;
  for (size_t first : layouts) {
    const auto& names = input[first].field_names();
    for (size_t f = 0; f < names.size() && f < input[first].num_columns(); ++f) {
      const std::string& name = names[f];
      // The target's names are fetched anew for each field, since the previous pass may have added
      // one; that is how a rule that refuses existing names also stops a name coming from a second
      // layout.
      if (skip(name, target.field_names())) continue;
      // The column of that name in each layout.
      for (size_t l = 0; l < layouts.size(); ++l) located[l] = input[layouts[l]].find_field(name);
      values.clear();
      values.reserve(positions.size());
      for (const auto& [chunk_index, row] : positions) {
        std::optional<Value> v;
        // A chunk index past the input gives Null, as does a layout without the name.
        if (chunk_index < input.size()) {
          const std::optional<size_t>& at = located[layout_of[chunk_index]];
          if (at && *at < input[chunk_index].num_columns()) v = input[chunk_index].get_value(*at, row);
        }
        values.push_back(v ? std::move(*v) : Value::null());
      }
      add_column(target, values_to_column(values), name);
    }
  }
}

// Unlike `result_skip`, this lets ids of other variables through and compares whole names. With
// the prefix "n.", "n.age" and "_id" are refused, while "m._id" and "m.age" are carried.
SkipRule carried_rule(const std::string& prefix) {
  return [&prefix](const std::string& name, const std::vector<std::string>& existing) {
    if (name == "_id" || name.starts_with(prefix)) return true;
    return std::find(existing.begin(), existing.end(), name) != existing.end();
  };
}

namespace {

// The columns `append_input_columns` carries from `chunk` (positions among
// its columns, in order), given the names `target` already has.
std::vector<std::uint32_t> carried_by_name(const DataChunk& target, const DataChunk& chunk, const SkipRule& skip) {
  // A private copy of the names grows as columns are accepted, which imitates the appends without
  // touching `target`.
  std::vector<std::string> existing = target.field_names();
  std::vector<std::uint32_t> out;
  const auto& names = chunk.field_names();
  for (size_t f = 0; f < names.size() && f < chunk.num_columns(); ++f) {
    if (skip(names[f], existing)) continue;
    // Takes the position the name lookup gives rather than `f`, because `append_input_columns`
    // reads its cells there too.
    out.push_back(static_cast<std::uint32_t>(chunk.find_field(names[f]).value_or(f)));
    existing.push_back(names[f]);
  }
  return out;
}

// Check mode: the text when the name lookup carries other columns of some
// input layout than the placed ones.
std::optional<std::string> misplaced_carried(const DataChunk& target, const std::vector<DataChunk>& input,
                                             const SkipRule& skip, const std::vector<std::uint32_t>& placed,
                                             std::string_view operation) {
  // Points at the names of the last chunk compared, so a run of chunks with one layout is checked
  // once. Chunks without columns are passed over, as they have nothing to place.
  const std::vector<std::string>* last = nullptr;
  for (const DataChunk& chunk : input) {
    if (chunk.num_columns() == 0 || (last != nullptr && *last == chunk.field_names())) continue;
    last = &chunk.field_names();
    const std::vector<std::uint32_t> found = carried_by_name(target, chunk, skip);
    if (found == placed) continue;
    // The first carried column the two differ on, named as the name lookup
    // takes it (else as placed).
    size_t k = 0;
    while (k < found.size() && k < placed.size() && found[k] == placed[k]) ++k;
    const std::vector<std::string>& names = chunk.field_names();
    // The lists differ, so `k` lies within at least one of them and `placed[k]` is valid once
    // `found` has run out. With `found` {2, 4} and `placed` {2}, `k` is 1: the message names
    // column 4 and says "no column".
    const std::uint32_t named = k < found.size() ? found[k] : placed[k];
    const std::string place = k < placed.size() ? fmt::format("column {}", placed[k]) : std::string("no column");
    return fmt::format("Internal error: the carried column {} of {} is placed at {} where the input has [{}]",
                       named < names.size() ? names[named] : std::string("?"), operation, place,
                       fmt::join(names, ", "));
  }
  return std::nullopt;
}

}  // namespace

// Chooses one path for the whole input: a single chunk that is too narrow sends all chunks through
// the name lookup, so the two ways are not mixed within one result.
std::optional<std::string> append_carried_columns(DataChunk& target, const std::vector<DataChunk>& input,
                                                  const Positions& positions, const SkipRule& skip,
                                                  const std::optional<std::vector<std::uint32_t>>& placed,
                                                  std::string_view operation) {
  const DataChunk* first = nullptr;
  bool foreseen = placed.has_value();
  // One past the highest placed position: {1, 4} gives 5, so each chunk with columns must have at
  // least five columns and five names. An empty list gives 0, which fits any input and appends
  // nothing.
  const std::uint32_t past = placed && !placed->empty() ? *std::max_element(placed->begin(), placed->end()) + 1 : 0;
  for (const DataChunk& chunk : input) {
    if (chunk.num_columns() == 0) continue;
    if (first == nullptr) first = &chunk;
    foreseen = foreseen && past <= std::min(chunk.num_columns(), chunk.field_names().size());
  }
  if (!foreseen || first == nullptr) {
    append_input_columns(target, input, positions, skip);
    return std::nullopt;
  }
  if (plan_fields_checked()) {
    // Has to come before the appends: the rule refuses names the target already has, so afterwards
    // the lookup would no longer find the placed columns.
    if (auto wrong = misplaced_carried(target, input, skip, *placed, operation)) return wrong;
  }
  std::vector<Value> values;
  for (const std::uint32_t at : *placed) {
    values.clear();
    values.reserve(positions.size());
    for (const auto& [chunk_index, row] : positions) {
      std::optional<Value> v;
      // The width test above passed over chunks without columns, so positions that point into one
      // still need this bound and give Null.
      if (chunk_index < input.size() && at < input[chunk_index].num_columns()) {
        v = input[chunk_index].get_value(at, row);
      }
      values.push_back(v ? std::move(*v) : Value::null());
    }
    add_column(target, values_to_column(values), first->field_names()[at]);
  }
  return std::nullopt;
}

// With no ids there are no values to build a column from, so an empty null column is added and the
// name is present in the layout all the same.
void append_id_column(DataChunk& target, const std::vector<int64_t>& ids, const std::string& name) {
  std::vector<Value> values;
  values.reserve(ids.size());
  for (int64_t id : ids) values.push_back(id < 0 ? Value::null() : Value::int64(id));
  add_column(target, values.empty() ? null_column(0) : values_to_column(values), name);
}

}  // namespace tolv::processor::write
