// The input columns an optimised plan's Filter and Projection trees read,
// set before the plan runs, so the evaluator takes each read's column by
// position instead of searching the chunk's names for it.
//
// A read is a ColumnRef (outside lambda bodies and list predicates, whose
// rows are not the operator's input) or the PropertyRef `v.k` of a
// ColumnRef v; its position is the first input column of its name
// ("v.k" for the property), as the name lookup finds it. The positions come
// from the operator's input fields (plan_fields.h): a name is placed when
// every field up to its own is an exact column (an element group's column
// count is known only at run time, and an optional column may be missing);
// a name no field of an input of exact columns only holds is marked
// `kNoInputColumn`, and everything else is left `kNoPosition`, for the
// operator to map per input shape (column_lookup.h) or the evaluator to
// look up. Positional names ("0", "+1") are never placed.
//
// The walk covers a plan's operators (a Filter only over the running rows)
// and the children plans of Projection and Aggregate, each from one row
// without columns. A tree with a read placed is replaced by a copy
// of its own (trees are shared and immutable), so no other reader of the
// original sees the positions.
//
// Thread safety: changes the plan it is given; run before the plan is
// shared.
#pragma once

#include <span>

#include "core/binder/bound_expr.h"
#include "core/planner/logical_operator.h"
#include "core/processor/expression/column_lookup.h"
#include "core/processor/plan_fields.h"

namespace tolv::processor {

void place_reads(std::span<planner::LogicalOperator> plan);

// A copy of `tree` with its reads placed among `input`; none when no read
// gets a position or a mark.
binder::BoundExprHandle placed_tree(const binder::BoundExpr& tree, const PlanFields& input);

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

}  // namespace tolv::processor
