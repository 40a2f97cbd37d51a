// The id columns expansion steps read, placed before the plan runs: the
// position of each "{v}._id" (a walk's head edge also "{e}._rels") among
// the fields of the rows the step reads, set in the step's record when
// every field up to it is an exact column or an element group of decided
// columns (as read_positions.h places other reads). A column the fields
// do not decide, or decide absent, is left unset: the step finds it by
// name once per input layout (expand_columns.h, `IdColumn`).
//
// Placed: Extend's bound node; OptionalExtend's source and bound
// destination (over its children's output when it has children); a
// walk's source, bound target, head node and head edge (its "{e}._id",
// else, where the fields decide there is none, its one-edge path
// "{e}._rels"); Intersect's id on its probe side and its first build side
// (each side's fields, its groups decided under every column: a side runs
// under no demand).
//
// Thread safety: changes the record it is given; run before the plan is
// shared.
#pragma once

#include <optional>

#include "core/planner/logical_operator.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// Whether `op` is a step whose id columns `place_step_ids` places.
bool reads_step_ids(const planner::LogicalOperator& op);

// Places `op`'s id columns among `input`, the fields of the rows it reads
// (an OptionalExtend with children: its children's output; Intersect reads
// its sides' and takes `tables` for them).
void place_step_ids(planner::LogicalOperator& op, const std::optional<PlanFields>& input,
                    const TableColumns* tables);

}  // namespace tolv::processor
