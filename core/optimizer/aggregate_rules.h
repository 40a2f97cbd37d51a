// The rules that shape aggregation: aggregate_detection (a Projection that
// calls aggregate functions becomes an Aggregate and a Projection reading
// the results by name), count_rel_table (a whole-table COUNT(*) over a rel
// scan becomes CountRelTable) and agg_key_dependency (prunes group keys
// made redundant by a variable's identity key).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/binder/aggregate_names.h"
#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

using binder::BoundExpr;
using binder::BoundExprHandle;
using planner::AggregateCall;
using planner::LogicalOperator;
using planner::LogicalPlan;

using binder::aggregate_function_names;
using binder::contains_aggregate;
using binder::is_aggregate_name;

// The column name of an aggregate's result; `name` is upper-cased.
// "COUNT(*)" for COUNT over a Star, "{}({})" for a variable reference,
// "{}({}.{})" for a property of one, "{}(*)" for a Star; any other argument
// list gives the name and the arguments' debug texts in parentheses, so
// that two different calls never share a column.
std::string aggregate_output_name(std::string_view name, std::span<const BoundExpr> args);
std::string aggregate_output_name(const AggregateCall& call);

// The column name of a group key in the Aggregate's output: a referenced
// variable's name, "v.k" for a property of one, else the key's debug text
// (the parser tree's bytes). The Projection after the Aggregate reads a
// computed key by this name.
std::string group_key_name(const BoundExpr& key);

// `bound` with each aggregate call in it replaced by a reference to the
// call's output column; the calls are appended to `calls` (upper-cased
// names, in traversal order; an equal call is listed once).
BoundExprHandle extract_aggregates(const BoundExprHandle& bound, std::vector<AggregateCall>& calls);

LogicalPlan aggregate_detection(LogicalPlan plan);

// ScanRel followed by an Aggregate without group keys whose only call is
// COUNT(*): both become one CountRelTable whose column is named "COUNT(*)".
LogicalPlan count_rel_table(LogicalPlan plan);
// The same for a ScanNode without a predicate or full-text query: one
// CountNodeTable, answered from the snapshot's live row count.
LogicalPlan count_node_table(LogicalPlan plan);

// A count grouped by what a step starts from: an Extend whose destination
// and relationship nothing after reads, followed by an Aggregate whose
// only call is COUNT(*) and whose group keys (at least one) are variables
// or properties of variables other than the step's own, then the
// Projection reading the count. The Extend gives each input row's number
// of matches instead of a row per match (`degree_column`
// "_degree#{bound}"), the call becomes SUM over that column and the
// Projection reads the sum where it read the count; every group holds at
// least one row, so the sums are the counts. Left as it is when the count
// is read other than as a whole Projection item, or when an operator after
// the Projection might read it. When the step's input is the scan of its
// source that opens the list, the Aggregate's `unique_rows` names the
// source keys among the group keys (the node itself as "_id"). Applies in
// the top-level list and in the child lists of Projection and Flatten.
LogicalPlan out_degree(LogicalPlan plan);

// A scan of anonymous nodes and a step to anonymous nodes that together
// walk every edge of the rel table (the scan is of the table its edges
// start from in the step's direction, the destination the table they end
// in; an undirected step over a table joining one node table to itself)
// become one ScanRel of the edges, when no condition applies to the nodes
// and the rows reach, through Filters and Projections only, an Aggregate
// whose result does not depend on the rows' order (no COLLECT, STRING_AGG
// or GROUP_CONCAT); with group keys (or none and no call: DISTINCT) only
// Projections, Filters and OrderBy may follow it, as the groups come in
// the order of their first rows. Only at the head of the top-level list or
// of a child list of Projection or Flatten.
LogicalPlan rel_scan(LogicalPlan plan);

// For an Aggregate (at any depth) with calls and at least two group keys:
// drops a key v.k when v's identity key (v._id or v.id) is also a group key
// and no later top-level operator (`after`) reads v.k or v. Nested
// aggregates and DISTINCT aggregates (no calls) keep their keys.
void agg_key_dependency(LogicalOperator& op, std::span<const LogicalOperator> after);

}  // namespace tolv::optimizer
