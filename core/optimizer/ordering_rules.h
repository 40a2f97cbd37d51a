// Plan rules over operator sequences: top_k_optimization (OrderBy then
// Limit becomes TopK, also across a Projection between them: after it when
// the projection carries the keys, before it otherwise), sort_elision (key-less and doubled OrderBy dropped),
// art_range_scan_detection (a range filter on an ART-indexed primary key
// over its node scan starts an ArtIndexRangeScan) and unwind_dedup.
#pragma once

#include <optional>
#include <string>

#include "core/common/value.h"
#include "core/optimizer/optimizer.h"

namespace tolv::optimizer {

using planner::Expression;

LogicalPlan top_k_optimization(LogicalPlan plan);
LogicalPlan sort_elision(LogicalPlan plan);
LogicalPlan unwind_dedup(LogicalPlan plan);

// ScanNode (no predicate) followed by a Filter whose expression is a range
// on "{alias}.{pk}" of a table in `art_tables`: the scan becomes an
// ArtIndexRangeScan over the range; the Filter stays (it still evaluates
// the whole condition).
LogicalPlan art_range_scan_detection(LogicalPlan plan, const ArtIndexedTables& art_tables);

struct KeyRange {
  std::optional<Value> lower;
  std::optional<Value> upper;
  bool lower_inclusive = true;
  bool upper_inclusive = true;
  std::string column;  // "{variable}.{key}"
};

// The key range a comparison (or an AND of two comparisons on one column)
// selects; none for any other shape or a Null literal.
std::optional<KeyRange> extract_range(const binder::BoundExpr& e);

}  // namespace tolv::optimizer
