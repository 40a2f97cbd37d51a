// The columns of element groups that a plan decides before it runs.
//
// A node scan under an alias gives its variable's group: the table's
// columns the operators after it read (column_demand.h), in table order,
// then "{v}._id" when read, each named "{v}.{column}". What those
// operators read depends on the plan's caller only through the plan's
// tail (what the caller reads of the plan's output); a tail reads at least
// nothing and at most everything, and the columns read grow with it. So
// where the columns chosen under the empty tail and under everything are
// the same, every run of the plan gives exactly those: the group's width
// is decided, whatever demand the plan runs under. Elsewhere the group
// stays of run-time width.
//
// A relationship step (Extend, not a degree count) over input whose
// columns are all decided gives decided columns where the same holds for
// what it picks: the input columns read after it (and those without a
// "."), the relationship's group ("{r}.{column}" in table order, then
// "{r}._id" when it has a variable), the destination's group (as a scan's);
// a degree count gives the input columns it carries, then the count.
//
// A walk (RecursiveExtend) over decided input does the same: its own
// columns (the ids, the path's group, a named cost), the input columns read
// after it, the reached destination's group (as a scan's). An
// OptionalExtend hands its input on and adds every column of its
// relationship, then "{r}._id", and none of its destination, whatever the
// demand: its own groups are decided from the table alone.
//
// A nested plan runs under the demand its operator hands it (a Flatten's,
// an Accumulate's or a Projection's children: the demand on that
// operator's output, `demand_of_children`; an OptionalExtend's: every
// column; a join's sides: `side_tails` below), so its groups are decided
// under the range of that demand; a Flatten, an Accumulate or a Projection
// without items gives its children's output with those groups, a join its
// sides' (below).
//
// A decided group keeps its columns through the operators that hand their
// input chunks on as they came (Filter, Limit, Skip, OrderBy, TopK,
// Flatten and Accumulate over the running rows, Unwind, FOREACH), and
// through a WITH that carries the whole element (`WITH a AS b`: its
// columns renamed "b.{column}") where no other input field is "a" or
// "a.{...}", beside a value column "a" only when the group holds "a._id".
// An Aggregate with calls gives a whole element key `a` the group of every
// input column "a.{...}", decided where each field that could hold one is.
// A SET or a MERGE of a variable decides its own group and keeps the
// groups it carries (`settle_write_output` below); any other operator's
// output has every group of run-time width again; a union's sides are
// plans of their own.
//
// Thread safety: pure functions; the table lookup is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/processor/column_demand.h"
#include "core/processor/plan_fields.h"

namespace tolv {
class TableRegistry;
}

namespace tolv::processor {

// Whether a group `plan` may decide reaches an operator whose reads could
// be placed at its columns (or an operator with nested plans): where not,
// settling the widths would place nothing, and the planner skips it.
bool widths_may_place(std::span<const planner::LogicalOperator> plan);

// The lookup over the tables of `registry` (each call reads the table's
// column list under its guard).
TableColumns registry_table_columns(const TableRegistry& registry);

// The least and the most demand a plan runs under: any caller's (nothing
// to everything) for a statement's plan; for a plan nested in an operator
// that runs it under the demand on its own output (a Flatten's, a
// Projection's or an Accumulate's children, `demand_of_children`), that
// demand under the outer plan's range; an OptionalExtend's children run
// under everything (it has no demand of its own).
struct DemandRange {
  ColumnDemand least;
  ColumnDemand most;
  // Whether `most` is `least` (the operators after the one it is for
  // decide the demand alone), so one of them answers for both.
  bool same = false;
};
const DemandRange& any_tail();
// The range the children of `plan[index]` run under, `tails` being the
// range of `plan`.
DemandRange children_tails(std::span<const planner::LogicalOperator> plan, size_t index, const DemandRange& tails);

// `plan_operator_fields` from one row without columns, with the groups
// decided under every demand of `tails`.
OperatorFields operator_fields_under(std::span<const planner::LogicalOperator> plan, const TableColumns& tables,
                                     const DemandRange& tails);

// The columns of the group a node scan at `plan[index]` gives, when the
// plan decides them; none otherwise.
std::optional<std::vector<std::string>> scan_group_columns(std::span<const planner::LogicalOperator> plan,
                                                           size_t index, const TableColumns& tables);

// Joins. A HashJoin and a CrossProduct run their
// sides under the demand on their own output with the keys' reads added
// (`demand_of_children`); an OptionalMatch, a SemiJoin and an AntiJoin
// under everything. `side_tails` is that range for the join at
// `plan[index]`; `side_fields` a side's output with the groups it decides
// under `tails`.
DemandRange side_tails(std::span<const planner::LogicalOperator> plan, size_t index, const DemandRange& tails);
std::optional<PlanFields> side_fields(const planner::LogicalOperator& side, const TableColumns& tables,
                                      const DemandRange& tails);
// Whether `op` is a join whose sides give its output (HashJoin,
// CrossProduct, OptionalMatch, SemiJoin, AntiJoin).
bool is_side_join(const planner::LogicalOperator& op);
// The output of an OptionalMatch over its sides' fields: the left fields,
// then the right ones `operator_fields` keeps. `exact` tells whether both
// sides' columns are decided and the run keeps exactly those right
// columns (it leaves out those named like a left one); where not, the
// kept right groups are of run-time width.
PlanFields optional_match_output(const PlanFields& left, const PlanFields& right, bool& exact);
// The output of the join at `plan[index]` with the groups its sides
// decide under `tails` (the range of `plan`), in place of `output`; every
// group of run-time width where a side decides none.
void settle_join_output(std::span<const planner::LogicalOperator> plan, size_t index, PlanFields& output,
                        const TableColumns& tables, const DemandRange& tails);

// Writes of a variable decide their own groups from their table: a SET
// hands on the target's columns the operators after it read (under every
// demand of `after`, the least and the most on its output), in table
// order, then "{v}._id"; a MERGE every column of its node, then "{v}._id";
// a relationship MERGE "{r}._id", then every column of its edge. The input
// fields a SET or MERGE carries keep their decided columns (those the run
// carries) where every input field but the target's group is decided; a
// relationship MERGE hands its input on as it came. Whether `op` is such a
// write (`output`, worked out from `input`, then settled). Defined in
// read_positions_writes.cpp.
bool settle_write_output(const planner::LogicalOperator& op, const DemandRange& after, const PlanFields& input,
                         PlanFields& output, const TableColumns& tables);

// `output`, the fields of `plan[index]` worked out from its `input`'s:
// with the groups the operator makes decided where the plan decides them,
// and no group decided after an operator that does not hand its input on
// as it came.
void settle_group_widths(std::span<const planner::LogicalOperator> plan, size_t index,
                         const std::optional<PlanFields>& input, PlanFields& output, const TableColumns& tables);

}  // namespace tolv::processor
