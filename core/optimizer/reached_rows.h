// reached_rows: a variable-length expansion whose destination is joined
// with a scan of the destination's table (the plan of a labelled
// destination, `(a)-[:K*1..3]->(b:T)`) reads the reached rows of T itself.
//
// A HashJoin of the top-level list (or of a Projection's or Flatten's
// child list) whose one key is `x._id = y._id`, where one side ends in a
// RecursiveExtend with target x and the other is a ScanNode of y without
// full-text query (optionally inside a Projection without expressions),
// becomes the expansion side with `reached_rows` {y, T} on the expansion,
// followed by a Filter of the scan's predicate when it had one. A conjunct
// `y.k = literal` (or `= $parameter`, whose value the run reads) of that
// predicate is recorded as the pinned key (the search stops at that node
// when k is T's primary key). The rows are the
// join's: the reached nodes of T, each with its columns as "y.{column}".
//
// Thread safety: pure.
#pragma once

#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

planner::LogicalPlan read_reached_rows(planner::LogicalPlan plan);

}  // namespace tolv::optimizer
