// Applying WHERE conjuncts early inside a MATCH segment, before its
// expansions multiply the rows.
//
// A conjunct over variables bound before the expansions has the same value
// on the rows before them as on the rows after them (expansions only drop
// or repeat rows), so it may run early instead of in the Filter that closes
// the segment, provided that evaluating it once per earlier row instead of
// once per later row changes nothing: it calls no function whose result or
// effect differs between calls (rand, gen_random_uuid, nextval, currval,
// error) and holds no EXISTS subquery.
//
// All functions are pure over their arguments; no errors.
#pragma once

#include "core/planner/logical_operator.h"
#include "core/planner/query_state.h"

namespace tolv::planner {

// True when `conjunct` may run before the Filter that holds it (see
// above).
bool can_run_early(const binder::BoundExpr& conjunct);

// True when `conjunct` may also become part of a node scan's predicate: it
// may run early and is built only of constants, parameters,
// variables, property accesses, function calls, unary and binary operators
// and lists (the node scan finds the columns it reads in those only).
bool can_evaluate_in_scan(const binder::BoundExpr& conjunct);

// For an open segment with expansion steps and a pending WHERE, moves out
// of the pending WHERE the conjuncts that name variables bound before the
// expansions:
// - those naming only the alias of one of the segment's scanned parts, or
//   of a destination scan joined after a variable-length step, are And-ed
//   into that scan's predicate (in conjunct order, after an existing one);
// - those naming only variables the rows carried when the segment opened
//   become a Filter on those rows, before the new parts join them.
// The pending WHERE keeps the other conjuncts, in order, and is dropped
// when none is left. Does nothing otherwise (a segment without expansions
// keeps its WHERE whole; its parts' scans get copies when joined).
void push_down_before_expansions(QueryPlanState& state);

}  // namespace tolv::planner
