// The operators of the writing clauses and statements: CREATE (in a query
// and as a statement of its own), SET, DELETE and MERGE.
//
// Every write operator names its target variable: CreateNode its
// out_var_name, CreateRel its endpoints, Set and Delete their `variable`,
// so the operators act on "{variable}._id" rather than on whichever
// identity column comes first.
#pragma once

#include <vector>

#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/planner/logical_operator.h"

namespace tolv::planner {

// CREATE inside a query: a CreateNode per node whose variable the clause
// introduces, in element order, then a CreateRel per relationship
// (endpoints in the relationship's direction, with their tables where the
// pattern knows them). Relationships come after all
// nodes so that both endpoints exist when an edge is written.
void plan_create_clause(const std::vector<binder::BoundPatternElement>& elements,
                        const std::vector<binder::ScopeEntry>& introduced, LogicalPlan& out);

// CREATE as a statement (also FOREACH bodies): a CreateNode per node (the
// first occurrence of a variable only, handing on the node's id alone),
// then a CreateRel per relationship (with its endpoints' tables), each in
// pattern order.
LogicalPlan plan_create_patterns(const std::vector<binder::BoundWritePattern>& patterns);

// SET: one Set per (variable, table, is_node) group, groups in the order of
// their first item, items in clause order.
void plan_set_clause(const std::vector<binder::BoundSetItem>& items, bool emit_count, LogicalPlan& out);

// DELETE: one Delete per target, in order.
void plan_delete_clause(const binder::BoundDelete& del, LogicalPlan& out);

// MERGE: a MergeRel for the first relationship that names a rel table, after
// a Merge of each endpoint the pattern gives with properties (`standalone`:
// a MERGE statement of its own, whose every labelled endpoint is new to the
// statement and is merged); else a Merge of the node. ON MATCH / ON CREATE
// items become one Set each, those of a merged endpoint in its Merge. The
// endpoints' tables go with the MergeRel when the pattern names them.
LogicalPlan plan_merge(const binder::BoundMerge& merge, bool standalone = false);

}  // namespace tolv::planner
