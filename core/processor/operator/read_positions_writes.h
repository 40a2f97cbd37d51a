// What the plan decides for the write operators before they run: the input
// columns of their property values' reads, and that their input carries
// the ids of the nodes and relationships they act on.
//
// Placed reads: the property values of CREATE (node and relationship) and
// of MERGE (node and relationship) run over the operator's input rows, so
// their reads are placed among its input fields as a Projection's items are
// (read_positions.h); the evaluator takes a placed read's column first,
// and the operator still maps its other reads once per input layout
// (`point_at_positions`). Left to that lookup:
// - SET's values (and MERGE's ON MATCH / ON CREATE items), which run over
//   the targets' stored columns read at run time, whose count the table
//   and the values' reads decide;
// - any read after an element group or an optional column in the input;
// - FOREACH bodies, which run over the list's elements.
//
// Id columns: a variable's ids are its field "{v}._id" (plan_fields.h),
// mostly inside its element group v, whose width is known only at run
// time: CREATE's and MERGE's edge ends and SET's and DELETE's targets find
// it once per input layout (`VariableIdColumn`, `TargetIdColumn`,
// write_handles.h), as MERGE's ON MATCH / ON CREATE items and FOREACH
// bodies do over rows of their own. Before the plan runs, the name is
// proved to be there: an input known at plan time that carries neither the
// group v, the column "{v}._id" nor a value column v (which the write
// refuses at run time with its own text) for an edge's end (CREATE,
// MERGE), a SET or a DELETE target refuses the plan
// (`unresolved_write_target`). No statement the binder accepts makes one.
//
// Thread safety: as read_positions.h.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/planner/logical_operator.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// Whether `op` is a write whose property values run over its input rows
// (CREATE and MERGE).
bool reads_write_input(const planner::LogicalOperator& op);

// Places the reads of such a write's property values among `input`.
void place_write_reads(planner::LogicalOperator& op, const std::optional<PlanFields>& input);

// "Internal error: {operator} reads the column {v}._id where its input has
// [..]" for the first write of `plan` (outside nested plans) whose node or
// relationship `v` its input, known before the plan runs, does not name;
// none when every such read is carried or its input is not known.
std::optional<std::string> unresolved_write_target(std::span<const planner::LogicalOperator> plan);
// The same with the plan's operator outputs already worked out
// (`plan_operator_fields(plan, PlanFields{})`).
std::optional<std::string> unresolved_write_target(std::span<const planner::LogicalOperator> plan,
                                                   const OperatorFields& outputs);

}  // namespace tolv::processor
