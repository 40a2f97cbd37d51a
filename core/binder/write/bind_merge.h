// MERGE binding, for the MERGE statement (empty scope) and the MERGE clause
// of a query (the scope so far, only read).
//
// A labelled node and every edge follow the rules of CREATE binding
// (bind_create.h). An unlabelled node must name a node variable in scope,
// whose table it takes. ON CREATE and ON MATCH items resolve their key in
// the table of their variable: the MERGE pattern's node or edge of that name,
// else the scope entry; only a variable with no known table falls back to
// the first table (ascending id) that has a column of that name. The
// pattern's property values, then the ON CREATE and ON MATCH values, are
// bound over the scope and the pattern's variables.
//
// Errors, besides those of bind_create.h: "MERGE node requires a label or a
// variable", "MERGE references unknown variable '{}' (no label to resolve
// table)", "MERGE requires at least one node pattern", "Expected property
// assignment in SET, got: {}", "Unsupported SET target: {}", "Property '{}'
// not found on table '{}'" (a variable with a table), "Property '{}' not
// found in any table" (a variable without one).
#pragma once

#include <expected>
#include <vector>

#include "core/binder/binder_context.h"
#include "core/binder/bound_clause.h"
#include "core/binder/scope.h"
#include "core/common/errors.h"
#include "core/parser/ast/clause.h"

namespace tolv::binder {

struct BoundMergeResult {
  BoundMerge merge;
  // The variables the MERGE introduces: per element its node variable
  // (unless the caller's scope has it as a node), then its edge variable.
  std::vector<ScopeEntry> new_variables;
};

std::expected<BoundMergeResult, BindError> bind_merge(BindState& state, ast::MergeStatement merge,
                                                      const Scope& scope);

}  // namespace tolv::binder
