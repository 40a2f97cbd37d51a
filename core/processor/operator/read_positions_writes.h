// What the plan decides for the write operators before they run: the input
// columns of their property values' reads and of the ids they act on, and
// that their input carries those ids.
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
// - any read after an element group or an optional column in the input.
// A FOREACH body's writes are placed over the rows it runs from: each
// input row without a column of the list variable's name, then that
// variable.
//
// Id columns: a variable's ids are its field "{v}._id" (plan_fields.h),
// mostly inside its element group v. Where the input fields decide its
// position (exact columns and decided groups before it), the write's
// record carries it: SET's and DELETE's target (`id_position`), CREATE's
// and MERGE's edge ends (`src_id_position`, `dst_id_position`; a MERGE's
// ON CREATE / ON MATCH item on an end node reads there too) and FOREACH's
// reread after its body (`reread_id_positions`). The operator takes that
// column without looking at names; the others find it once per input
// layout (`VariableIdColumn`, `TargetIdColumn`, write_handles.h). The
// input columns a SET or a MERGE of a variable hands on beside its
// target's (every column but "_id" and "{v}.{...}", a name at its first
// column) are placed the same way, as a list of positions
// (`carried_positions`, none unless every input field is decided;
// set_rows.h: `append_carried_columns`). Before
// the plan runs, the name is proved to be there: an input known at plan
// time that carries neither the group v, the column "{v}._id" nor a value
// column v (which the write refuses at run time with its own text) for an
// edge's end (CREATE, MERGE), a SET or a DELETE target refuses the plan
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

// Whether `op` is a write that reads its input rows' columns: property
// values (CREATE and MERGE) or ids (those, SET, DELETE and FOREACH).
bool reads_write_input(const planner::LogicalOperator& op);

// Places such a write's property values' reads and id columns among
// `input`.
void place_write_reads(planner::LogicalOperator& op, const std::optional<PlanFields>& input);

// The written rows' id column in the write's own output (SET's and
// MERGE's "{v}._id", a relationship MERGE's "{r}._id"), placed among
// `output`, the write's output fields with the groups the plan decides
// (group_widths.h: `settle_write_output`): `written_id_position`, left
// kNoPosition where they do not decide it (map_update.h finds it by name).
void place_written_ids(planner::LogicalOperator& op, const PlanFields& output);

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
