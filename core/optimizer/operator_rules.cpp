/*
 * Rewrites operator trees in place and estimates their row counts. The rewrites share one walk
 * that handles inputs before the operator that reads them, and the estimator recurses in the same
 * order, storing each count where the parent's formula then reads it. Order between passes
 * matters: correlated_subquery_unnesting numbers only joins whose probe side is directly an
 * Accumulate, the shape acc_hash_join creates. factorization_rewriting puts a Flatten over both
 * join sides, which hides that shape, and also hides the table functions that
 * foreign_join_push_down looks for.
 */
#include "core/optimizer/operator_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace tolv::optimizer {

using namespace planner;  // NOLINT: the plan records

namespace {

// Visits the inputs first and `op` last. A visitor that wraps the inputs of `op` therefore never
// meets its own new wrappers, and the walk ends.
template <typename F>
void post_order(LogicalOperator& op, const F& visit) {
  for (LogicalOperator* child : op.children_mut()) post_order(*child, visit);
  visit(op);
}

// Replaces the operator in its slot by a Flatten that owns it. The operator is moved out first,
// because the slot is then overwritten; a pointer to the slot sees the Flatten afterwards.
void wrap_in_flatten(LogicalOperator& input) {
  LogicalOperator inner = std::move(input);
  OperatorList children;
  children.push_back(std::move(inner));
  input = LogicalFlatten{0, std::move(children), 0};
}

void wrap_box(OperatorBox& side) { wrap_in_flatten(*side); }

// Wraps the direct inputs of the operator kinds listed here; other kinds are left alone.
void flatten_inputs(LogicalOperator& op) {
  std::visit(
      [](auto& r) {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, LogicalFilter> || std::is_same_v<R, LogicalLimit> ||
                      std::is_same_v<R, LogicalSkip> || std::is_same_v<R, LogicalProjection> ||
                      std::is_same_v<R, LogicalOrderBy> || std::is_same_v<R, LogicalTopK> ||
                      std::is_same_v<R, LogicalMultiplicityReducer> || std::is_same_v<R, LogicalAggregate>) {
          // An operator with an empty child list has nothing to wrap, and front() on it would be
          // undefined.
          if (!r.children.empty()) wrap_in_flatten(r.children.front());
        } else if constexpr (std::is_same_v<R, LogicalHashJoin>) {
          wrap_box(r.probe_side);
          wrap_box(r.build_side);
        } else if constexpr (std::is_same_v<R, LogicalCrossProduct> || std::is_same_v<R, LogicalUnion> ||
                             std::is_same_v<R, LogicalSemiJoin> || std::is_same_v<R, LogicalAntiJoin>) {
          wrap_box(r.left);
          wrap_box(r.right);
        } else if constexpr (std::is_same_v<R, LogicalAccumulate>) {
          for (LogicalOperator& c : r.children) wrap_in_flatten(c);
        }
      },
      op.kind);
}

// Stops at 2^64 - 1 instead of wrapping, so a Union of two huge inputs does not look small.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// floor(count * factor) as an unsigned count (NaN and negatives 0, too large
// values the maximum), then at least 1.
std::uint64_t fraction_of(std::uint64_t count, double factor) {
  const double v = static_cast<double>(count) * factor;
  std::uint64_t r = 0;
  // NaN is tested first because it fails both range comparisons and would otherwise reach the
  // cast.
  if (std::isnan(v) || v <= 0.0) {
    r = 0;
  } else if (v >= 18446744073709551616.0) {
    // The bound is 2^64, the smallest double the cast could no longer represent; casting it would
    // be undefined.
    r = std::numeric_limits<std::uint64_t>::max();
  } else {
    r = static_cast<std::uint64_t>(v);
  }
  // With a factor of 0.01, 250 rows give 2, while 30 rows give 0.3, cut to 0 and raised to 1.
  return std::max<std::uint64_t>(r, 1);
}

std::uint64_t first_child_or(const OperatorList& children, std::uint64_t fallback) {
  return children.empty() ? fallback : children.front().cardinality();
}

// A row count of zero is treated like an unknown one, so a table reported as empty still gets the
// fallback.
std::uint64_t scan_estimate(std::uint64_t table_id, std::uint64_t fallback, const TableStatistics* statistics) {
  if (statistics == nullptr) return fallback;
  auto rows = statistics->row_count(table_id);
  return rows && *rows != 0 ? *rows : fallback;
}

// Reads the counts already stored on the inputs, so these must be estimated first. Kinds without a
// branch of their own count as one row.
std::uint64_t estimate_one(const LogicalOperator& op, const TableStatistics* statistics) {
  return std::visit(
      [&](const auto& r) -> std::uint64_t {
        using R = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<R, LogicalScanNode>) {
          // This name yields 0 before the statistics are asked.
          if (r.table_name == "empty") return 0;
          return scan_estimate(r.table_id, 1000, statistics);
        } else if constexpr (std::is_same_v<R, LogicalScanRel>) {
          return scan_estimate(r.table_id, 5000, statistics);
        } else if constexpr (std::is_same_v<R, LogicalVectorSimilarityScan>) {
          return r.top_k;
        } else if constexpr (std::is_same_v<R, LogicalArtIndexRangeScan>) {
          // The scan keeps the count it already carries.
          return r.cardinality;
        } else if constexpr (std::is_same_v<R, LogicalFilter>) {
          return r.children.empty() ? 1 : fraction_of(r.children.front().cardinality(), 0.01);
        } else if constexpr (std::is_same_v<R, LogicalProjection> || std::is_same_v<R, LogicalOrderBy> ||
                             std::is_same_v<R, LogicalAccumulate> || std::is_same_v<R, LogicalMultiplicityReducer> ||
                             std::is_same_v<R, LogicalFlatten> || std::is_same_v<R, LogicalOptionalExtend> ||
                             std::is_same_v<R, LogicalPartitioner> || std::is_same_v<R, LogicalSkip>) {
          return first_child_or(r.children, 1);
        } else if constexpr (std::is_same_v<R, LogicalHashJoin>) {
          const std::uint64_t b = r.build_side->cardinality();
          const std::uint64_t p = r.probe_side->cardinality();
          const std::uint64_t sum = b + p;  // modulo 2^64 by definition
          // Sides of 1000 and 5000 rows give 5000000 / 6000 = 833. Two sides of 0 would divide by
          // zero, hence the divisor 1; the quotient 0 then becomes 1.
          const std::uint64_t q = (b * p) / (sum == 0 ? 1 : sum);
          return q == 0 ? 1 : q;
        } else if constexpr (std::is_same_v<R, LogicalCrossProduct>) {
          const std::uint64_t v = r.left->cardinality() * r.right->cardinality();
          return v == 0 ? 1 : v;
        } else if constexpr (std::is_same_v<R, LogicalLimit> || std::is_same_v<R, LogicalTopK>) {
          return r.children.empty() ? r.limit : std::min(r.limit, r.children.front().cardinality());
        } else if constexpr (std::is_same_v<R, LogicalAggregate>) {
          // Without grouping keys there is a single result row; with keys, the input count serves
          // as the estimate.
          return r.group_by.empty() ? 1 : first_child_or(r.children, 1);
        } else if constexpr (std::is_same_v<R, LogicalUnion>) {
          return saturating_add(r.left->cardinality(), r.right->cardinality());
        } else if constexpr (std::is_same_v<R, LogicalSemiJoin>) {
          return std::min(r.left->cardinality(), r.right->cardinality());
        } else if constexpr (std::is_same_v<R, LogicalAntiJoin>) {
          return fraction_of(r.left->cardinality(), 0.1);
        } else if constexpr (std::is_same_v<R, LogicalOptionalMatch>) {
          return r.left->cardinality();
        } else if constexpr (std::is_same_v<R, LogicalUnwind> || std::is_same_v<R, LogicalIntersect>) {
          return 10;
        } else if constexpr (std::is_same_v<R, LogicalCopyFrom>) {
          return 10000;
        } else if constexpr (std::is_same_v<R, LogicalInsert>) {
          return r.values.size();
        } else if constexpr (std::is_same_v<R, LogicalBatchInsert>) {
          return r.rows.size();
        } else if constexpr (std::is_same_v<R, LogicalRecursiveExtend>) {
          return saturating_mul(100, r.upper_bound);
        } else if constexpr (std::is_same_v<R, LogicalEmptyResult>) {
          return 0;
        } else if constexpr (std::is_same_v<R, LogicalTableFunctionCall> || std::is_same_v<R, LogicalDelete> ||
                             std::is_same_v<R, LogicalSet>) {
          return 1000;
        } else {
          return 1;
        }
      },
      op.kind);
}

// Descends through the whole subtree, nested joins included, and overwrites an index set earlier.
void find_expression_scans(LogicalOperator& op, std::uint64_t index) {
  if (auto* scan = op.as<LogicalExpressionsScan>()) scan->outer_accumulate_idx = index;
  for (LogicalOperator* child : op.children_mut()) find_expression_scans(*child, index);
}

bool is_accumulate_join(const LogicalOperator& op) {
  const auto* join = op.as<LogicalHashJoin>();
  return join != nullptr && join->probe_side->is<LogicalAccumulate>();
}

}  // namespace

// Looks at `op` itself and at every depth below it.
bool contains_filter(const LogicalOperator& op) {
  if (op.is<LogicalFilter>()) return true;
  const auto children = op.children();
  return std::any_of(children.begin(), children.end(), [](const LogicalOperator* c) { return contains_filter(*c); });
}

// Compares a lower-cased copy, so Postgres_Scan matches "postgres_". The underscore is part of the
// prefix: sqlite3_scan does not match.
bool is_foreign_table_function(const LogicalOperator& op) {
  const auto* call = op.as<LogicalTableFunctionCall>();
  if (call == nullptr) return false;
  std::string lower = call->function_name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  constexpr std::array<std::string_view, 4> kPrefixes = {"duckdb_", "postgres_", "sqlite_", "neo4j_"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&lower](std::string_view p) { return lower.starts_with(p); });
}

// Run it once per tree: a second run would put another Flatten over each input.
void factorization_rewriting(LogicalOperator& op) { post_order(op, flatten_inputs); }

// Only a side that is itself the table function counts, not one deeper down. The flag is set but
// never cleared here.
void foreign_join_push_down(LogicalOperator& op) {
  post_order(op, [](LogicalOperator& o) {
    if (auto* join = o.as<LogicalHashJoin>()) {
      if (is_foreign_table_function(*join->probe_side) || is_foreign_table_function(*join->build_side)) {
        join->push_down_eligible = true;
      }
    }
  });
}

void acc_hash_join(LogicalOperator& op) {
  post_order(op, [](LogicalOperator& o) {
    auto* join = o.as<LogicalHashJoin>();
    if (join == nullptr || !contains_filter(*join->probe_side)) return;
    // Read before the probe side is moved from, so that the Accumulate takes over its count.
    const std::uint64_t card = join->probe_side->cardinality();
    OperatorList children;
    children.push_back(std::move(*join->probe_side));
    *join->probe_side = LogicalAccumulate{AccumulateType::Regular, {}, nullptr, std::move(children), card};
  });
}

void correlated_subquery_unnesting(LogicalOperator& op) {
  // Post-order numbering; applying the numbers in increasing order lets an
  // outer join's number win for scans both build sides reach.
  std::vector<LogicalOperator*> joins;
  // The collected pointers stay valid because nothing below restructures the tree.
  post_order(op, [&joins](LogicalOperator& o) {
    if (is_accumulate_join(o)) joins.push_back(&o);
  });
  for (std::size_t k = 0; k < joins.size(); ++k) {
    // Only build sides are searched, and `k` counts accumulate joins, not all joins. If join 0
    // lies in the build side of join 1, scans in the build side of join 0 first get 0 and end with
    // 1.
    find_expression_scans(*joins[k]->as<LogicalHashJoin>()->build_side, k);
  }
}

// Children come first, since estimate_one reads their stored counts. A Filter over a scan
// estimated at 1000 rows thus gets 10. The result is read back from the operator after the store.
std::uint64_t estimate_cardinality(LogicalOperator& op, const TableStatistics* statistics) {
  for (LogicalOperator* child : op.children_mut()) estimate_cardinality(*child, statistics);
  const std::uint64_t estimate = estimate_one(op, statistics);
  op.set_cardinality(estimate);
  return op.cardinality();
}

}  // namespace tolv::optimizer
