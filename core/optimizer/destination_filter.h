// destination_filter: the conditions of a Filter right after an Extend
// that read only the step's destination move into the Extend as its
// `dst_predicate`, so the step tests each destination row once, on the
// destination table's columns, instead of building a row per edge and
// filtering it afterwards.
//
// A conjunct (of the Filter's AND chain) moves when it may run in a node
// scan (`can_evaluate_in_scan`) and every variable it names is the
// destination, read only through property accesses other than "_id".
// Moved conjuncts are And-ed in order; the Filter keeps the others and is
// dropped when none is left. Applies in the top-level list and in the
// child lists of Projection and Flatten.
//
// Thread safety: pure.
#pragma once

#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

planner::LogicalPlan destination_filter(planner::LogicalPlan plan);

}  // namespace tolv::optimizer
