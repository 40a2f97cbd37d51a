// The operators of a RETURN (or WITH) projection, appended to a plan: the
// projection, DISTINCT as an Aggregate without aggregate calls, ORDER BY
// before the projection when the projection no longer provides a sort key
// (else after it), and SKIP/LIMIT as one Limit. Aggregate calls stay inside
// the projection (the optimizer splits them out).
//
// DISTINCT groups on the projected columns themselves: each key is a
// Variable naming one output column (its name when non-empty, unique among
// the items and not a number; else its position, "0", "1", ...), so
// computed items de-duplicate by their value, not by column 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/planner/logical_operator.h"

namespace tolv::planner {

using OrderByItems = std::vector<std::pair<BoundExpression, bool>>;

struct ProjectionSpec {
  std::optional<LogicalProjection> projection;
  std::optional<OrderByItems> order_by;
  bool distinct = false;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> skip;
};

void plan_projection(LogicalPlan& plan, ProjectionSpec spec);

// Whether the projection's items still provide what the ORDER BY key needs.
// With `renames_variables` (a WITH projection) an aliased whole variable
// provides the properties of its alias, not of the variable it renames.
bool sort_key_covered(const binder::BoundExpr& key, const std::vector<ProjectionItem>& items,
                      bool renames_variables = false);

// The keys of a sort that runs after the projection: a key the projection
// computes under another name (RETURN n.age AS a ORDER BY n.age) reads that
// output column (a column reference `a`); other keys are returned unchanged.
std::vector<SortKey> sort_keys_after_projection(std::vector<SortKey> keys, const std::vector<ProjectionItem>& items);

// The name under which a projection outputs an item: the alias when present
// (even empty); the item's `column_name` when it has one (a computed item);
// a Variable's name; "{var}.{key}" for a property of a
// Variable, the key alone for another property; else empty.
std::string projection_column_name(const ProjectionItem& item);

}  // namespace tolv::planner
