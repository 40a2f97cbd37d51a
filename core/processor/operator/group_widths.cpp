#include "core/processor/operator/group_widths.h"

#include <fmt/format.h>

#include "core/processor/column_demand.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

namespace {

using planner::LogicalOperator;

// The columns a node scan builds under `demand`, as the scan picks them
// (node_scan.cpp: scan_columns): the table's read columns in order, then
// the ids.
std::vector<std::string> picked_columns(const ColumnDemand& demand, const std::string& prefix,
                                        const std::vector<std::string>& table_columns) {
  std::vector<std::string> out;
  for (const std::string& column : table_columns) {
    if (demand.reads(prefix, column)) out.push_back(fmt::format("{}.{}", prefix, column));
  }
  if (demand.reads(prefix, "_id")) out.push_back(fmt::format("{}._id", prefix));
  return out;
}

// Whether `op` hands its input chunks on with their columns as they came
// (adding its own after them).
bool hands_input_on(const LogicalOperator& op) {
  if (const auto* f = op.as<planner::LogicalFilter>()) return f->children.empty();
  if (const auto* l = op.as<planner::LogicalLimit>()) return l->children.empty();
  if (const auto* s = op.as<planner::LogicalSkip>()) return s->children.empty();
  if (const auto* o = op.as<planner::LogicalOrderBy>()) return o->children.empty();
  if (const auto* t = op.as<planner::LogicalTopK>()) return t->children.empty();
  if (const auto* f = op.as<planner::LogicalFlatten>()) return f->children.empty();
  if (const auto* a = op.as<planner::LogicalAccumulate>()) return a->children.empty();
  return op.is<planner::LogicalUnwind>();
}

}  // namespace

NodeTableColumns registry_node_columns(const TableRegistry& registry) {
  return [&registry](std::uint64_t table_id) -> std::optional<std::vector<std::string>> {
    auto table = registry.node_table(table_id);
    if (!table) return std::nullopt;
    std::vector<std::string> names;
    names.reserve((*table)->columns().size());
    for (const StorageColumn& column : (*table)->columns()) names.push_back(column.name);
    return names;
  };
}

std::optional<std::vector<std::string>> scan_group_columns(std::span<const LogicalOperator> plan, size_t index,
                                                           const NodeTableColumns& tables) {
  const auto* scan = plan[index].as<planner::LogicalScanNode>();
  if (scan == nullptr || !scan->alias) return std::nullopt;
  const std::optional<std::vector<std::string>> table_columns = tables(scan->table_id);
  if (!table_columns) return std::nullopt;
  // The least and the most any caller's demand can make the scan read.
  const ColumnDemand least = demand_after(plan, index, ColumnDemand(false, {}));
  const ColumnDemand most = demand_after(plan, index, ColumnDemand::all());
  std::vector<std::string> columns = picked_columns(least, *scan->alias, *table_columns);
  if (columns != picked_columns(most, *scan->alias, *table_columns)) return std::nullopt;
  return columns;
}

void settle_group_widths(std::span<const LogicalOperator> plan, size_t index, PlanFields& output,
                         const NodeTableColumns& tables) {
  if (plan[index].is<planner::LogicalScanNode>()) {
    if (output.size() == 1 && output[0].element) output[0].columns = scan_group_columns(plan, index, tables);
    return;
  }
  if (hands_input_on(plan[index])) return;
  for (PlanField& field : output) field.columns.reset();
}

}  // namespace tolv::processor
