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

#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

using planner::AggregateCall;
using planner::Expression;
using planner::LogicalOperator;
using planner::LogicalPlan;

// The upper-cased names of every aggregate function the registry holds
// (COUNT, COUNT_IF, SUM, AVG, MIN, MAX, COLLECT, STDDEV, VARIANCE,
// STRING_AGG, GROUP_CONCAT, PERCENTILE_DISC, PERCENTILE_CONT).
const std::vector<std::string_view>& aggregate_function_names();
// Whether a function name, compared upper-cased, is an aggregate.
bool is_aggregate_name(std::string_view name);

// The column name of an aggregate's result; `name` is upper-cased.
// "COUNT(*)" for COUNT over a Star, "{}({})" for a Variable or a property of
// another object, "{}({}.{})" for a property of a Variable, "{}(*)" for a
// Star, else the name alone.
std::string aggregate_output_name(std::string_view name, const std::vector<Expression>& args);

// The column name of a group key in the Aggregate's output: a Variable's
// name, "v.k" for a property of a Variable, the key of a property of
// another object, else the expression's debug text. The Projection after
// the Aggregate reads keys of the last two forms by this name.
std::string group_key_name(const Expression& key);

bool contains_aggregate(const Expression& e);
// `e` with each aggregate call replaced by a Variable of its output name;
// the calls are appended to `calls` (upper-cased names, in traversal order).
Expression extract_aggregates(const Expression& e, std::vector<AggregateCall>& calls);

LogicalPlan aggregate_detection(LogicalPlan plan);

// ScanRel followed by an Aggregate without group keys whose only call is
// COUNT(*): both become one CountRelTable whose column is named "COUNT(*)".
LogicalPlan count_rel_table(LogicalPlan plan);

// For an Aggregate (at any depth) with calls and at least two group keys:
// drops a key v.k when v's identity key (v._id or v.id) is also a group key
// and no later top-level operator (`after`) reads v.k or v. Nested
// aggregates and DISTINCT aggregates (no calls) keep their keys.
void agg_key_dependency(LogicalOperator& op, std::span<const LogicalOperator> after);

}  // namespace tolv::optimizer
