// Which side of a join a key operand reads: the names it needs a side's
// columns to hold, as the join decides it at run time and the placing of
// join keys before a plan runs (read_positions_joins.h) decides it
// from the sides' fields.
//
// Thread safety: pure function.
#pragma once

#include <string>
#include <vector>

#include "core/binder/bound_expr.h"

namespace tolv::processor {

// Whether every name `expression` reads is a column of `fields` (a
// variable by its name or, a whole node or relationship, by its "v.*"
// columns; a property `v.k` as "v.k" or "v", a property of anything else by
// the names that reads; the operands of calls, operators and lists each).
bool names_columns_of(const binder::BoundExpr& expression, const std::vector<std::string>& fields);

}  // namespace tolv::processor
