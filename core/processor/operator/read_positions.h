// The input columns an optimised plan's Filter and Projection trees read,
// set before the plan runs, so the evaluator takes each read's column by
// position instead of searching the chunk's names for it.
//
// A read is a ColumnRef (outside lambda bodies and list predicates, whose
// rows are not the operator's input) or the PropertyRef `v.k` of a
// ColumnRef v; its position is the first input column of its name
// ("v.k" for the property), as the name lookup finds it. The positions come
// from the operator's input fields (plan_fields.h): a name is placed when
// every field up to its own is an exact column or an element group of
// decided columns (group_widths.h; other groups' column count is known
// only at run time, and an optional column may be missing); a name no
// field of an input of such fields only holds is marked
// `kNoInputColumn`, and everything else is left `kNoPosition`, for the
// operator to map per input shape (column_lookup.h) or the evaluator to
// look up. Positional names ("0", "+1") are never placed.
//
// The walk covers a plan's operators (a Filter, an OrderBy and a TopK only
// over the running rows), the children plans of Projection, Aggregate
// and OptionalExtend and the sides of joins and unions
// (read_positions_joins.h), each from one row without columns and with the
// groups decided under the demand it runs under (group_widths.h). Placed:
// Filter's condition, Projection's items, Unwind's list and the sort keys
// of OrderBy and TopK (below), the keys and values an EXISTS in such a
// tree reads of its enclosing rows (below), expansion steps' id columns
// (below, read_positions_steps.cpp). The predicates a node scan or an
// expansion step evaluates over rows of their table's columns are placed
// apart, once the table is known (read_positions_scans.h). Left to the name
// lookup: a read the fields do not decide (above) and every other reader. A
// tree with a read placed is replaced by a copy of its own (trees are
// shared and immutable), so no other reader of the original sees the
// positions.
//
// Thread safety: changes the plan it is given; run before the plan is
// shared.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/binder/bound_expr.h"
#include "core/binder/exists_subquery.h"
#include "core/planner/logical_operator.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

// With `tables`, reads after an element group whose columns the plan
// decides (group_widths.h) are placed too.
void place_reads(std::span<planner::LogicalOperator> plan, const TableColumns* tables = nullptr);
// The same with the plan's operator outputs already worked out
// (`plan_operator_fields(plan, PlanFields{}, tables)`).
void place_reads(std::span<planner::LogicalOperator> plan, const OperatorFields& outputs, const TableColumns* tables);

// The first column of `input` named `name`: kNoInputColumn when the
// fields decide there is none, kNoPosition when they do not decide it.
std::uint32_t column_position(const PlanFields& input, std::string_view name);

// A copy of `tree` with its reads placed among `input`; none when no read
// gets a position or a mark.
binder::BoundExprHandle placed_tree(const binder::BoundExpr& tree, const PlanFields& input);

// The rows a tree is evaluated over, as its reads are placed among them:
// the first column named `name`, or "{object}.{key}"; kNoInputColumn when
// the rows have none, kNoPosition when they do not decide it.
class RowNames {
 public:
  virtual ~RowNames() = default;
  virtual std::uint32_t column(std::string_view name) const = 0;
  virtual std::uint32_t property(std::string_view object, std::string_view key) const = 0;
  // The operator's input fields the rows are, if they are (an EXISTS's
  // enclosing columns are placed only there).
  virtual const PlanFields* fields() const { return nullptr; }
};
// The same among rows that are not an operator's fields.
binder::BoundExprHandle placed_tree(const binder::BoundExpr& tree, const RowNames& rows);

// The position of the column `name` among `input`, as a read of it is
// placed: kNoPosition when a group of run-time width or an optional column
// comes first, kNoInputColumn when no column of `input` is it.
std::uint32_t column_position(const PlanFields& input, std::string_view name);

// Unwind's list and the sort keys of OrderBy and TopK over `input`, the
// fields of the rows they read.
void place_unwind(planner::LogicalUnwind& unwind, const PlanFields& input);
void place_sort_keys(std::vector<planner::SortKey>& keys, const PlanFields& input);

// The input column a sort key is, among the first chunk's `names`: where
// the key is a placed read (or marked absent), that column, without
// searching the names; else as `resolve_column_index` finds it by name.
// None: the key is computed. In check mode a placed key the name search
// finds elsewhere fails with "Internal error: the sort key {} is placed at
// {} where the input has [..]".
ExecResult<std::optional<size_t>> sort_key_column(const binder::BoundExpr& key, const std::vector<std::string>& names);

// Whether every read of `tree` has a position or is marked absent, so the
// operator has nothing to map at run time.
bool reads_placed(const binder::BoundExpr& tree);

// `decide()` (whether an operator's reads are all placed) for the
// expressions whose first root is `roots`, kept in `slot` across the
// operator's chunks; without a slot, decided now.
template <typename Decide>
bool placed_once(ReferenceSlot* slot, const void* roots, Decide decide) {
  if (slot == nullptr) return decide();
  if (slot->placed_roots != roots) {
    slot->placed = decide();
    slot->placed_roots = roots;
  }
  return slot->placed;
}

// Whole elements, placed as other reads are: a Projection item that is a
// variable `v` (a RETURN or WITH of `v`) hands on every input column
// "v.{...}" in field order, unless a column is named `v` itself (then it is
// that column's value; a WITH still hands the columns on when "v._id" is
// among them): `element_at` (plan_records.h). A group key `v` of an
// Aggregate with calls carries, after its value, the input columns
// "v.{...}" unless a column is named `v`, each read at the first column of
// its name: `key_columns_at`. Both are set where the input fields decide
// them: every field that could hold `v` or a "v.{...}" column, and every
// field before one, an exact column or an element group of decided columns.
// Elsewhere they stay unset and the operator finds the columns by name once
// per input layout. Positional names ("0") are never placed. In check mode
// the operators compare them with the name lookup (`misplaced_columns`,
// column_lookup.h).
//
// The "v.{...}" columns a whole element item hands on among `input`
// (`carried`: a WITH's item); empty when the item hands on none; none when
// the fields do not decide them.
std::optional<std::vector<std::uint32_t>> element_positions(const PlanFields& input, std::string_view variable,
                                                            bool carried);
// Sets `element_at` of each variable item of `projection` whose columns
// `input`, the fields of the rows its items read, decides.
void place_projection_elements(planner::LogicalProjection& projection, const PlanFields& input);
// Sets `key_columns_at` of an Aggregate with calls when `input` decides the
// columns of every key (an empty list for a key that is no variable).
void place_group_key_columns(planner::LogicalAggregate& aggregate, const PlanFields& input);

// The id columns expansion steps read, placed before the plan runs: the
// position of each "{v}._id" (a walk's head edge also "{e}._rels") among
// the fields of the rows the step reads, set in the step's record when
// every field up to it is an exact column or an element group of decided
// columns (as other reads are placed). A column the fields
// do not decide, or decide absent, is left unset: the step finds it by
// name once per input layout (expand_columns.h, `IdColumn`).
//
// Placed: Extend's bound node; OptionalExtend's source and bound
// destination (over its children's output when it has children); a
// walk's source, bound target, head node and head edge (its "{e}._id",
// else, where the fields decide there is none, its one-edge path
// "{e}._rels"); Intersect's id on its probe side and its first build side
// (each side's fields, its groups decided under every column: a side runs
// under no demand). Defined in read_positions_steps.cpp.
//
// Whether `op` is a step whose id columns `place_step_ids` places.
bool reads_step_ids(const planner::LogicalOperator& op);

// Places `op`'s id columns among `input`, the fields of the rows it reads
// (an OptionalExtend with children: its children's output; Intersect reads
// its sides' and takes `tables` for them).
void place_step_ids(planner::LogicalOperator& op, const std::optional<PlanFields>& input,
                    const TableColumns* tables);

// Where an EXISTS finds the enclosing keys and values its body reads,
// placed before the plan runs in each tree the walk places.
//
// A key variable v is read at the column "{v}._id", or, where the input has
// no such column, at the column "v" (whole nodes after an aggregation); a
// value "v" or "v.k" at the column of that name, or, for "v.k" where there
// is none, in the field k of the column "v". Each is placed as other reads
// are: where every field up to its column is an exact column or an element
// group of decided columns (plan_fields.h). The run takes them there
// (correlated_exists.h), and checks a column read as whole nodes holds
// them. Only all of them are placed or none: the run finds all by name
// once per input layout otherwise.
//
// The columns of `input` holding every key and value `subquery`'s body
// reads; null when the fields do not decide one of them, when one is not
// there (the run's name lookup reports it), or when the body reads none.
std::shared_ptr<const binder::ExistsOuterColumns> exists_outer_columns(const binder::ExistsSubquery& subquery,
                                                                       const PlanFields& input);

}  // namespace tolv::processor
