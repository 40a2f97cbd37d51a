// Which chunk columns the rest of a plan reads: lets a node scan leave out
// the columns nothing after it looks at.
//
// A demand is either "everything" or a list of names. A name is a Variable's
// name ("mid", "p", "p.age"), "v.k" for a property access on variable v, or
// the bare key of a property access on anything else. A scan producing the
// field "{prefix}.{column}" must build it when the demand is everything,
// lists that field, or lists the bare prefix (the variable as a whole).
//
// The analysis only narrows through operators whose reads are all in their
// expressions and whose output is known: Filter, Limit, OrderBy, TopK,
// Extend (reading "{bound}._id") and Flatten/Projection without
// expressions pass their input on; a Projection
// with expressions and an Aggregate end it (their output holds only what
// they compute). Anything else, an expression with a Star (other than an
// aggregate's row count), an EXISTS subquery, or a name that is a column
// position ("0", "+1") makes the demand everything. A plan's last operator
// gives its output to whoever ran the plan: the demand that caller set
// (`ExecutionContext::output_demand`), everything at the top.
//
// Thread safety: pure functions over a plan the caller keeps alive.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/planner/logical_operator.h"

namespace tolv::processor {

struct ColumnDemand {
  bool everything = true;
  std::vector<std::string> names;  // sorted, unique; read only without `everything`

  static ColumnDemand all() { return {}; }
  // Whether a consumer reads the field `{prefix}.{column}`.
  bool reads(std::string_view prefix, std::string_view column) const;
  // Adds the names `e` reads; an unreadable form makes the demand everything.
  void add_expression(const ast::Expression& e);
  void add(const ColumnDemand& other);
  void normalize();
};

// What the operators after `operators[index]` read of its output, given what
// the plan's caller reads of the plan's output (`tail`).
ColumnDemand demand_after(std::span<const planner::LogicalOperator> operators, size_t index, const ColumnDemand& tail);

// What the plans nested in `op` (a join's sides, the children of a Flatten,
// Projection or Accumulate) must deliver, given the demand on `op`'s output;
// everything for operators whose nested plans are not passed on this way.
ColumnDemand demand_of_children(const planner::LogicalOperator& op, const ColumnDemand& after);

// The demand each operator of a plan runs under when its caller reads all
// of the plan's output (`execute_plan_over` at the top of a statement): a
// prepared plan computes it once and every run reads it.
struct PlanDemands {
  const planner::LogicalOperator* plan = nullptr;  // the operators' first element
  std::vector<std::optional<ColumnDemand>> demands;  // none: everything
};
PlanDemands plan_demands(std::span<const planner::LogicalOperator> operators);

// Whether `demand` reads the output column `name` ("{var}.{field}"; a
// name without a dot is always read, as is everything without a demand).
bool reads_field(const ColumnDemand* demand, std::string_view name);

}  // namespace tolv::processor
