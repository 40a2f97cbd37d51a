#include "core/processor/operator/group_widths.h"

#include <fmt/format.h>

#include "core/processor/column_demand.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

namespace {

using planner::LogicalOperator;

// The columns of `prefix`'s group a producer builds under `demand` from a
// table's `columns`, as the scan and the step pick them (node_scan.cpp:
// scan_columns, extend.cpp): the read columns in table order, then the ids
// when `with_id` and read.
std::vector<std::string> picked_columns(const ColumnDemand& demand, const std::string& prefix,
                                        const std::vector<std::string>& columns, bool with_id = true) {
  std::vector<std::string> out;
  for (const std::string& column : columns) {
    if (demand.reads(prefix, column)) out.push_back(fmt::format("{}.{}", prefix, column));
  }
  if (with_id && demand.reads(prefix, "_id")) out.push_back(fmt::format("{}._id", prefix));
  return out;
}

PlanField decided_group(std::string name, std::vector<std::string> columns) {
  PlanField field{std::move(name), true};
  field.columns = std::move(columns);
  return field;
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

struct StepTables {
  std::vector<std::string> rel;
  std::vector<std::string> dst;
};

// What a step gives under `demand`: the input columns it carries (every
// input field decided, else none), then its relationship's and its
// destination's groups.
std::optional<PlanFields> step_output(const planner::LogicalExtend& x, const PlanFields& input,
                                      const ColumnDemand& demand, const StepTables& tables) {
  PlanFields out;
  for (const PlanField& field : input) {
    if (field.optional || (field.element && !field.columns)) return std::nullopt;
    if (!field.element) {
      if (reads_field(&demand, field.name)) out.push_back(field);
      continue;
    }
    PlanField carried = decided_group(field.name, {});
    for (const std::string& column : *field.columns) {
      if (reads_field(&demand, column)) carried.columns->push_back(column);
    }
    out.push_back(std::move(carried));
  }
  const std::string& rel = x.rel_var.empty() ? x.rel_table_name : x.rel_var;
  out.push_back(decided_group(rel, picked_columns(demand, rel, tables.rel, !x.rel_var.empty())));
  out.push_back(decided_group(x.dst_node_var, picked_columns(demand, x.dst_node_var, tables.dst)));
  return out;
}

// A step's output when the plan decides it (see the header); none
// otherwise.
std::optional<PlanFields> step_fields(std::span<const LogicalOperator> plan, size_t index, const PlanFields& input,
                                      const TableColumns& tables) {
  const auto& x = *plan[index].as<planner::LogicalExtend>();
  if (x.degree_column) return std::nullopt;
  auto rel = tables(x.rel_table_id, true);
  auto dst = tables(x.dst_table_id, false);
  if (!rel || !dst) return std::nullopt;
  const StepTables columns{std::move(*rel), std::move(*dst)};
  auto least = step_output(x, input, demand_after(plan, index, ColumnDemand(false, {})), columns);
  if (!least || least != step_output(x, input, demand_after(plan, index, ColumnDemand::all()), columns)) {
    return std::nullopt;
  }
  return least;
}

}  // namespace

TableColumns registry_table_columns(const TableRegistry& registry) {
  return [&registry](std::uint64_t table_id, bool rel) -> std::optional<std::vector<std::string>> {
    std::vector<std::string> names;
    const auto add = [&names](const std::vector<StorageColumn>& columns) {
      names.reserve(columns.size());
      for (const StorageColumn& column : columns) names.push_back(column.name);
    };
    if (rel) {
      auto table = registry.rel_table(table_id);
      if (!table) return std::nullopt;
      add((*table)->columns());
    } else {
      auto table = registry.node_table(table_id);
      if (!table) return std::nullopt;
      add((*table)->columns());
    }
    return names;
  };
}

std::optional<std::vector<std::string>> scan_group_columns(std::span<const LogicalOperator> plan, size_t index,
                                                           const TableColumns& tables) {
  const auto* scan = plan[index].as<planner::LogicalScanNode>();
  if (scan == nullptr || !scan->alias) return std::nullopt;
  const std::optional<std::vector<std::string>> table_columns = tables(scan->table_id, false);
  if (!table_columns) return std::nullopt;
  // The least and the most any caller's demand can make the scan read.
  const ColumnDemand least = demand_after(plan, index, ColumnDemand(false, {}));
  const ColumnDemand most = demand_after(plan, index, ColumnDemand::all());
  std::vector<std::string> columns = picked_columns(least, *scan->alias, *table_columns);
  if (columns != picked_columns(most, *scan->alias, *table_columns)) return std::nullopt;
  return columns;
}

void settle_group_widths(std::span<const LogicalOperator> plan, size_t index, const std::optional<PlanFields>& input,
                         PlanFields& output, const TableColumns& tables) {
  const LogicalOperator& op = plan[index];
  if (op.is<planner::LogicalScanNode>()) {
    if (output.size() == 1 && output[0].element) output[0].columns = scan_group_columns(plan, index, tables);
    return;
  }
  if (hands_input_on(op)) return;
  if (op.is<planner::LogicalExtend>() && input) {
    if (auto decided = step_fields(plan, index, *input, tables)) {
      output = std::move(*decided);
      return;
    }
  }
  for (PlanField& field : output) field.columns.reset();
}

}  // namespace tolv::processor
