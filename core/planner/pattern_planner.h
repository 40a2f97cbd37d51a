// Planning of MATCH and OPTIONAL MATCH patterns onto the query state.
//
// plan_match: node scans and expansion steps (single-hop Extends and
// variable-length RecursiveExtends over the rows), or, for a cycle around
// one centre node, one Intersect of the centre's expansions plus closing
// Extend/Filter pairs. A path whose first node is unbound and whose last
// node is bound is walked from its bound end. An expansion whose
// destination is already bound expands into a fresh variable and keeps
// only rows whose "_id" equals the bound one's. A variable-length
// expansion reaches a fresh target that is then tied to its destination:
// filtered against a bound one, hash-joined with the scan of a labelled
// one.
//
// plan_optional_match: the rows so far become the left side of one
// OptionalExtend (a single labelled hop to an anonymous node from a bound
// one) or OptionalMatch. The OptionalMatch's right side is the pattern
// planned from a scan of its first bound node (the join key, "{v}._id");
// its other bound nodes are fresh variables tied to them in the join
// condition, with the WHERE conjuncts that name left variables; the
// conjuncts over the pattern's own variables filter the right side. An
// OPTIONAL MATCH without earlier rows starts from the plan's one row.
//
// Errors (PlanError): "Node '{}' has no label and is not bound by an earlier
// clause" for a node that no scan or expansion would produce; "OPTIONAL
// MATCH cannot start from node '{}': its node table is not known here; give
// it a label" when the key node is bound but its table is unknown; and
// "Relationship '{}' has no label" for a relationship without rel table
// (anonymous elements show as "_anon_" / "_anon_edge_").
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "core/binder/bound_clause.h"
#include "core/common/errors.h"
#include "core/planner/query_state.h"

namespace tolv::planner {

std::expected<void, PlanError> plan_match(const std::vector<binder::BoundPatternElement>& elements,
                                          const std::optional<binder::BoundFtsQuery>& fts, QueryPlanState& state);

std::expected<void, PlanError> plan_optional_match(const binder::BoundMatch& match, QueryPlanState& state);

// The cycle plan of a MATCH; false (state unchanged) when the pattern is not
// a cycle around one centre of fully labelled, left-to-right single hops.
bool try_cycle_plan(const std::vector<binder::BoundPatternElement>& elements, QueryPlanState& state);

}  // namespace tolv::planner
