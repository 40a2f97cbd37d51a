// The operator rules that rewrite nested inputs in place, each visiting the
// operators below `op` itself in post-order (children first, a HashJoin's
// probe side before its build side): factorization_rewriting,
// foreign_join_push_down, acc_hash_join, correlated_subquery_unnesting; and
// cardinality estimation, which recomputes every cardinality bottom-up.
#pragma once

#include <cstdint>

#include "core/optimizer/table_statistics.h"
#include "core/planner/logical_operator.h"

namespace tolv::optimizer {

using planner::LogicalOperator;

// Wraps the inputs of filters, projections, orderings, limits, aggregates,
// joins and set operations in Flatten operators (group_pos 0).
void factorization_rewriting(LogicalOperator& op);
// Marks a HashJoin whose build or probe side is a foreign-database table
// function call ("duckdb_", "postgres_", "sqlite_", "neo4j_" prefixes).
void foreign_join_push_down(LogicalOperator& op);
// Wraps a HashJoin's probe side that contains a Filter in an Accumulate.
void acc_hash_join(LogicalOperator& op);
// Numbers the HashJoins whose probe side is an Accumulate (post-order, from
// 0 per top-level operator) and points the ExpressionsScans of each build
// side at its number.
void correlated_subquery_unnesting(LogicalOperator& op);

// Recomputes the cardinality of `op` and of everything below it; returns
// the estimate of `op`. `statistics` may be null (defaults are used).
std::uint64_t estimate_cardinality(LogicalOperator& op, const TableStatistics* statistics);

bool contains_filter(const LogicalOperator& op);
bool is_foreign_table_function(const LogicalOperator& op);

}  // namespace tolv::optimizer
