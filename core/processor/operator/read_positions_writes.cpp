#include "core/processor/operator/read_positions_writes.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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

}  // namespace tolv::processor
