#include "core/processor/expression/pattern_tables.h"

#include <algorithm>

#include <fmt/format.h>


namespace tolv::processor {

namespace {

// A step's relationship with its ends as source and destination: the
// arrow decides which end is which; an undirected step leaves them unknown
// (the stored direction differs from row to row).
void bind_rel(PatternTables& out, const std::string& rel_var, const std::string& table, std::uint64_t id,
              const std::string& left, const std::string& right, planner::Direction direction) {
  if (rel_var.empty()) return;
  PatternTable entry{table, id, {}, {}};
  if (direction == planner::Direction::LeftToRight) {
    entry.src_var = left;
    entry.dst_var = right;
  } else if (direction == planner::Direction::RightToLeft) {
    entry.src_var = right;
    entry.dst_var = left;
  }
  out.try_emplace(rel_var, std::move(entry));
}

void collect(const planner::LogicalOperator& op, PatternTables& out) {
  const auto bind = [&](const std::string& name, const std::string& table, std::uint64_t id) {
    if (!name.empty()) out.try_emplace(name, PatternTable{table, id, {}, {}});
  };
  if (const auto* scan = op.as<planner::LogicalScanNode>()) {
    if (scan->alias) bind(*scan->alias, scan->table_name, scan->table_id);
  } else if (const auto* extend = op.as<planner::LogicalExtend>()) {
    bind_rel(out, extend->rel_var, extend->rel_table_name, extend->rel_table_id, extend->bound_node_var,
             extend->dst_node_var, extend->direction);
    bind(extend->dst_node_var, extend->dst_table_name, extend->dst_table_id);
  } else if (const auto* walk = op.as<planner::LogicalRecursiveExtend>()) {
    // A labelled end node whose rows the walk reads itself has no scan of
    // its own to name its table.
    if (walk->reached_rows) bind(walk->reached_rows->node_var, walk->reached_rows->table_name, walk->reached_rows->table_id);
  } else if (const auto* optional = op.as<planner::LogicalOptionalExtend>()) {
    bind_rel(out, optional->rel_var, optional->rel_table_name, optional->rel_table_id, optional->src_node_var,
             optional->dst_node_var, optional->direction);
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
      // The renamed relationship's ends are not followed.
      const PatternTable renamed{source->second.table_name, source->second.table_id, {}, {}};
      added = out.try_emplace(*item.alias, renamed).second || added;
    }
  } else if (const auto* foreach = op.as<planner::LogicalForeach>()) {
    for (const planner::OperatorList& body : foreach->sub_plans) {
      for (const planner::LogicalOperator& inner : body) added = collect_renames(inner, out) || added;
    }
  }
  for (const planner::LogicalOperator* child : op.children()) added = collect_renames(*child, out) || added;
  return added;
}

// Calls `fn` on op and every operator below it, FOREACH bodies included.
template <typename Fn>
void visit_all(const planner::LogicalOperator& op, const Fn& fn) {
  fn(op);
  if (const auto* foreach = op.as<planner::LogicalForeach>()) {
    for (const planner::OperatorList& body : foreach->sub_plans) {
      for (const planner::LogicalOperator& inner : body) visit_all(inner, fn);
    }
  }
  for (const planner::LogicalOperator* child : op.children()) visit_all(*child, fn);
}

const std::string* column_ref_name(const binder::BoundExprHandle& bound) {
  const auto* v = bound ? bound->as<binder::BoundExpr::ColumnRef>() : nullptr;
  return v != nullptr ? &v->name : nullptr;
}

// Whether a projection or a grouping carries `rel` on without `end`: a
// projection carries the variables it passes on under their own names, a
// grouping its keys that are variables.
bool carried_without(const planner::LogicalOperator& op, const std::string& rel, const std::string& end) {
  bool has_rel = false;
  bool has_end = false;
  const auto note = [&](const std::string* name) {
    if (name == nullptr) return;
    has_rel = has_rel || *name == rel;
    has_end = has_end || *name == end;
  };
  if (const auto* projection = op.as<planner::LogicalProjection>()) {
    for (const auto& item : projection->expressions) {
      const std::string* name = column_ref_name(item.bound);
      if (name != nullptr && (!item.alias || *item.alias == *name)) note(name);
    }
  } else if (const auto* aggregate = op.as<planner::LogicalAggregate>()) {
    for (const auto& key : aggregate->group_by) note(column_ref_name(key));
  } else {
    return false;
  }
  return has_rel && !has_end;
}

// How many operators bind `name` (scans, steps' destinations, walks'
// reached rows, UNWIND, projection aliases of anything but the variable
// itself), counted up to two.
int bindings_of(std::span<const planner::LogicalOperator> plan, const std::string& name) {
  int count = 0;
  const auto visit = [&](const planner::LogicalOperator& op) {
    if (const auto* scan = op.as<planner::LogicalScanNode>()) {
      if (scan->alias && *scan->alias == name) ++count;
    } else if (const auto* extend = op.as<planner::LogicalExtend>()) {
      if (extend->dst_node_var == name) ++count;
    } else if (const auto* walk = op.as<planner::LogicalRecursiveExtend>()) {
      if (walk->reached_rows && walk->reached_rows->node_var == name) ++count;
    } else if (const auto* unwind = op.as<planner::LogicalUnwind>()) {
      if (unwind->variable == name) ++count;
    } else if (const auto* projection = op.as<planner::LogicalProjection>()) {
      for (const auto& item : projection->expressions) {
        const std::string* ref = column_ref_name(item.bound);
        if ((ref == nullptr || (item.alias && *item.alias != *ref)) && item.alias && *item.alias == name) ++count;
      }
    }
  };
  for (const planner::LogicalOperator& op : plan) visit_all(op, visit);
  return std::min(count, 2);
}

// A relationship's end is read from the "{end}._id" column of the row.
// When a WITH or a grouping carries the relationship on without its end
// and a later clause binds the end's name again, that column belongs to
// another node: such an end is forgotten. The carrying is looked for first,
// and the bindings counted only then: most plans carry no relationship on,
// and their check allocates nothing.
void forget_rebound_ends(std::span<const planner::LogicalOperator> plan, PatternTables& out) {
  // One walk first: whether any projection or grouping carries on some
  // relationship with a known end at all (most plans carry none).
  const auto has_ends = [&](const std::string* name) {
    if (name == nullptr) return false;
    const auto it = out.find(*name);
    return it != out.end() && (!it->second.src_var.empty() || !it->second.dst_var.empty());
  };
  bool carries_rel = false;
  const auto look = [&](const planner::LogicalOperator& op) {
    if (carries_rel) return;
    if (const auto* projection = op.as<planner::LogicalProjection>()) {
      for (const auto& item : projection->expressions) {
        const std::string* name = column_ref_name(item.bound);
        carries_rel = carries_rel || ((!item.alias || (name != nullptr && *item.alias == *name)) && has_ends(name));
      }
    } else if (const auto* aggregate = op.as<planner::LogicalAggregate>()) {
      for (const auto& key : aggregate->group_by) carries_rel = carries_rel || has_ends(column_ref_name(key));
    }
  };
  for (const planner::LogicalOperator& op : plan) visit_all(op, look);
  if (!carries_rel) return;
  const auto rebound = [&](const std::string& rel, const std::string& end) {
    bool carried = false;
    const auto visit = [&](const planner::LogicalOperator& op) { carried = carried || carried_without(op, rel, end); };
    for (const planner::LogicalOperator& op : plan) visit_all(op, visit);
    return carried && bindings_of(plan, end) >= 2;
  };
  for (auto& [name, table] : out) {
    if (!table.src_var.empty() && rebound(name, table.src_var)) table.src_var.clear();
    if (!table.dst_var.empty() && rebound(name, table.dst_var)) table.dst_var.clear();
  }
}

}  // namespace

PatternTables collect_pattern_tables(std::span<const planner::LogicalOperator> plan) {
  PatternTables out;
  for (const planner::LogicalOperator& op : plan) collect(op, out);
  for (bool added = true; added;) {
    added = false;
    for (const planner::LogicalOperator& op : plan) added = collect_renames(op, out) || added;
  }
  forget_rebound_ends(plan, out);
  return out;
}

namespace {

const PatternTable* table_of(const PatternTables* tables, std::string_view name) {
  if (tables == nullptr) return nullptr;
  auto it = tables->find(name);
  return it != tables->end() ? &it->second : nullptr;
}

// Row r of an "_id" column as the element's id: an InternalID of its
// table when the table is known, the column's value as it is otherwise.
std::optional<Value> element_id(const DataChunk& chunk, size_t column, const PatternTable* table, uint64_t r) {
  auto id = chunk.get_value(column, r);
  if (!id || id->is_null()) return std::nullopt;
  if (table != nullptr && id->kind() == ValueKind::Int64 && id->as_int64() >= 0) {
    return Value::internal_id(table->table_id, static_cast<uint64_t>(id->as_int64()));
  }
  return id;
}

// A relationship's end: the "{end}._id" column of the chunk and the end's
// table. No column when the end is unknown or not in the chunk.
struct EndColumn {
  std::optional<size_t> column;
  const PatternTable* table = nullptr;
};

EndColumn end_column(const PatternTables* tables, const std::string& end, const DataChunk& chunk) {
  if (end.empty()) return {};
  const std::string field = fmt::format("{}._id", end);
  const auto& fields = chunk.field_names();
  for (size_t k = 0; k < fields.size() && k < chunk.num_columns(); ++k) {
    if (fields[k] == field) return {k, table_of(tables, end)};
  }
  return {};
}

}  // namespace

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
  const PatternTable* table = table_of(tables, name);
  const EndColumn src = table != nullptr ? end_column(tables, table->src_var, chunk) : EndColumn{};
  const EndColumn dst = table != nullptr ? end_column(tables, table->dst_var, chunk) : EndColumn{};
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
    fields_of_row.reserve(properties.size() + 4);
    if (id_column) {
      auto id = element_id(chunk, *id_column, table, r);
      if (!id) continue;  // an unmatched optional element
      fields_of_row.emplace_back("_id", std::move(*id));
    }
    if (table != nullptr) fields_of_row.emplace_back("_label", Value::string(table->table_name));
    if (src.column) {
      if (auto from = element_id(chunk, *src.column, src.table, r)) fields_of_row.emplace_back("_src", std::move(*from));
    }
    if (dst.column) {
      if (auto to = element_id(chunk, *dst.column, dst.table, r)) fields_of_row.emplace_back("_dst", std::move(*to));
    }
    for (const auto& [key, k] : properties) {
      auto v = chunk.get_value(k, r);
      fields_of_row.emplace_back(key, v ? std::move(*v) : Value());
    }
    out[r] = Value::struct_value(std::move(fields_of_row));
  }
  return out;
}

}  // namespace tolv::processor
