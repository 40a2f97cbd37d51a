#include "core/processor/operator/read_positions_scans.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "absl/container/inlined_vector.h"

#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

using B = binder::BoundExpr;

std::string dotted_name(const std::string& prefix, const std::string& column) {
  std::string name;
  name.reserve(prefix.size() + 1 + column.size());
  name.append(prefix).append(1, '.').append(column);
  return name;
}

void place_predicate(binder::BoundExprHandle& predicate, std::vector<std::string>&& names) {
  // The names are the rows' own: moved into their fields, not copied.
  PlanFields fields(names.size());
  for (size_t i = 0; i < names.size(); ++i) fields[i].name = std::move(names[i]);
  if (auto placed = placed_tree(*predicate, fields)) predicate = std::move(placed);
}

// Whether `name` is "{prefix}.{column}".
bool is_dotted_name(std::string_view name, std::string_view prefix, std::string_view column) {
  return name.size() == prefix.size() + 1 + column.size() && name.starts_with(prefix) && name[prefix.size()] == '.' &&
         name.ends_with(column);
}

// The rows a node scan's predicate is evaluated over, found without
// building their names: the table's columns the predicate reads, in table
// order, then "{v}._id" when it reads the ids.
class ScanPredicateRows final : public RowNames {
 public:
  ScanPredicateRows(std::string_view prefix, const std::vector<std::string>& table_columns, const ColumnDemand& reads)
      : prefix_(prefix), table_columns_(table_columns), ids_(reads.reads(prefix, "_id")) {
    for (std::uint32_t c = 0; c < table_columns.size(); ++c) {
      if (reads.reads(prefix, table_columns[c])) read_.push_back(c);
    }
  }
  std::uint32_t column(std::string_view name) const override {
    return first([&](std::string_view column) { return is_dotted_name(name, prefix_, column); });
  }
  std::uint32_t property(std::string_view object, std::string_view key) const override {
    if (object == prefix_) return first([&](std::string_view column) { return column == key; });
    // A name with more dots than its parts show ("a.b" . "c" as "a" . "b.c").
    std::string name;
    name.reserve(object.size() + 1 + key.size());
    name.append(object).append(1, '.').append(key);
    return column(name);
  }

 private:
  template <typename Is>
  std::uint32_t first(const Is& is) const {
    for (std::uint32_t i = 0; i < read_.size(); ++i) {
      if (is(table_columns_[read_[i]])) return i;
    }
    if (ids_ && is("_id")) return static_cast<std::uint32_t>(read_.size());
    return binder::kNoInputColumn;
  }

  std::string_view prefix_;
  const std::vector<std::string>& table_columns_;
  bool ids_;
  absl::InlinedVector<std::uint32_t, 8> read_;
};

void place_operator_predicates(planner::LogicalOperator& op, const TableColumns& tables) {
  if (auto* scan = op.as<planner::LogicalScanNode>(); scan != nullptr && scan->predicate) {
    if (auto columns = tables(scan->table_id, false)) {
      const ScanPredicateRows rows(scan->alias ? std::string_view(*scan->alias) : std::string_view(scan->table_name),
                                   *columns, scan_predicate_reads(*scan->predicate));
      if (auto placed = placed_tree(*scan->predicate, rows)) scan->predicate = std::move(placed);
    }
  } else if (auto* extend = op.as<planner::LogicalExtend>(); extend != nullptr && extend->dst_predicate) {
    if (auto columns = tables(extend->dst_table_id, false)) {
      place_predicate(extend->dst_predicate, destination_predicate_columns(*extend, *columns));
    }
  }
  for (planner::LogicalOperator* child : op.children_mut()) place_operator_predicates(*child, tables);
}

}  // namespace

ColumnDemand scan_predicate_reads(const binder::BoundExpr& predicate) {
  // Found as the operators after the scan find theirs (the variable itself,
  // `id(n)`, reads every column).
  ColumnDemand reads;
  reads.everything = false;
  reads.add_expression(predicate);
  reads.normalize();
  return reads;
}

void destination_predicate_keys(const binder::BoundExpr& e, const std::string& var, std::vector<std::string>& out) {
  if (const auto* p = e.as<B::PropertyRef>()) {
    const auto* v = e.children.front().as<B::ColumnRef>();
    if (v != nullptr && v->name == var) {
      if (std::find(out.begin(), out.end(), p->key) == out.end()) out.push_back(p->key);
      return;
    }
    destination_predicate_keys(e.children.front(), var, out);
  } else if (e.is<B::FunctionCall>() || e.is<B::BinaryOp>() || e.is<B::UnaryOp>() || e.is<B::List>()) {
    for (const B& child : e.children) destination_predicate_keys(child, var, out);
  }
}

std::vector<std::string> destination_predicate_columns(const planner::LogicalExtend& extend,
                                                       const std::vector<std::string>& table_columns) {
  std::vector<std::string> keys;
  destination_predicate_keys(*extend.dst_predicate, extend.dst_node_var, keys);
  std::vector<std::string> names;
  for (const std::string& column : table_columns) {
    if (std::find(keys.begin(), keys.end(), column) != keys.end()) names.push_back(dotted_name(extend.dst_node_var, column));
  }
  if (names.empty()) names.push_back(dotted_name(extend.dst_node_var, "_none"));
  return names;
}

void place_step_predicates(std::span<planner::LogicalOperator> plan, const TableColumns& tables) {
  for (planner::LogicalOperator& op : plan) place_operator_predicates(op, tables);
}

}  // namespace tolv::processor
