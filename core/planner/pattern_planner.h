// Planning of MATCH and OPTIONAL MATCH patterns onto the query state.
//
// plan_match: node scans, single-hop Extends (in `expansions`) and
// variable-length RecursiveExtends (parts), or, for a cycle around one
// centre node, one Intersect of the centre's expansions plus closing
// Extend/Filter pairs. An expansion whose destination is already bound
// expands into a fresh variable and keeps only rows whose "_id" equals the
// bound one's.
//
// plan_optional_match: the rows so far become the left side of one
// OptionalExtend (a single labelled hop from a bound node) or OptionalMatch;
// the optional pattern's condition filters inside the optional join.
//
// Errors (PlanError): "Node '{}' has no label and is not bound by an earlier
// clause" for a node that no scan or expansion would produce, and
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
