#include "core/processor/expression/pattern_tables.h"

#include <algorithm>

#include <fmt/format.h>


namespace tolv::processor {

namespace {

void collect(const planner::LogicalOperator& op, PatternTables& out) {
  const auto bind = [&](const std::string& name, const std::string& table, std::uint64_t id) {
    if (!name.empty()) out.try_emplace(name, PatternTable{table, id});
  };
  if (const auto* scan = op.as<planner::LogicalScanNode>()) {
    if (scan->alias) bind(*scan->alias, scan->table_name, scan->table_id);
  } else if (const auto* extend = op.as<planner::LogicalExtend>()) {
    bind(extend->rel_var, extend->rel_table_name, extend->rel_table_id);
    bind(extend->dst_node_var, extend->dst_table_name, extend->dst_table_id);
  } else if (const auto* walk = op.as<planner::LogicalRecursiveExtend>()) {
    // A labelled end node whose rows the walk reads itself has no scan of
    // its own to name its table.
    if (walk->reached_rows) bind(walk->reached_rows->node_var, walk->reached_rows->table_name, walk->reached_rows->table_id);
  } else if (const auto* optional = op.as<planner::LogicalOptionalExtend>()) {
    bind(optional->rel_var, optional->rel_table_name, optional->rel_table_id);
  } else if (const auto* foreach = op.as<planner::LogicalForeach>()) {
    for (const planner::OperatorList& body : foreach->sub_plans) {
      for (const planner::LogicalOperator& inner : body) collect(inner, out);
    }
  }
  for (const planner::LogicalOperator* child : op.children()) collect(*child, out);
}

// Renames by projections (WITH a AS x): x takes a's table. Returns whether
// a name was added, so chains of renames are followed to their end.
bool collect_renames(const planner::LogicalOperator& op, PatternTables& out) {
  bool added = false;
  if (const auto* projection = op.as<planner::LogicalProjection>()) {
    for (const auto& item : projection->expressions) {
      const auto* v = item.bound->as<binder::BoundExpr::ColumnRef>();
      if (v == nullptr || !item.alias || *item.alias == v->name) continue;
      auto source = out.find(v->name);
      if (source == out.end()) continue;
      added = out.try_emplace(*item.alias, source->second).second || added;
    }
  } else if (const auto* foreach = op.as<planner::LogicalForeach>()) {
    for (const planner::OperatorList& body : foreach->sub_plans) {
      for (const planner::LogicalOperator& inner : body) added = collect_renames(inner, out) || added;
    }
  }
  for (const planner::LogicalOperator* child : op.children()) added = collect_renames(*child, out) || added;
  return added;
}

}  // namespace

PatternTables collect_pattern_tables(std::span<const planner::LogicalOperator> plan) {
  PatternTables out;
  for (const planner::LogicalOperator& op : plan) collect(op, out);
  for (bool added = true; added;) {
    added = false;
    for (const planner::LogicalOperator& op : plan) added = collect_renames(op, out) || added;
  }
  return out;
}

std::optional<std::vector<Value>> assemble_variable(const PatternTables* tables, std::string_view name,
                                                    const DataChunk& chunk) {
  const std::string prefix = fmt::format("{}.", name);
  std::optional<size_t> id_column;
  std::vector<std::pair<std::string, size_t>> properties;
  const auto& fields = chunk.field_names();
  for (size_t k = 0; k < fields.size() && k < chunk.num_columns(); ++k) {
    if (!fields[k].starts_with(prefix)) continue;
    std::string key = fields[k].substr(prefix.size());
    if (key == "_id") {
      if (!id_column) id_column = k;
    } else {
      properties.emplace_back(std::move(key), k);
    }
  }
  if (!id_column && properties.empty()) return std::nullopt;
  const PatternTable* table = nullptr;
  if (tables != nullptr) {
    if (auto it = tables->find(name); it != tables->end()) table = &it->second;
  }
  const uint64_t n = chunk.num_rows();
  std::vector<Value> out(n);
  for (uint64_t r = 0; r < n; ++r) {
    if (!id_column && std::all_of(properties.begin(), properties.end(), [&](const auto& property) {
          return chunk.columns()[property.second]->IsNull(static_cast<int64_t>(r));
        })) {
      // Without an id column (a walk), a row whose columns are all null is
      // an unmatched optional element too: null, as `IS NULL` finds it.
      continue;
    }
    ValueStruct fields_of_row;
    fields_of_row.reserve(properties.size() + 2);
    if (id_column) {
      auto id = chunk.get_value(*id_column, r);
      if (!id || id->is_null()) continue;  // an unmatched optional element
      if (table != nullptr && id->kind() == ValueKind::Int64 && id->as_int64() >= 0) {
        fields_of_row.emplace_back("_id",
                                   Value::internal_id(table->table_id, static_cast<uint64_t>(id->as_int64())));
      } else {
        fields_of_row.emplace_back("_id", std::move(*id));
      }
    }
    if (table != nullptr) fields_of_row.emplace_back("_label", Value::string(table->table_name));
    for (const auto& [key, k] : properties) {
      auto v = chunk.get_value(k, r);
      fields_of_row.emplace_back(key, v ? std::move(*v) : Value());
    }
    out[r] = Value::struct_value(std::move(fields_of_row));
  }
  return out;
}

}  // namespace tolv::processor
