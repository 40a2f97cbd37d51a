// The output fields of a plan's operators, worked out from the plan alone
// (no table is read, nothing runs), and the check that compares them with
// the chunks the operators give.
//
// A field is a column name, or an element group: the "{v}.*" columns of a
// whole node or relationship variable v (its properties and "_id"), whose
// count and order depend on the table and on what the rest of the plan
// reads (column_demand.h). A group matches any run of consecutive names
// that start with "{v}.", none included; a group whose columns the plan
// decides (group_widths.h) matches exactly those.
//
// `operator_fields` gives one operator's output from its input fields; none
// when the operator's fields are not known before it runs (the operator is
// then not checked, and the operators after it start from unknown input).
// Known: scans of node tables under an alias, relationship scans, index
// range scans, Intersect, Filter, Limit, Skip, OrderBy,
// TopK, Projection, Aggregate, Unwind, Flatten, Accumulate, Extend,
// OptionalExtend, RecursiveExtend, CrossProduct, HashJoin, SemiJoin,
// AntiJoin, OptionalMatch, Union, the whole-table counts, DELETE, SET of a
// variable, CREATE, MERGE of a variable, MERGE of a relationship, FOREACH
// and INSERT (docs/design/plan-fields.md). A chunk
// without columns or rows is not compared: it names nothing.
//
// Check mode: with the environment variable TOLV_CHECK_PLAN_FIELDS set to
// anything but "" or "0" when the module loads, every operator's output
// chunks are compared with its plan-time fields (`plan_fields_checked`;
// tests turn it on and off with `set_plan_fields_checked`),
// and a difference fails the statement with an internal error naming the
// operator and both field lists. Off, it costs one test per operator run.
//
// Thread safety: pure functions over a plan the caller keeps alive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/columnar/data_chunk.h"
#include "core/planner/logical_operator.h"

namespace tolv::processor {

struct PlanField {
  std::string name;
  // The "{name}.*" columns of a whole node or relationship.
  bool element = false;
  // An exact column that may be left out (nothing after its operator reads
  // it).
  bool optional = false;
  // Of an element group whose columns the plan decides (group_widths.h):
  // their names, in order ("{name}.k", ..., "{name}._id"); none when only
  // the run decides them.
  std::optional<std::vector<std::string>> columns = std::nullopt;
  friend bool operator==(const PlanField&, const PlanField&) = default;
};
using PlanFields = std::vector<PlanField>;

// A node table's (or with `rel`, a rel table's) column names in table
// order; none when `table_id` is no such table.
using TableColumns = std::function<std::optional<std::vector<std::string>>(std::uint64_t table_id, bool rel)>;

// The field holding the ids of node or relationship `variable`:
// "{variable}._id", a column of its element group wherever the group is.
// Operators that act on a variable's rows (writes, steps) read its ids
// there and nowhere else.
std::string identity_field(std::string_view variable);

// Exact fields, one per name.
PlanFields plan_fields_of_names(const std::vector<std::string>& names);

// The output of `op` given its input's fields (none: unknown input).
std::optional<PlanFields> operator_fields(const planner::LogicalOperator& op, const std::optional<PlanFields>& input);

// The output of each operator of `plan` in turn, the first receiving
// `input`. With `tables`, the element groups whose columns the plan
// decides carry them (group_widths.h).
using OperatorFields = std::vector<std::optional<PlanFields>>;
OperatorFields plan_operator_fields(std::span<const planner::LogicalOperator> plan, std::optional<PlanFields> input,
                                    const TableColumns* tables = nullptr);

// The output of a whole plan run from one row without columns (a nested
// plan: join and union sides, a projection's children); `tables` as above.
std::optional<PlanFields> nested_plan_fields(std::span<const planner::LogicalOperator> plan,
                                             const TableColumns* tables = nullptr);

// The internal error when an expansion step reads an id column "{v}._id"
// (Extend's bound node, OptionalExtend's source and bound destination, a
// walk's source, bound target and head node) that its input fields do not
// carry, as the element group v or that column; none when they all do, or
// when the step starts from rows without columns.
std::optional<std::string> step_input_difference(const planner::LogicalOperator& op, const PlanFields& input);

// The first variable an operator reads that no field of its input names,
// found before the plan runs: the reads of Filter, Projection, Unwind and
// Aggregate (and of those in their own children) outside lambda bodies,
// list predicates and EXISTS bodies.
// A read is named by a column of its name, its element group, a column
// "{name}.{...}", or a column "{name}.{key}" for its property `key`;
// positional names ("0") always are. None when every read is named or an
// operator's input is not known before it runs.
std::optional<std::string> unnamed_variable(std::span<const planner::LogicalOperator> plan);
// The same with the plan's operator outputs already worked out
// (`plan_operator_fields(plan, PlanFields{})`), as the checks before a plan
// runs share them.
std::optional<std::string> unnamed_variable(std::span<const planner::LogicalOperator> plan,
                                            const OperatorFields& outputs);

// Whether `names` is what `fields` describes.
bool fields_match(const PlanFields& fields, const std::vector<std::string>& names);

// "[a, b.*, c]"; a group of decided columns as "b.[b.k, b._id]".
std::string fields_text(const PlanFields& fields);

// Whether check mode is on (from the environment at first use, then as
// last set).
bool plan_fields_checked();
void set_plan_fields_checked(bool on);

// The internal error when `chunk`'s names differ from `fields`; none when
// they match.
std::optional<std::string> fields_difference(const planner::LogicalOperator& op, const PlanFields& fields,
                                             const DataChunk& chunk);

}  // namespace tolv::processor
