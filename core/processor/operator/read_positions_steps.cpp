#include "core/processor/operator/read_positions.h"

#include <span>
#include <string>
#include <string_view>

#include "core/processor/operator/group_widths.h"
#include "core/processor/operator/read_positions.h"

namespace tolv::processor {

namespace {

using planner::LogicalOperator;

// The position of "{variable}{suffix}" among `input`; none where the
// fields do not decide it or decide there is no such column.
std::optional<std::uint32_t> id_position(const std::optional<PlanFields>& input, std::string_view variable,
                                         std::string_view suffix = "._id") {
  if (!input) return std::nullopt;
  std::string name;
  name.reserve(variable.size() + suffix.size());
  name.append(variable).append(suffix);
  const std::uint32_t at = column_position(*input, name);
  if (at >= binder::kNoInputColumn) return std::nullopt;
  return at;
}

// Whether the fields decide there is no column "{variable}{suffix}".
bool decided_absent(const std::optional<PlanFields>& input, std::string_view variable, std::string_view suffix) {
  return input && column_position(*input, std::string(variable).append(suffix)) == binder::kNoInputColumn;
}

void place_walk_ids(planner::LogicalRecursiveExtend& r, const std::optional<PlanFields>& input) {
  r.source_at = id_position(input, r.source_var);
  if (r.bound_target_var) r.bound_target_at = id_position(input, *r.bound_target_var);
  if (r.head_node_var) r.head_node_at = id_position(input, *r.head_node_var);
  if (r.head_edge_var) {
    r.head_edge_at = id_position(input, *r.head_edge_var);
    // The one-edge path only where the fields decide the step's id is not
    // there (the run looks for the id first).
    if (!r.head_edge_at && decided_absent(input, *r.head_edge_var, "._id")) {
      r.head_path_at = id_position(input, *r.head_edge_var, "._rels");
    }
  }
}

// The node an intersection matches on: its first key's variable, or the
// object of a property of one (as the run reads it).
const std::string* key_variable(const planner::LogicalIntersect& x) {
  using B = binder::BoundExpr;
  if (x.build_key_exprs.empty()) return nullptr;
  const B* e = x.build_key_exprs.front().get();
  if (e->is<B::PropertyRef>()) e = &e->children.front();
  const auto* v = e->as<B::ColumnRef>();
  return v != nullptr ? &v->name : nullptr;
}

// The fields of a side's rows as the run gives them: a side wrapped in a
// Projection without items runs as its children's plan, and every side
// runs under no demand (the intersection has none of its own), so its
// groups are those every column decides.
std::optional<PlanFields> side_fields(const LogicalOperator& side, const TableColumns* tables) {
  std::span<const LogicalOperator> plan(&side, 1);
  if (const auto* p = side.as<planner::LogicalProjection>(); p != nullptr && p->expressions.empty()) plan = p->children;
  if (tables == nullptr) return nested_plan_fields(plan, nullptr);
  static const DemandRange everything{ColumnDemand::all(), ColumnDemand::all(), true};
  OperatorFields fields = operator_fields_under(plan, *tables, everything);
  if (fields.empty()) return PlanFields{};
  return std::move(fields.back());
}

void place_intersect_ids(planner::LogicalIntersect& x, const TableColumns* tables) {
  const std::string* var = key_variable(x);
  if (var == nullptr) return;
  x.probe_id_at = id_position(side_fields(*x.right, tables), *var);
  // Every build side is read at the first one's position.
  const LogicalOperator* first = &*x.left;
  while (const auto* u = first->as<planner::LogicalUnion>()) first = &*u->left;
  x.build_id_at = id_position(side_fields(*first, tables), *var);
}

}  // namespace

bool reads_step_ids(const LogicalOperator& op) {
  return op.is<planner::LogicalExtend>() || op.is<planner::LogicalOptionalExtend>() ||
         op.is<planner::LogicalRecursiveExtend>() || op.is<planner::LogicalIntersect>();
}

void place_step_ids(LogicalOperator& op, const std::optional<PlanFields>& input, const TableColumns* tables) {
  if (auto* x = op.as<planner::LogicalExtend>()) {
    x->bound_node_at = id_position(input, x->bound_node_var);
  } else if (auto* o = op.as<planner::LogicalOptionalExtend>()) {
    o->src_node_at = id_position(input, o->src_node_var);
    if (!o->dst_node_var.empty()) o->dst_node_at = id_position(input, o->dst_node_var);
  } else if (auto* r = op.as<planner::LogicalRecursiveExtend>()) {
    place_walk_ids(*r, input);
  } else if (auto* i = op.as<planner::LogicalIntersect>()) {
    place_intersect_ids(*i, tables);
  }
}

}  // namespace tolv::processor
