#include "core/processor/operator/read_positions_writes.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/processor/operator/group_widths.h"
#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

void place_properties(binder::BoundPropertyList& properties, const PlanFields& input) {
  for (binder::BoundProperty& property : properties) {
    if (!property.value) continue;
    if (auto placed = placed_tree(*property.value, input)) property.value = std::move(placed);
  }
}

// The node or relationship variables whose ids `op` reads from its input.
std::vector<const std::string*> id_reads(const planner::LogicalOperator& op) {
  std::vector<const std::string*> read;
  if (const auto* c = op.as<planner::LogicalCreateRel>()) {
    read = {&c->src_node_name, &c->dst_node_name};
  } else if (const auto* m = op.as<planner::LogicalMergeRel>()) {
    read = {&m->src_node_var, &m->dst_node_var};
  } else if (const auto* s = op.as<planner::LogicalSet>()) {
    read = {&s->variable};
  } else if (const auto* d = op.as<planner::LogicalDelete>()) {
    read = {&d->variable};
  }
  // A write made without a variable (by hand) reads no named column.
  std::erase_if(read, [](const std::string* v) { return v->empty(); });
  return read;
}

// Whether `input` names `variable`: its group, its id column, or a value
// column of its name (a value the write refuses at run time, as the rows
// show it).
bool names_target(const PlanFields& input, const std::string& variable) {
  const std::string id = identity_field(variable);
  for (const PlanField& field : input) {
    if (field.name == variable || (!field.element && field.name == id)) return true;
  }
  return false;
}

// The position of `variable`'s ids among `input` where the fields decide
// it; kNoPosition otherwise, and where no column holds them (the write
// reports that miss by name).
std::uint32_t id_position(const PlanFields& input, const std::string& variable) {
  if (variable.empty()) return binder::kNoPosition;
  const std::uint32_t at = column_position(input, identity_field(variable));
  return at < binder::kNoInputColumn ? at : binder::kNoPosition;
}

// The positions of the input columns a SET or a MERGE of `variable` carries
// beside its target's (set.cpp, merge.cpp: every column but "_id" and the
// target's "{variable}.{...}", a name once, at its first column), where the
// input fields decide them; none otherwise.
std::optional<std::vector<std::uint32_t>> carried_positions(const PlanFields& input, const std::string& variable) {
  if (variable.empty()) return std::nullopt;
  std::vector<std::uint32_t> out;
  std::vector<std::string_view> carried;
  std::uint32_t at = 0;
  const auto visit = [&](const std::string& name) {
    const bool own = name.size() > variable.size() && name[variable.size()] == '.' && name.starts_with(variable);
    if (name != "_id" && !own && std::find(carried.begin(), carried.end(), name) == carried.end()) {
      carried.push_back(name);
      out.push_back(at);
    }
    ++at;
  };
  for (const PlanField& field : input) {
    if (field.optional || (field.element && !field.columns)) return std::nullopt;
    if (!field.element) {
      visit(field.name);
      continue;
    }
    for (const std::string& column : *field.columns) visit(column);
  }
  return out;
}

// FOREACH's reread after its body: for each SET of a variable there, in
// order, the position of its ids among FOREACH's input; none when no
// position is decided.
std::vector<std::uint32_t> reread_positions(const planner::LogicalForeach& f, const PlanFields& input) {
  std::vector<std::uint32_t> out;
  bool any = false;
  for (const planner::OperatorList& plan : f.sub_plans) {
    for (const planner::LogicalOperator& step : plan) {
      const auto* set = step.as<planner::LogicalSet>();
      if (set == nullptr || set->variable.empty()) continue;
      out.push_back(id_position(input, set->variable));
      any = any || out.back() != binder::kNoPosition;
    }
  }
  if (!any) out.clear();
  return out;
}

// FOREACH's reread after its body: for each SET of a variable there, in
// order, the position of each item's "{v}.{column}" among FOREACH's input
// (kNoInputColumn: none there), empty where one is not decided; none when
// no SET's columns are decided.
std::vector<std::vector<std::uint32_t>> reread_column_positions(const planner::LogicalForeach& f,
                                                                const PlanFields& input) {
  std::vector<std::vector<std::uint32_t>> out;
  bool any = false;
  for (const planner::OperatorList& plan : f.sub_plans) {
    for (const planner::LogicalOperator& step : plan) {
      const auto* set = step.as<planner::LogicalSet>();
      if (set == nullptr || set->variable.empty()) continue;
      std::vector<std::uint32_t>& columns = out.emplace_back();
      for (const planner::LogicalSetItem& item : set->items) {
        columns.push_back(column_position(input, set->variable + "." + item.column_name));
        if (columns.back() == binder::kNoPosition) {
          columns.clear();
          break;
        }
      }
      any = any || !columns.empty();
    }
  }
  if (!any) out.clear();
  return out;
}

// The fields of the rows a FOREACH body runs from: each input row without a
// column named as the list's variable, then that variable (foreach.cpp).
PlanFields body_input(const PlanFields& input, const std::string& variable) {
  PlanFields out;
  out.reserve(input.size() + 1);
  for (const PlanField& field : input) {
    if (field.element || field.name != variable) out.push_back(field);
  }
  out.push_back(PlanField{variable});
  return out;
}

// Places the writes of FOREACH's body over the rows it runs from.
void place_body_writes(planner::LogicalForeach& f, const PlanFields& input) {
  const PlanFields start = body_input(input, f.variable);
  for (planner::OperatorList& plan : f.sub_plans) {
    const OperatorFields outputs = plan_operator_fields(plan, start);
    for (size_t i = 0; i < plan.size(); ++i) {
      if (reads_write_input(plan[i])) place_write_reads(plan[i], i == 0 ? start : outputs[i - 1]);
    }
  }
}

void place_write_ids(planner::LogicalOperator& op, const PlanFields& input) {
  if (auto* c = op.as<planner::LogicalCreateRel>()) {
    c->src_id_position = id_position(input, c->src_node_name);
    c->dst_id_position = id_position(input, c->dst_node_name);
  } else if (auto* m = op.as<planner::LogicalMergeRel>()) {
    m->src_id_position = id_position(input, m->src_node_var);
    m->dst_id_position = id_position(input, m->dst_node_var);
  } else if (auto* s = op.as<planner::LogicalSet>()) {
    s->id_position = id_position(input, s->variable);
    s->carried_positions = carried_positions(input, s->variable);
  } else if (auto* d = op.as<planner::LogicalDelete>()) {
    d->id_position = id_position(input, d->variable);
  } else if (auto* f = op.as<planner::LogicalForeach>()) {
    f->reread_id_positions = reread_positions(*f, input);
    f->reread_column_positions = reread_column_positions(*f, input);
    place_body_writes(*f, input);
  }
}

}  // namespace

bool reads_write_input(const planner::LogicalOperator& op) {
  return op.is<planner::LogicalCreateNode>() || op.is<planner::LogicalCreateRel>() || op.is<planner::LogicalMerge>() ||
         op.is<planner::LogicalMergeRel>() || op.is<planner::LogicalSet>() || op.is<planner::LogicalDelete>() ||
         op.is<planner::LogicalForeach>();
}

void place_write_reads(planner::LogicalOperator& op, const std::optional<PlanFields>& input) {
  if (!input) return;
  place_write_ids(op, *input);
  if (auto* c = op.as<planner::LogicalCreateNode>()) {
    place_properties(c->properties, *input);
  } else if (auto* r = op.as<planner::LogicalCreateRel>()) {
    place_properties(r->properties, *input);
  } else if (auto* m = op.as<planner::LogicalMerge>()) {
    place_properties(m->properties, *input);
    m->carried_positions = carried_positions(*input, m->variable);
  } else if (auto* mr = op.as<planner::LogicalMergeRel>()) {
    place_properties(mr->properties, *input);
  }
}

void place_written_ids(planner::LogicalOperator& op, const PlanFields& output) {
  if (auto* s = op.as<planner::LogicalSet>()) {
    s->written_id_position = id_position(output, s->variable);
  } else if (auto* m = op.as<planner::LogicalMerge>()) {
    m->written_id_position = id_position(output, m->variable);
  } else if (auto* r = op.as<planner::LogicalMergeRel>()) {
    r->written_id_position = id_position(output, r->edge_var);
  }
}

std::optional<std::string> unresolved_write_target(std::span<const planner::LogicalOperator> plan) {
  // A plan without such a write (every read query) has nothing to check.
  const bool reads_ids = std::any_of(plan.begin() + std::min<size_t>(1, plan.size()), plan.end(),
                                     [](const planner::LogicalOperator& op) { return !id_reads(op).empty(); });
  if (!reads_ids) return std::nullopt;
  return unresolved_write_target(plan, plan_operator_fields(plan, PlanFields{}));
}

std::optional<std::string> unresolved_write_target(std::span<const planner::LogicalOperator> plan,
                                                   const OperatorFields& outputs) {
  for (size_t i = 1; i < plan.size(); ++i) {
    const std::optional<PlanFields>& input = outputs[i - 1];
    // Rows without columns name nothing (an input that gave no rows).
    if (!input || input->empty()) continue;
    for (const std::string* v : id_reads(plan[i])) {
      if (names_target(*input, *v)) continue;
      return fmt::format("Internal error: {} reads the column {} where its input has {}", plan[i].variant_name(),
                         identity_field(*v), fields_text(*input));
    }
  }
  return std::nullopt;
}

// The groups the writes of a variable make (group_widths.h).

namespace {

std::string member(std::string_view variable, std::string_view column) {
  std::string name;
  name.reserve(variable.size() + 1 + column.size());
  name.append(variable).append(1, '.').append(column);
  return name;
}

bool decided(const PlanField& field) { return !field.optional && (!field.element || field.columns); }

// The target's columns a SET hands on (set.cpp): those the operators after
// it read, in table order, then "{v}._id"; none when the least and the most
// demand after it pick differently.
std::optional<std::vector<std::string>> set_group(const planner::LogicalSet& set, const DemandRange& after,
                                                  const std::vector<std::string>& table) {
  std::vector<std::string> out;
  for (const std::string& column : table) {
    const bool read = after.least.reads(set.variable, column);
    if (read != after.most.reads(set.variable, column)) return std::nullopt;
    if (read) out.push_back(member(set.variable, column));
  }
  out.push_back(member(set.variable, "_id"));
  return out;
}

// A MERGE's node as a scan of every column names it, then its ids.
std::vector<std::string> merge_group(const std::string& variable, const std::vector<std::string>& table) {
  std::vector<std::string> out;
  out.reserve(table.size() + 1);
  for (const std::string& column : table) out.push_back(member(variable, column));
  out.push_back(member(variable, "_id"));
  return out;
}

// A relationship MERGE's edge: its ids first, then every column.
std::vector<std::string> merge_rel_group(const std::string& variable, const std::vector<std::string>& table) {
  std::vector<std::string> out;
  out.reserve(table.size() + 1);
  out.push_back(member(variable, "_id"));
  for (const std::string& column : table) out.push_back(member(variable, column));
  return out;
}

// The carried fields of `output` from `first` on (those plan_fields.cpp's
// `carried_beside` keeps of `input`), with the columns the run carries of
// each decided group: every column but "_id" and the target's, a name
// once (set_rows.h, `carried_rule`). Where a field of `input` other than
// the target's group is not decided, or a carried name repeats one the
// fields keep twice, every carried group is of run-time width.
void settle_carried(const PlanFields& input, const std::string& variable, PlanFields& output, size_t first) {
  const std::string prefix = variable + ".";
  std::vector<std::string> seen;
  const auto carried = [&](const std::string& name) {
    if (name == "_id" || name.starts_with(prefix)) return false;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return false;
    seen.push_back(name);
    return true;
  };
  const auto undecide = [&] {
    for (size_t k = first; k < output.size(); ++k) output[k].columns.reset();
  };
  size_t k = first;
  for (const PlanField& field : input) {
    if (field.element && field.name == variable) continue;
    if (!decided(field)) return undecide();
    if (!field.element) {
      if (field.name == "_id" || field.name.starts_with(prefix)) continue;
      // `carried_beside` drops a repeated exact column only.
      const bool repeated = std::find(seen.begin(), seen.end(), field.name) != seen.end();
      if (!carried(field.name)) {
        if (repeated && k < output.size() && output[k].name == field.name) return undecide();
        continue;
      }
      ++k;
      continue;
    }
    if (k >= output.size() || output[k].name != field.name) return undecide();
    std::vector<std::string> kept;
    for (const std::string& column : *field.columns) {
      if (carried(column)) kept.push_back(column);
    }
    output[k++].columns = std::move(kept);
  }
  if (k != output.size()) undecide();
}

}  // namespace

bool settle_write_output(const planner::LogicalOperator& op, const DemandRange& after, const PlanFields& input,
                         PlanFields& output, const TableColumns& tables) {
  if (const auto* s = op.as<planner::LogicalSet>()) {
    // "", the target's group, the carried fields.
    if (s->variable.empty() || output.size() < 2 || !output[1].element) return false;
    const std::optional<std::vector<std::string>> table = tables(s->table_id, !s->is_node);
    output[1].columns = table ? set_group(*s, after, *table) : std::nullopt;
    settle_carried(input, s->variable, output, 2);
    return true;
  }
  if (const auto* m = op.as<planner::LogicalMerge>()) {
    if (m->variable.empty() || output.empty() || !output[0].element) return false;
    const std::optional<std::vector<std::string>> table = tables(m->table_id, false);
    output[0].columns = table ? std::optional(merge_group(m->variable, *table)) : std::nullopt;
    settle_carried(input, m->variable, output, 1);
    return true;
  }
  if (const auto* m = op.as<planner::LogicalMergeRel>()) {
    // The edge's group, then the input as it came, its groups as decided.
    if (m->edge_var.empty() || output.empty() || !output[0].element) return false;
    const std::optional<std::vector<std::string>> table = tables(m->rel_table_id, true);
    output[0].columns = table ? std::optional(merge_rel_group(m->edge_var, *table)) : std::nullopt;
    return true;
  }
  return false;
}

}  // namespace tolv::processor
