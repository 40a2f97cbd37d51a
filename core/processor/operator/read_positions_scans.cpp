#include "core/processor/operator/read_positions_scans.h"

#include <algorithm>
#include <optional>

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

void place_operator_predicates(planner::LogicalOperator& op, const TableColumns& tables) {
  if (auto* scan = op.as<planner::LogicalScanNode>(); scan != nullptr && scan->predicate) {
    if (auto columns = tables(scan->table_id, false)) place_predicate(scan->predicate, scan_predicate_columns(*scan, *columns));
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

std::vector<std::string> scan_predicate_columns(const planner::LogicalScanNode& scan,
                                                const std::vector<std::string>& table_columns) {
  const std::string prefix = scan.alias.value_or(scan.table_name);
  const ColumnDemand reads = scan_predicate_reads(*scan.predicate);
  std::vector<std::string> names;
  for (const std::string& column : table_columns) {
    if (reads.reads(prefix, column)) names.push_back(dotted_name(prefix, column));
  }
  if (reads.reads(prefix, "_id")) names.push_back(dotted_name(prefix, "_id"));
  return names;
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
