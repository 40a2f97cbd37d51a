// The state of planning one query (plan_query), shared by the clause pass
// and the pattern planner. Created empty per call, dropped at its end.
//
// A query is assembled segment by segment in statement order. A segment is
// opened by MATCH and collects its pattern parts, single-hop expansions and
// WHERE; it is assembled onto `rows` (the plan of everything before it) when
// a clause that consumes rows arrives (WITH, UNWIND, OPTIONAL MATCH, the
// writing clauses, FOREACH) or at the end. A later segment's new parts join
// the rows so far (HashJoin on WHERE equalities linking old and new
// variables, else CrossProduct), so every operator sees the variables of
// the clauses before it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/planner/logical_operator.h"
#include "core/planner/projection_planner.h"

namespace tolv::planner {

// A node table by name (what scans and expansions read) and storage id.
struct NodeTableRef {
  std::string name;
  std::uint64_t id = 0;
};

// One step of a segment applied to its rows after the parts are joined.
// Most steps are operators over the running rows (Extend, RecursiveExtend,
// Filter). A destination join (`join_key` set) attaches the columns of a
// node reached by a variable-length expansion: `op` is the destination's
// scan, the build side of a HashJoin on `join_key` whose probe side is
// everything before the step, so rows keep their order.
struct ExpansionStep {
  LogicalOperator op;
  binder::BoundExprHandle join_key;  // null: none
};

// Appends the steps to `rows` in order (see ExpansionStep).
void apply_expansions(LogicalPlan& rows, std::vector<ExpansionStep> steps);

struct QueryPlanState {
  // The assembled plan of the clauses before the open segment.
  LogicalPlan rows;
  // The open segment.
  LogicalPlan pattern_parts;
  std::vector<ExpansionStep> expansions;
  std::optional<BoundExpression> pending_where;
  bool segment_open = false;
  // Variables the rows carried when the segment opened.
  std::set<std::string> segment_start_variables;
  // Variables the plan built so far produces (nodes scanned or reached,
  // relationships expanded, UNWIND and WITH outputs).
  std::set<std::string> bound_variables;
  // RETURN.
  ProjectionSpec pending_return;
  bool has_return = false;
  // The node table of each node variable the rows carry (by name), where
  // known: an OPTIONAL MATCH scans a bound variable's table again.
  std::map<std::string, NodeTableRef> node_tables;
  // Numbers the fresh variables of expansions into bound variables.
  std::uint64_t fresh_counter = 0;

  void open_segment() {
    if (!segment_open) {
      segment_open = true;
      segment_start_variables = bound_variables;
    }
  }
};

// Assembles the open segment (if any) onto `state.rows` and closes it.
void assemble_segment(QueryPlanState& state);

}  // namespace tolv::planner
