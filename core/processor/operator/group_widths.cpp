#include "core/processor/operator/group_widths.h"

#include <algorithm>
#include <utility>
#include <iterator>
#include <string_view>

#include "core/processor/column_demand.h"
#include "core/processor/operator/read_positions.h"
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

// The plan's demands on the output of `plan[index]` under `tails`.
// `of` the demand after `plan[index]` under each tail of `tails`.
template <typename Of>
DemandRange range_after(std::span<const LogicalOperator> plan, size_t index, const DemandRange& tails, const Of& of) {
  ColumnDemand least = of(demand_after(plan, index, tails.least));
  // Operators that end the chunks before the plan's end decide the demand
  // alone: the same under both tails, worked out once.
  if (!demand_reads_tail(plan, index)) {
    ColumnDemand most = least;
    return {std::move(least), std::move(most), true};
  }
  return {std::move(least), of(demand_after(plan, index, tails.most))};
}

DemandRange demand_range(std::span<const LogicalOperator> plan, size_t index, const DemandRange& tails) {
  return range_after(plan, index, tails, [](ColumnDemand&& demand) { return std::move(demand); });
}

// Whether `read` gives the same answer under both demands of `range`, and
// that answer in `answer`.
template <typename Read>
bool agree(const DemandRange& range, const Read& read, bool& answer) {
  answer = read(range.least);
  return range.same || answer == read(range.most);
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
  // FOREACH hands its rows on with the columns its body's SETs wrote read
  // again in place.
  return op.is<planner::LogicalUnwind>() || op.is<planner::LogicalForeach>();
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
  bool named = false;  // a value column named v (an Aggregate's key)
  const std::string prefix = v + ".";
  for (const PlanField& field : input) {
    if (field.element && field.name == v && group == nullptr) {
      group = &field;
      continue;
    }
    if (!field.element && !field.optional && field.name == v && !named) {
      named = true;
      continue;
    }
    if (field.name == v || field.name.starts_with(prefix)) return std::nullopt;
  }
  if (group == nullptr || !group->columns) return std::nullopt;
  // Beside a column named v, the WITH hands the group on only when it holds
  // the element's ids; else it hands on that column.
  if (named && std::find(group->columns->begin(), group->columns->end(), prefix + "_id") == group->columns->end()) {
    return std::nullopt;
  }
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

// The columns of the group `v` an Aggregate with calls gives beside its
// whole element key `v`: every input column named "v.{...}", in field
// order (map_aggregate.cpp, `carried_columns`); none where a field that
// could hold such a name has columns only the run decides.
std::optional<std::vector<std::string>> key_group(const PlanFields& input, const std::string& v) {
  const std::string prefix = v + ".";
  std::vector<std::string> out;
  for (const PlanField& field : input) {
    const bool bearing = field.name == v || field.name.starts_with(prefix);
    if (field.optional || (field.element && !field.columns)) {
      if (bearing) return std::nullopt;
      continue;
    }
    if (!field.element) {
      if (field.name.starts_with(prefix)) out.push_back(field.name);
      continue;
    }
    for (const std::string& column : *field.columns) {
      if (column.starts_with(prefix)) out.push_back(column);
    }
  }
  return out;
}

// An Aggregate over the running rows gives its whole element keys' groups
// from its input's columns. Whether `op` is one (its output then settled).
bool settle_key_groups(const LogicalOperator& op, const PlanFields& input, PlanFields& output) {
  const auto* a = op.as<planner::LogicalAggregate>();
  if (a == nullptr || !a->children.empty()) return false;
  for (PlanField& field : output) {
    field.columns = field.element ? key_group(input, field.name) : std::nullopt;
  }
  return true;
}

// The input columns a step carries under every demand of `range` (those
// read after it and those without a "."): none when an input field is not
// decided or the demands differ on one.
std::optional<PlanFields> step_carried(const PlanFields& input, const DemandRange& range) {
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
  return out;
}

// What a step gives under every demand of `range`: the input columns it
// carries, then its relationship's and its destination's groups; none when
// the demands differ on any.
std::optional<PlanFields> step_output(const planner::LogicalExtend& x, const PlanFields& input,
                                      const DemandRange& range, const std::vector<std::string>& rel_columns,
                                      const std::vector<std::string>& dst_columns) {
  std::optional<PlanFields> carried = step_carried(input, range);
  if (!carried) return std::nullopt;
  PlanFields& out = *carried;
  const std::string& rel = x.rel_var.empty() ? x.rel_table_name : x.rel_var;
  auto rel_group = picked_columns(range, rel, rel_columns, !x.rel_var.empty());
  if (!rel_group) return std::nullopt;
  auto dst_group = picked_columns(range, x.dst_node_var, dst_columns);
  if (!dst_group) return std::nullopt;
  out.push_back(decided_group(rel, std::move(*rel_group)));
  out.push_back(decided_group(x.dst_node_var, std::move(*dst_group)));
  return carried;
}

// A step's output when the plan decides it (see the header); none
// otherwise.
std::optional<PlanFields> step_fields(std::span<const LogicalOperator> plan, size_t index, const PlanFields& input,
                                      const TableColumns& tables, const DemandRange& tails) {
  const auto& x = *plan[index].as<planner::LogicalExtend>();
  if (x.degree_column) {
    // A degree count: the carried columns, then the count.
    std::optional<PlanFields> out = step_carried(input, demand_range(plan, index, tails));
    if (out) out->push_back(PlanField{*x.degree_column, false});
    return out;
  }
  auto rel = tables(x.rel_table_id, true);
  auto dst = tables(x.dst_table_id, false);
  if (!rel || !dst) return std::nullopt;
  return step_output(x, input, demand_range(plan, index, tails), *rel, *dst);
}

// An OptionalExtend hands every input column on as it came and adds every
// column of its relationship, then "{r}._id" (optional_extend.cpp), and
// nothing of its destination: its own groups are decided whatever the
// demand, given the table.
void settle_optional_step(const planner::LogicalOptionalExtend& x, PlanFields& output, const TableColumns& tables) {
  auto rel = tables(x.rel_table_id, true);
  if (!rel || output.size() < 2) {
    for (PlanField& field : output) field.columns.reset();
    return;
  }
  const std::string& prefix = x.rel_var.empty() ? x.rel_table_name : x.rel_var;
  std::vector<std::string> columns;
  columns.reserve(rel->size() + 1);
  for (const std::string& column : *rel) columns.push_back(column_name(prefix, column));
  columns.push_back(column_name(prefix, "_id"));
  output[output.size() - 2].columns = std::move(columns);
  output[output.size() - 1].columns = std::vector<std::string>{};
}

// The columns a walk makes before the input's (recursive_extend_rows.cpp):
// the source's and target's ids, the path's hops, its node and edge lists
// when read, the cost. None when the demands differ on the lists.
std::optional<PlanFields> walk_own_fields(const planner::LogicalRecursiveExtend& r, const DemandRange& range) {
  const std::string& p = r.edge_var && !r.edge_var->empty() ? *r.edge_var : r.target_var;
  bool paths = false;
  if (!agree(range, [&](const ColumnDemand& d) { return d.reads(p, "_nodes") || d.reads(p, "_rels"); }, paths)) {
    return std::nullopt;
  }
  PlanFields out{PlanField{column_name(r.source_var, "_id"), false}, PlanField{column_name(r.target_var, "_id"), false}};
  PlanField path = decided_group(p, {column_name(p, "_hops")});
  if (paths) {
    path.columns->push_back(column_name(p, "_nodes"));
    path.columns->push_back(column_name(p, "_rels"));
  }
  const bool weighted = r.weight_property.has_value();
  if (weighted && !r.cost_output_name) path.columns->push_back(column_name(p, "_cost"));
  out.push_back(std::move(path));
  if (weighted && r.cost_output_name) out.push_back(PlanField{*r.cost_output_name, false});
  return out;
}

// A walk's output under every demand of `range`: its own columns, the
// input columns read after it that it does not make itself (every input
// field decided, else none), then the reached destination's group.
std::optional<PlanFields> walk_output(const planner::LogicalRecursiveExtend& r, const PlanFields& input,
                                      const DemandRange& range, const TableColumns& tables) {
  std::optional<PlanFields> out = walk_own_fields(r, range);
  if (!out) return std::nullopt;
  std::vector<std::string> made;
  for (const PlanField& field : *out) {
    if (field.element) {
      made.insert(made.end(), field.columns->begin(), field.columns->end());
    } else {
      made.push_back(field.name);
    }
  }
  bool read = false;
  // Whether the walk carries the input column `name`; none when the
  // demands differ on it.
  const auto carried = [&](const std::string& name) -> std::optional<bool> {
    if (!agree(range, [&](const ColumnDemand& d) { return reads_field(&d, name); }, read)) return std::nullopt;
    return read && std::find(made.begin(), made.end(), name) == made.end();
  };
  for (const PlanField& field : input) {
    if (field.optional || (field.element && !field.columns)) return std::nullopt;
    if (!field.element) {
      const std::optional<bool> keep = carried(field.name);
      if (!keep) return std::nullopt;
      if (*keep) out->push_back(field);
      continue;
    }
    PlanField kept = decided_group(field.name, {});
    for (const std::string& column : *field.columns) {
      const std::optional<bool> keep = carried(column);
      if (!keep) return std::nullopt;
      if (*keep) kept.columns->push_back(column);
    }
    out->push_back(std::move(kept));
  }
  if (r.reached_rows) {
    auto table = tables(r.reached_rows->table_id, false);
    if (!table) return std::nullopt;
    auto group = picked_columns(range, r.reached_rows->node_var, *table);
    if (!group) return std::nullopt;
    out->push_back(decided_group(r.reached_rows->node_var, std::move(*group)));
  }
  return out;
}

// Whether `op` reads columns of its input (or its children's output) where
// a position could be placed. A step's ids alone are not worth settling the
// widths for: a step finds its id column once per input layout, while
// settling costs a statement run once more than that search saves (a
// step's ids are placed whenever the widths are settled for another read).
bool may_place_reads(const LogicalOperator& op) {
  if (op.is<planner::LogicalFilter>() || op.is<planner::LogicalProjection>() || op.is<planner::LogicalUnwind>() ||
      op.is<planner::LogicalOrderBy>() || op.is<planner::LogicalTopK>() || reads_write_input(op)) {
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

// Whether `op` is a write of a variable that decides its own group
// (`settle_write_output`).
bool makes_write_group(const LogicalOperator& op) {
  if (const auto* s = op.as<planner::LogicalSet>()) return !s->variable.empty() && !s->emit_count;
  if (const auto* m = op.as<planner::LogicalMerge>()) return !m->variable.empty();
  if (const auto* m = op.as<planner::LogicalMergeRel>()) return !m->edge_var.empty();
  return false;
}

}  // namespace

namespace {

// The nested plan whose output `op` reads, if any.
const planner::OperatorList* children_of(const LogicalOperator& op) {
  if (const auto* p = op.as<planner::LogicalProjection>()) return &p->children;
  if (const auto* a = op.as<planner::LogicalAggregate>()) return &a->children;
  if (const auto* f = op.as<planner::LogicalFilter>()) return &f->children;
  if (const auto* o = op.as<planner::LogicalOptionalExtend>()) return &o->children;
  if (const auto* f = op.as<planner::LogicalFlatten>()) return &f->children;
  if (const auto* a = op.as<planner::LogicalAccumulate>()) return &a->children;
  return nullptr;
}

// The nested plan an operator runs under the demand on its own output and
// hands on as that output (plan_shapes.cpp, `demanding_children`): a
// Flatten's or an Accumulate's children, those of a Projection without
// items; null otherwise.
const planner::OperatorList* handed_on_children(const LogicalOperator& op) {
  const planner::OperatorList* children = nullptr;
  if (const auto* f = op.as<planner::LogicalFlatten>()) children = &f->children;
  if (const auto* a = op.as<planner::LogicalAccumulate>()) children = &a->children;
  if (const auto* p = op.as<planner::LogicalProjection>(); p != nullptr && p->expressions.empty()) {
    children = &p->children;
  }
  return children != nullptr && !children->empty() ? children : nullptr;
}

bool may_place_in(std::span<const LogicalOperator> plan, bool& reaches_end);

// Whether an Aggregate may carry a whole element key's group: it has calls
// and a key that is a variable.
bool carries_key_groups(const planner::LogicalAggregate& a) {
  return !a.aggregates.empty() && std::any_of(a.group_by.begin(), a.group_by.end(), [](const auto& key) {
           return key->template is<binder::BoundExpr::ColumnRef>();
         });
}

// `widths_may_place` over the sides of the join `op`; `decided` tells
// whether a group they may decide reaches the join's output. A join's keys,
// an OPTIONAL MATCH's key, condition and kept columns are placed among its
// sides' groups; after a product only the reads that follow it.
bool join_may_place(const LogicalOperator& op, bool& decided) {
  bool ends[2] = {false, false};
  size_t i = 0;
  for (const LogicalOperator* side : op.children()) {
    if (i < 2 && may_place_in(std::span<const LogicalOperator>(side, 1), ends[i++])) return true;
  }
  decided = ends[0] || ends[1];
  return decided && !op.is<planner::LogicalCrossProduct>();
}

// `widths_may_place` over `plan`; `reaches_end` tells whether a group the
// plan may decide reaches its output.
bool may_place_in(std::span<const LogicalOperator> plan, bool& reaches_end) {
  bool decided = false;  // a group the plan may decide reaches the operator
  for (const LogicalOperator& op : plan) {
    // An intersection's ids are placed among its sides' groups.
    if (op.is<planner::LogicalIntersect>()) return true;
    if (is_side_join(op)) {
      if (join_may_place(op, decided)) return true;
      continue;
    }
    if (const auto* u = op.as<planner::LogicalUnion>()) {
      // Each side is placed as a plan of its own; the union's output has
      // groups of run-time width.
      bool ends = false;
      if (may_place_in(std::span<const LogicalOperator>(&*u->left, 1), ends) ||
          may_place_in(std::span<const LogicalOperator>(&*u->right, 1), ends)) {
        return true;
      }
      decided = false;
      continue;
    }
    if (op.is<planner::LogicalScanNode>()) {
      decided = true;
      continue;
    }
    bool over = decided;
    if (const planner::OperatorList* children = children_of(op); children != nullptr && !children->empty()) {
      if (may_place_in(*children, over)) return true;
    }
    if (over && may_place_reads(op)) return true;
    // A step makes groups of its own; an OptionalExtend or a walk hands its
    // input's on, an operator handing on its children's output theirs, a
    // WITH the groups it carries.
    if (op.is<planner::LogicalExtend>() || makes_write_group(op)) {
      decided = true;
    } else if (handed_on_children(op) != nullptr ||
               (op.is<planner::LogicalOptionalExtend>() && !op.as<planner::LogicalOptionalExtend>()->children.empty())) {
      // An OptionalExtend with children hands their output on.
      decided = over;
    } else if (const auto* a = op.as<planner::LogicalAggregate>(); a != nullptr && carries_key_groups(*a)) {
      decided = over;
    } else if (!hands_input_on(op) && !may_carry_elements(op) && !op.is<planner::LogicalOptionalExtend>() &&
               !op.is<planner::LogicalRecursiveExtend>()) {
      decided = false;
    }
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

namespace {

std::optional<std::vector<std::string>> scan_columns(std::span<const LogicalOperator> plan, size_t index,
                                                     const TableColumns& tables, const DemandRange& tails) {
  const auto* scan = plan[index].as<planner::LogicalScanNode>();
  if (scan == nullptr || !scan->alias) return std::nullopt;
  const std::optional<std::vector<std::string>> table_columns = tables(scan->table_id, false);
  if (!table_columns) return std::nullopt;
  // The least and the most any caller's demand can make the scan read.
  return picked_columns(demand_range(plan, index, tails), *scan->alias, *table_columns);
}

void settle(std::span<const LogicalOperator> plan, size_t index, const std::optional<PlanFields>& input,
            PlanFields& output, const TableColumns& tables, const DemandRange& tails);

void settle(std::span<const LogicalOperator> plan, size_t index, const std::optional<PlanFields>& input,
            PlanFields& output, const TableColumns& tables, const DemandRange& tails) {
  const LogicalOperator& op = plan[index];
  if (op.is<planner::LogicalScanNode>()) {
    if (output.size() == 1 && output[0].element) output[0].columns = scan_columns(plan, index, tables, tails);
    return;
  }
  if (hands_input_on(op)) return;
  if (const planner::OperatorList* children = handed_on_children(op)) {
    // The children run under the demand on the operator's output.
    OperatorFields nested = operator_fields_under(*children, tables, children_tails(plan, index, tails));
    if (!nested.empty() && nested.back()) {
      output = std::move(*nested.back());
      return;
    }
  }
  if (op.is<planner::LogicalExtend>() && input) {
    if (auto decided = step_fields(plan, index, *input, tables, tails)) {
      output = std::move(*decided);
      return;
    }
  }
  if (const auto* x = op.as<planner::LogicalOptionalExtend>()) {
    // Over its children's rows, with the groups they decide.
    OperatorFields nested;
    if (!x->children.empty()) nested = operator_fields_under(x->children, tables, children_tails(plan, index, tails));
    if (!nested.empty() && nested.back() && output.size() >= 2) {
      PlanFields& from = *nested.back();
      from.insert(from.end(), std::make_move_iterator(output.end() - 2), std::make_move_iterator(output.end()));
      output = std::move(from);
    }
    settle_optional_step(*x, output, tables);
    return;
  }
  if (const auto* r = op.as<planner::LogicalRecursiveExtend>(); r != nullptr && input) {
    if (auto decided = walk_output(*r, *input, demand_range(plan, index, tails), tables)) {
      output = std::move(*decided);
      return;
    }
  }
  if (input && settle_carried_groups(op, *input, output)) return;
  if (input && reads_write_input(op) &&
      settle_write_output(op, demand_range(plan, index, tails), *input, output, tables)) {
    return;
  }
  if (input && settle_key_groups(op, *input, output)) return;
  if (is_side_join(op)) return settle_join_output(plan, index, output, tables, tails);
  for (PlanField& field : output) field.columns.reset();
}

}  // namespace

const DemandRange& any_tail() {
  static const DemandRange tails{ColumnDemand(false, {}), ColumnDemand::all(), false};
  return tails;
}

DemandRange children_tails(std::span<const LogicalOperator> plan, size_t index, const DemandRange& tails) {
  const LogicalOperator& op = plan[index];
  // An OptionalExtend runs its children under no demand: every column.
  if (op.is<planner::LogicalOptionalExtend>()) return {ColumnDemand::all(), ColumnDemand::all(), true};
  if (!op.is<planner::LogicalFlatten>() && !op.is<planner::LogicalProjection>() &&
      !op.is<planner::LogicalAccumulate>()) {
    return any_tail();
  }
  return range_after(plan, index, tails, [&op](const ColumnDemand& after) { return demand_of_children(op, after); });
}

OperatorFields operator_fields_under(std::span<const LogicalOperator> plan, const TableColumns& tables,
                                     const DemandRange& tails) {
  OperatorFields out;
  out.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    const std::optional<PlanFields> none = PlanFields{};
    const std::optional<PlanFields>& input = i == 0 ? none : out.back();
    std::optional<PlanFields> fields = operator_fields(plan[i], input);
    if (fields) settle(plan, i, input, *fields, tables, tails);
    out.push_back(std::move(fields));
  }
  return out;
}

std::optional<std::vector<std::string>> scan_group_columns(std::span<const LogicalOperator> plan, size_t index,
                                                           const TableColumns& tables) {
  return scan_columns(plan, index, tables, any_tail());
}

void settle_group_widths(std::span<const LogicalOperator> plan, size_t index, const std::optional<PlanFields>& input,
                         PlanFields& output, const TableColumns& tables) {
  settle(plan, index, input, output, tables, any_tail());
}

// Joins: the groups a join's sides decide, and its output made of them.

namespace {

// Whether every field is an exact column or a group of decided columns.
bool all_decided(const PlanFields& fields) {
  for (const PlanField& field : fields) {
    if (field.optional || (field.element && !field.columns)) return false;
  }
  return true;
}

// The column names a decided field stands for.
template <typename Visit>
void each_name(const PlanField& field, const Visit& visit) {
  if (!field.element) {
    visit(field.name);
    return;
  }
  for (const std::string& column : *field.columns) visit(column);
}

bool holds_field(const PlanFields& fields, const std::string& name, bool element) {
  for (const PlanField& field : fields) {
    if (field.element == element && field.name == name) return true;
  }
  return false;
}

bool holds_name(const PlanFields& fields, const std::string& name) {
  bool found = false;
  for (const PlanField& field : fields) each_name(field, [&](const std::string& n) { found = found || n == name; });
  return found;
}

void undecide(PlanFields& output) {
  for (PlanField& field : output) field.columns.reset();
}

// Both sides of `op` (the right one null for none), the left or build side
// first.
std::pair<const LogicalOperator*, const LogicalOperator*> sides_of(const LogicalOperator& op) {
  if (const auto* j = op.as<planner::LogicalHashJoin>()) return {&*j->build_side, &*j->probe_side};
  if (const auto* c = op.as<planner::LogicalCrossProduct>()) return {&*c->left, &*c->right};
  if (const auto* m = op.as<planner::LogicalOptionalMatch>()) return {&*m->left, &*m->right};
  // A semi- or anti-join gives its left side's rows.
  if (const auto* s = op.as<planner::LogicalSemiJoin>()) return {&*s->left, nullptr};
  if (const auto* a = op.as<planner::LogicalAntiJoin>()) return {&*a->left, nullptr};
  return {nullptr, nullptr};
}

}  // namespace

bool is_side_join(const LogicalOperator& op) {
  return op.is<planner::LogicalHashJoin>() || op.is<planner::LogicalCrossProduct>() ||
         op.is<planner::LogicalOptionalMatch>() || op.is<planner::LogicalSemiJoin>() ||
         op.is<planner::LogicalAntiJoin>();
}

DemandRange side_tails(std::span<const LogicalOperator> plan, size_t index, const DemandRange& tails) {
  const LogicalOperator& op = plan[index];
  // The executor hands a join's sides the demand it runs under: its own
  // output's and the keys' for a HashJoin and a CrossProduct, none (every
  // column) for the others.
  if (!op.is<planner::LogicalHashJoin>() && !op.is<planner::LogicalCrossProduct>()) {
    return {ColumnDemand::all(), ColumnDemand::all(), true};
  }
  return range_after(plan, index, tails, [&op](const ColumnDemand& after) { return demand_of_children(op, after); });
}

std::optional<PlanFields> side_fields(const LogicalOperator& side, const TableColumns& tables,
                                      const DemandRange& tails) {
  OperatorFields outputs = operator_fields_under(std::span<const LogicalOperator>(&side, 1), tables, tails);
  return std::move(outputs.back());
}

PlanFields optional_match_output(const PlanFields& left, const PlanFields& right, bool& exact) {
  exact = all_decided(left) && all_decided(right);
  PlanFields out = left;
  for (const PlanField& field : right) {
    // As `operator_fields` has it: a right group the left side has too, an
    // exact column it has or one of its groups' names, is left out.
    const size_t dot = field.name.find('.');
    const bool dropped = field.element ? holds_field(left, field.name, true)
                                       : holds_field(left, field.name, false) ||
                                             (dot != std::string::npos && holds_field(left, field.name.substr(0, dot), true));
    if (exact) {
      // The run leaves out the right columns named like left ones.
      each_name(field, [&](const std::string& name) { exact = exact && holds_name(left, name) == dropped; });
    }
    if (!dropped) out.push_back(field);
  }
  if (!exact) {
    for (size_t i = left.size(); i < out.size(); ++i) out[i].columns.reset();
  }
  return out;
}

void settle_join_output(std::span<const LogicalOperator> plan, size_t index, PlanFields& output,
                        const TableColumns& tables, const DemandRange& tails) {
  const auto [first, second] = sides_of(plan[index]);
  const DemandRange range = side_tails(plan, index, tails);
  std::optional<PlanFields> left = side_fields(*first, tables, range);
  std::optional<PlanFields> right = second == nullptr ? PlanFields{} : side_fields(*second, tables, range);
  if (!left || !right) return undecide(output);
  if (plan[index].is<planner::LogicalOptionalMatch>()) {
    bool exact = false;
    output = optional_match_output(*left, *right, exact);
    return;
  }
  left->insert(left->end(), std::make_move_iterator(right->begin()), std::make_move_iterator(right->end()));
  output = std::move(*left);
}

}  // namespace tolv::processor
