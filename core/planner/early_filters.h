// Applying WHERE conjuncts early inside a MATCH segment, before its
// expansions multiply the rows.
//
// A segment's WHERE is always evaluated whole by the Filter that closes the
// segment; the early copies only drop rows that Filter would drop anyway, so
// a conjunct may be copied only when evaluating it once more, on more rows
// than the closing Filter sees, changes nothing: it calls no function whose
// result or effect differs between calls (rand, gen_random_uuid, nextval,
// currval, error) and holds no EXISTS subquery.
//
// All functions are pure over their arguments; no errors.
#pragma once

#include "core/planner/logical_operator.h"
#include "core/planner/query_state.h"

namespace tolv::planner {

// True when a copy of `conjunct` may run before the Filter that holds it
// (see above).
bool can_evaluate_again(const Expression& conjunct);

// True when `conjunct` may also become part of a node scan's predicate: it
// may be evaluated again and is built only of constants, parameters,
// variables, property accesses, function calls, unary and binary operators
// and lists (the node scan finds the columns it reads in those only).
bool can_evaluate_in_scan(const Expression& conjunct);

// For an open segment with expansion steps and a pending WHERE, copies the
// conjuncts that name variables bound before the expansions:
// - those naming only the alias of the segment's one scanned part, or of a
//   destination scan joined after a variable-length step, go into that
//   scan's predicate (And-ed onto an existing one);
// - those naming only variables the rows carried when the segment opened
//   become a Filter on those rows, before the new parts join them.
// (Several parts are already covered when they are joined.) The pending
// WHERE is kept unchanged. Does nothing otherwise.
void push_down_before_expansions(QueryPlanState& state);

}  // namespace tolv::planner
