// Which side of a join a key operand reads: the names it needs a side's
// columns to hold, as the join decides it at run time and the placing of
// join keys before a plan runs (read_positions_joins.h) decides it
// from the sides' fields; and OPTIONAL MATCH's key and kept columns by
// the names of its sides.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/binder/bound_expr.h"

namespace tolv::processor {

// Whether every name `expression` reads is a column of `fields` (a
// variable by its name or, a whole node or relationship, by its "v.*"
// columns; a property `v.k` as "v.k" or "v", a property of anything else by
// the names that reads; the operands of calls, operators and lists each).
bool names_columns_of(const binder::BoundExpr& expression, const std::vector<std::string>& fields);

// OPTIONAL MATCH's sides, by the names of their columns (optional_match.h).
// The key the names give (left position, right position): the first left
// "{v}._id" the right side also has, else the first left name it has; none
// when no name is on both sides.
std::optional<std::pair<std::uint32_t, std::uint32_t>> optional_match_key(const std::vector<std::string>& left,
                                                                         const std::vector<std::string>& right);
// The right columns the output keeps: those named like no left column.
std::vector<std::uint32_t> optional_match_kept(const std::vector<std::string>& left,
                                               const std::vector<std::string>& right);

}  // namespace tolv::processor
