#include "core/processor/operator/group_widths.h"

#include <algorithm>
#include <string_view>

#include "core/processor/column_demand.h"
#include "core/processor/operator/read_positions_writes.h"
#include "core/storage/table_registry.h"

namespace tolv::processor {

namespace {

using planner::LogicalOperator;

// "{prefix}.{column}".
std::string column_name(std::string_view prefix, std::string_view column) {
  std::string name;
  name.reserve(prefix.size() + 1 + column.size());
  name.append(prefix).append(1, '.').append(column);
  return name;
}

// The plan's demands on a producer under the least and the most a caller
// can read of its output (see the header).
struct DemandRange {
  ColumnDemand least;
  ColumnDemand most;
};

DemandRange demand_range(std::span<const LogicalOperator> plan, size_t index) {
  return {demand_after(plan, index, ColumnDemand(false, {})), demand_after(plan, index, ColumnDemand::all())};
}

// Whether `read` gives the same answer under both demands of `range`, and
// that answer in `answer`.
template <typename Read>
bool agree(const DemandRange& range, const Read& read, bool& answer) {
  answer = read(range.least);
  return answer == read(range.most);
}

// The columns of `prefix`'s group a producer builds from a table's
// `columns` under every demand of `range`, as the scan and the step pick
// them (node_scan.cpp: scan_columns, extend.cpp): the read columns in table
// order, then the ids when `with_id` and read; none when the demands pick
// differently. The demands only grow from the least to the most, so they
// pick the same columns exactly where each column gets one answer.
std::optional<std::vector<std::string>> picked_columns(const DemandRange& range, const std::string& prefix,
                                                       const std::vector<std::string>& columns,
                                                       bool with_id = true) {
  std::vector<std::string> out;
  bool read = false;
  for (const std::string& column : columns) {
    if (!agree(range, [&](const ColumnDemand& d) { return d.reads(prefix, column); }, read)) return std::nullopt;
    if (read) out.push_back(column_name(prefix, column));
  }
  if (with_id) {
    if (!agree(range, [&](const ColumnDemand& d) { return d.reads(prefix, "_id"); }, read)) return std::nullopt;
    if (read) out.push_back(column_name(prefix, "_id"));
  }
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

// Whether `op` is a WITH over the running rows with an item that may carry
// a whole element (a variable read alone).
bool may_carry_elements(const LogicalOperator& op) {
  const auto* p = op.as<planner::LogicalProjection>();
  if (p == nullptr || !p->renames_variables || !p->children.empty()) return false;
  return std::any_of(p->expressions.begin(), p->expressions.end(), [](const planner::ProjectionItem& item) {
    return item.bound->is<binder::BoundExpr::ColumnRef>();
  });
}

// The columns of the group `name` a Projection gives for its whole element
// `v`: the decided columns of `input`'s group v, renamed under `name`
// (projection.cpp takes every input column named "v.{...}", so no other
// field may be v or hold such names); none otherwise.
std::optional<std::vector<std::string>> carried_group(const PlanFields& input, const std::string& v,
                                                      const std::string& name) {
  const PlanField* group = nullptr;
  const std::string prefix = v + ".";
  for (const PlanField& field : input) {
    if (field.element && field.name == v && group == nullptr) {
      group = &field;
      continue;
    }
    if (field.name == v || field.name.starts_with(prefix)) return std::nullopt;
  }
  if (group == nullptr || !group->columns) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(group->columns->size());
  for (const std::string& column : *group->columns) out.push_back(name + column.substr(v.size()));
  return out;
}

// A WITH over the running rows hands a whole element's group on as it
// came, under its alias: its output groups take the decided columns of the
// input groups they carry. Whether `op` is such a WITH (its output then
// settled).
bool settle_carried_groups(const LogicalOperator& op, const PlanFields& input, PlanFields& output) {
  const auto* p = op.as<planner::LogicalProjection>();
  if (p == nullptr || !p->renames_variables || !p->children.empty() || p->expressions.size() != output.size()) {
    return false;
  }
  for (size_t i = 0; i < output.size(); ++i) {
    PlanField& field = output[i];
    if (!field.element) continue;
    const auto* v = p->expressions[i].bound->as<binder::BoundExpr::ColumnRef>();
    field.columns = v == nullptr ? std::nullopt : carried_group(input, v->name, field.name);
  }
  return true;
}

// What a step gives under every demand of `range`: the input columns it
// carries (every input field decided, else none), then its relationship's
// and its destination's groups; none when the demands differ on any.
std::optional<PlanFields> step_output(const planner::LogicalExtend& x, const PlanFields& input,
                                      const DemandRange& range, const std::vector<std::string>& rel_columns,
                                      const std::vector<std::string>& dst_columns) {
  PlanFields out;
  out.reserve(input.size() + 2);
  bool read = false;
  const auto reads = [&](const std::string& name) {
    return agree(range, [&](const ColumnDemand& d) { return reads_field(&d, name); }, read);
  };
  for (const PlanField& field : input) {
    if (field.optional || (field.element && !field.columns)) return std::nullopt;
    if (!field.element) {
      if (!reads(field.name)) return std::nullopt;
      if (read) out.push_back(field);
      continue;
    }
    PlanField carried = decided_group(field.name, {});
    for (const std::string& column : *field.columns) {
      if (!reads(column)) return std::nullopt;
      if (read) carried.columns->push_back(column);
    }
    out.push_back(std::move(carried));
  }
  const std::string& rel = x.rel_var.empty() ? x.rel_table_name : x.rel_var;
  auto rel_group = picked_columns(range, rel, rel_columns, !x.rel_var.empty());
  if (!rel_group) return std::nullopt;
  auto dst_group = picked_columns(range, x.dst_node_var, dst_columns);
  if (!dst_group) return std::nullopt;
  out.push_back(decided_group(rel, std::move(*rel_group)));
  out.push_back(decided_group(x.dst_node_var, std::move(*dst_group)));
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
  return step_output(x, input, demand_range(plan, index), *rel, *dst);
}

// Whether `op` reads columns of its input (or its children's output) where
// a position could be placed.
bool may_place_reads(const LogicalOperator& op) {
  if (op.is<planner::LogicalFilter>() || op.is<planner::LogicalProjection>() || op.is<planner::LogicalUnwind>() || op.is<planner::LogicalOrderBy>() ||
      op.is<planner::LogicalTopK>() || reads_write_input(op)) {
    return true;
  }
  if (const auto* a = op.as<planner::LogicalAggregate>()) {
    if (!a->group_by.empty()) return true;
    for (const planner::AggregateCall& call : a->aggregates) {
      // count(*) reads no column.
      for (const binder::BoundExpr& arg : call.args()) {
        if (!arg.is<binder::BoundExpr::Star>()) return true;
      }
    }
  }
  return false;
}

}  // namespace

namespace {

// The nested plan whose output `op` reads, if any.
const planner::OperatorList* children_of(const LogicalOperator& op) {
  if (const auto* p = op.as<planner::LogicalProjection>()) return &p->children;
  if (const auto* a = op.as<planner::LogicalAggregate>()) return &a->children;
  if (const auto* f = op.as<planner::LogicalFilter>()) return &f->children;
  return nullptr;
}

// `widths_may_place` over `plan`; `reaches_end` tells whether a group the
// plan may decide reaches its output.
bool may_place_in(std::span<const LogicalOperator> plan, bool& reaches_end) {
  bool decided = false;  // a group the plan may decide reaches the operator
  for (const LogicalOperator& op : plan) {
    if (op.is<planner::LogicalScanNode>() || op.is<planner::LogicalExtend>()) {
      decided = true;
      continue;
    }
    bool over = decided;
    if (const planner::OperatorList* children = children_of(op); children != nullptr && !children->empty()) {
      if (may_place_in(*children, over)) return true;
    }
    if (over && may_place_reads(op)) return true;
    if (!hands_input_on(op) && !may_carry_elements(op)) decided = false;
  }
  reaches_end = decided;
  return false;
}

}  // namespace

bool widths_may_place(std::span<const LogicalOperator> plan) {
  bool reaches_end = false;
  return may_place_in(plan, reaches_end);
}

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
  return picked_columns(demand_range(plan, index), *scan->alias, *table_columns);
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
  if (input && settle_carried_groups(op, *input, output)) return;
  for (PlanField& field : output) field.columns.reset();
}

}  // namespace tolv::processor
