// Which chunk columns the rest of a plan reads: lets a node scan leave out
// the columns nothing after it looks at, and a SET the target's columns it
// would otherwise read back after writing (set.h).
//
// A demand is either "everything" or a list of names. A name is a Variable's
// name ("mid", "p", "p.age"), "v.k" for a property access on variable v, or
// the bare key of a property access on anything else. A scan producing the
// field "{prefix}.{column}" must build it when the demand is everything
// (and does not except `prefix`), lists that field, or lists the bare
// prefix (the variable as a whole).
//
// A property read only as `v.k.f` (a field of a struct property, never the
// property itself) is kept apart, as the pair ("v.k", "f") in `fields`: the
// scan still builds "v.k" (`reads`), and may leave out the struct fields no
// one reads (`struct_fields`).
//
// The analysis only narrows through operators whose reads are all in their
// expressions and whose output is known: Filter, Limit, OrderBy, TopK,
// Extend (reading "{bound}._id"), RecursiveExtend (reading its source's,
// bound destination's and path head's ids), SET with a variable (reading
// "{variable}._id" and its items) and Flatten/Projection without
// expressions pass their input on; a Projection with expressions and an
// Aggregate end it (their output holds only what they compute). Any other
// operator, an expression with a Star (other than an aggregate's row
// count), an EXISTS subquery, or a name that is a column position ("0",
// "+1") makes the demand everything. A SET hands on its target's columns
// as it reads them back from the table after writing, so what is read of
// them after it (everything included) is no demand on its input:
// "everything" then excepts the target's "{v}.*" columns (`except`) beyond
// the ones `names` lists. A plan's last operator
// gives its output to whoever ran the plan: the demand that caller set
// (`ExecutionContext::output_demand`), everything at the top. A
// relationship read as a whole (its bare name) that a directed Extend at or
// before the position binds also reads both ends' "_id": its value carries
// them (expression/pattern_tables.h).
//
// Thread safety: pure functions over a plan the caller keeps alive.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/planner/logical_operator.h"

namespace tolv::processor {

struct ColumnDemand {
  ColumnDemand() = default;
  ColumnDemand(bool all_columns, std::vector<std::string> read)
      : everything(all_columns), names(std::move(read)) {}

  bool everything = true;
  // Sorted, unique; read only without `everything` or for a variable of
  // `except`.
  std::vector<std::string> names;
  // ("v.k", f) for each field read `v.k.f`; sorted, unique; read as
  // `names`.
  std::vector<std::pair<std::string, std::string>> fields;
  // With `everything`: the variables v whose columns "{v}.{column}" are
  // read only where `names` or `fields` list them (the bare "v" is never
  // among them); sorted, unique.
  std::vector<std::string> except;

  static ColumnDemand all() { return {}; }
  // Whether every column is read (`everything` without exceptions).
  bool all_read() const { return everything && except.empty(); }
  // Makes the demand everything, without exceptions.
  void read_all();
  // Reads none of `variable`'s columns "{variable}.{column}" nor the bare
  // name: what it read of them is dropped (the reads added after this
  // call count again).
  void drop_variable(const std::string& variable);
  // Whether a consumer reads the field `{prefix}.{column}` (as a whole or
  // through fields of its structs).
  bool reads(std::string_view prefix, std::string_view column) const;
  // The struct fields consumers read of `{prefix}.{column}` when they read
  // it only through field reads `{prefix}.{column}.f` (sorted, unique, not
  // empty); none when the property is read as a whole, the variable is, or
  // the property is not read at all.
  std::optional<std::vector<std::string>> struct_fields(std::string_view prefix, std::string_view column) const;
  // Whether `names` reads `{prefix}.{column}` as a whole (the field itself
  // or the bare prefix).
  bool reads_whole(std::string_view prefix, std::string_view column) const;
  // Adds the names `e` reads; an unreadable form makes the demand everything.
  void add_expression(const binder::BoundExpr& e);
  void add(const ColumnDemand& other);
  void normalize();
};

// What the operators after `operators[index]` read of its output, given what
// the plan's caller reads of the plan's output (`tail`).
ColumnDemand demand_after(std::span<const planner::LogicalOperator> operators, size_t index, const ColumnDemand& tail);
// Whether `demand_after` takes its `tail` in: every operator after
// `operators[index]` hands its chunks on to the plan's end.
bool demand_reads_tail(std::span<const planner::LogicalOperator> operators, size_t index);

// What the plans nested in `op` (a join's sides, the children of a Flatten,
// Projection or Accumulate) must deliver, given the demand on `op`'s output;
// everything for operators whose nested plans are not passed on this way.
ColumnDemand demand_of_children(const planner::LogicalOperator& op, const ColumnDemand& after);

// The key equality a key-bound count's scan filters on, read from the
// plan once: `{prefix}.{property} = constant` in either order, where only
// `property` reads the scanned variable; `constant` points into the plan.
struct KeyEquality {
  std::string property;
  const binder::BoundExpr* constant = nullptr;
};

// The demand each operator of a plan runs under when its caller reads
// `tail` of the plan's output (`execute_plan_over` at the top of a
// statement: all of it, or nothing for a write whose rows no one reads): a
// prepared plan computes it once and every run reads it.
struct PlanDemands {
  const planner::LogicalOperator* plan = nullptr;  // the operators' first element
  std::vector<std::optional<ColumnDemand>> demands;  // none: everything
  // For a key-bound count answered without operators (stream_plan_over):
  // its output names, worked out once; none for a plan of another shape.
  std::optional<std::vector<std::string>> key_count_names;
  // That count's key equality when its scan's predicate is one; the run
  // still checks that `property` is the table's key.
  std::optional<KeyEquality> key_count_equality;
  // For a nested plan (`nested`): the demand of the operator whose children
  // it is, the one its caller sets while it runs (none: everything).
  const ColumnDemand* tail = nullptr;
  // The same for the plans nested in these operators that run under their
  // operator's demand (the children of a Flatten, a Projection or an
  // Accumulate), so a run of a cached statement works none out again. Made
  // in place and never copied: `tail` points into the enclosing demands.
  std::vector<PlanDemands> nested;
};
// The demands a run of `operators` under `caller` (the caller's demand,
// none at the top) takes from `top`: `top` itself at the top, else the
// nested entry made for that plan under that same demand; none when there
// is no such entry.
const PlanDemands* prepared_demands(const PlanDemands* top, std::span<const planner::LogicalOperator> operators,
                                    const ColumnDemand* caller);
PlanDemands plan_demands(std::span<const planner::LogicalOperator> operators,
                         const ColumnDemand& tail = ColumnDemand::all());

// Whether `demand` reads the output column `name` ("{var}.{field}"; a
// name without a dot is always read, as is everything without a demand).
bool reads_field(const ColumnDemand* demand, std::string_view name);

}  // namespace tolv::processor
