// The pipeline, cardinality estimation and the join-input rewrites.
#include <memory>

#include "core/optimizer/operator_rules.h"
#include "core/optimizer/optimizer.h"
#include "tests/cpp/bound_tree_fixture.h"
#include "tests/cpp/optimizer/plan_builders.h"

namespace tolv::optimizer::testing {
namespace optimizer_test {

// The comparison is element by element, so adding, renaming or moving a rule fails here until the
// expected list changes with it. Position matters: cardinality_estimation comes last, so its
// estimates cover the operators that earlier rules put into the plan.
TEST(OptimizerTest, TwentyFourRulesInOrder) {
  Optimizer o(std::make_shared<TableStatistics>(), {});
  const std::vector<std::string_view> expected = {
      "remove_unnecessary", "filter_push_down", "predicate_push_down", "projection_push_down", "constant_folding",
      "aggregate_detection", "join_optimization", "top_k_optimization", "vector_similarity_detection",
      "art_range_scan_detection", "limit_push_down", "common_subexpression_elimination", "order_by_push_down",
      "unwind_dedup", "count_rel_table", "aggregate_fusion", "sort_elision", "expression_inline",
      "factorization_rewriting", "foreign_join_push_down", "acc_hash_join", "correlated_subquery_unnesting",
      "agg_key_dependency", "cardinality_estimation"};
  EXPECT_EQ(o.rule_names(), expected);
  // An empty plan goes through the pipeline and comes back empty, so a rule must not assume a
  // first operator.
  EXPECT_TRUE(o.optimize({}).empty());
}

// The explained operator is nested in a box rather than in the top-level list. The projection
// builder gives it a cardinality of 0, so the rendered 1 shows that optimizing the Explain also
// estimated the operator inside it.
TEST(OptimizerTest, ExplainOfReturnOneAfterOptimize) {
  Optimizer o(std::make_shared<TableStatistics>(), {});
  LogicalPlan plan;
  plan.push_back(LogicalExplain{OperatorBox(projection({item(lit(1))})), ExplainType::PhysicalPlan, 1});
  LogicalPlan optimized = o.optimize(std::move(plan));
  ASSERT_EQ(optimized.size(), 1u);
  EXPECT_EQ(render_explain(*optimized[0].as<LogicalExplain>()->inner, 0), "Projection(1 cols) [cardinality=1]\n");
}

TEST(CardinalityTest, Formulas) {
  // A null statistics pointer makes these estimates come from the operators and the built-in
  // defaults alone.
  const auto est = [](LogicalOperator op) { return estimate_cardinality(op, nullptr); };
  // The child has to be added while the record still has its concrete type; afterwards the record
  // is moved into the LogicalOperator variant.
  const auto with_child = [](auto record, LogicalOperator child) {
    record.children.push_back(std::move(child));
    return LogicalOperator(std::move(record));
  };
  LogicalScanNode s150;
  s150.table_name = "T";
  s150.cardinality = 150;
  auto stats = std::make_shared<TableStatistics>();
  // The key is the table id that the scan builder takes as its third argument. Id 9 is present
  // with a count of zero and id 11 is left out on purpose, for the fallback checks below.
  stats->set_entry(7, TableStatisticsEntry{150, {}});
  stats->set_entry(8, TableStatisticsEntry{1000, {}});
  stats->set_entry(9, TableStatisticsEntry{0, {}});
  stats->set_entry(10, TableStatisticsEntry{42, {}});

  // The scans carry cardinality 0, so the row counts must come from the statistics. Both results
  // fit one percent of the input, rounded down: 150 rows give 1, 1000 rows give 10.
  LogicalOperator f150 = with_child(LogicalFilter{bound(boolean(true)), {}, 0}, scan("a", 0, 7));
  EXPECT_EQ(estimate_cardinality(f150, stats.get()), 1u);
  LogicalOperator f1000 = with_child(LogicalFilter{bound(boolean(true)), {}, 0}, scan("a", 0, 8));
  EXPECT_EQ(estimate_cardinality(f1000, stats.get()), 10u);
  // A filter without a child has no input count to scale and is estimated at one row, not zero.
  EXPECT_EQ(est(filter(boolean(true))), 1u);
  // Limit and TopK report their row limit even though they have no child here.
  EXPECT_EQ(est(LogicalLimit{7, 0, {}, 0}), 7u);
  EXPECT_EQ(est(LogicalTopK{{}, 4, 0, {}, 0}), 4u);
  EXPECT_EQ(est(LogicalAggregate{{tolv::testing::bound_tree(var("x"))}, {}, {}, 0}), 1u);
  // With no group keys the aggregate yields a single row, however many rows the scan below it
  // gives.
  EXPECT_EQ(est(with_child(LogicalAggregate{{}, {}, {}, 0}, scan("a"))), 1u);

  LogicalOperator j = LogicalHashJoin{{}, OperatorBox(scan("a")), OperatorBox(scan("b")), 0, false};
  EXPECT_EQ(est(j), 500u);
  // Two empty inputs still give an estimate of 1, so this join does not drop to zero rows.
  LogicalOperator j0 = LogicalHashJoin{{}, OperatorBox(LogicalOperator(LogicalEmptyResult{})),
                                       OperatorBox(LogicalOperator(LogicalEmptyResult{})), 0, false};
  EXPECT_EQ(est(j0), 1u);
  // The first Limit passes UINT64_MAX through as its estimate. A plain sum with the other side's 1
  // would wrap to 0, so the union has to saturate at the maximum.
  LogicalOperator u = LogicalUnion{OperatorBox(LogicalOperator(LogicalLimit{UINT64_MAX, 0, {}, 0})),
                                   OperatorBox(LogicalOperator(LogicalLimit{1, 0, {}, 0})), true, 0};
  EXPECT_EQ(est(u), UINT64_MAX);
  LogicalRecursiveExtend rec;
  rec.upper_bound = 3;
  EXPECT_EQ(est(rec), 300u);
  EXPECT_EQ(est(LogicalScanRel{"K", 1, Direction::LeftToRight, 0}), 5000u);

  // An entry with a positive count is used as it is, here 42. A recorded count of zero (id 9) and
  // a table with no entry (id 11) both fall back to 1000 rows.
  LogicalOperator analysed = scan("a", 0, 10);
  EXPECT_EQ(estimate_cardinality(analysed, stats.get()), 42u);
  LogicalOperator empty_count = scan("a", 0, 9);
  EXPECT_EQ(estimate_cardinality(empty_count, stats.get()), 1000u);
  LogicalOperator never = scan("a", 0, 11);
  EXPECT_EQ(estimate_cardinality(never, stats.get()), 1000u);
  // The table name wins over the statistics: id 10 has 42 rows recorded, yet a table called
  // "empty" is estimated at 0.
  LogicalScanNode named_empty;
  named_empty.table_name = "empty";
  named_empty.table_id = 10;
  EXPECT_EQ(estimate_cardinality(*std::make_unique<LogicalOperator>(named_empty), stats.get()), 0u);
  LogicalOperator count = LogicalCountRelTable{"K", 1, "COUNT(*)"};
  EXPECT_EQ(est(count), 1u);
}

// ANALYZE between two statements changes the second plan's estimates: the
// optimizers share the statistics.
TEST(CardinalityTest, OptimizersShareStatistics) {
  // Both optimizers hold the same TableStatistics object, so the set_entry below reaches the
  // second one without rebuilding it. The same plan is given to each: the first finds no entry for
  // table 3 and uses 1000, the second reads 42.
  auto stats = std::make_shared<TableStatistics>();
  Optimizer first(stats, {});
  Optimizer second(stats, {});
  LogicalPlan plan;
  plan.push_back(scan("a", 0, 3));
  EXPECT_EQ(first.optimize(plan)[0].cardinality(), 1000u);
  stats->set_entry(3, TableStatisticsEntry{42, {}});
  EXPECT_EQ(second.optimize(plan)[0].cardinality(), 42u);
}

TEST(JoinInputRewriteTest, FlattenAccumulateAndNumbering) {
  // A filter with no child must pass through without gaining one.
  LogicalOperator lone = filter(boolean(true));
  factorization_rewriting(lone);
  EXPECT_TRUE(lone.as<LogicalFilter>()->children.empty());

  // Each join input gets its own Flatten. The new nodes show cardinality 0 because estimation does
  // not run in this test.
  LogicalOperator join = LogicalHashJoin{{}, OperatorBox(scan("b")), OperatorBox(scan("p")), 0, false};
  factorization_rewriting(join);
  EXPECT_EQ(render_explain(join, 0),
            "HashJoin(0 keys) [cardinality=0]\n  ├─ Flatten [cardinality=0]\n    └─ ScanNode(T) [cardinality=0]\n"
            "  └─ Flatten [cardinality=0]\n    └─ ScanNode(T) [cardinality=0]\n");

  // The function call sits on the build side, and its capital P does not stop the match. The bare
  // names in the loop below are not enough to count as foreign.
  LogicalOperator foreign = LogicalHashJoin{{}, OperatorBox(LogicalOperator(LogicalTableFunctionCall{"Postgres_scan", {}, 0})),
                                            OperatorBox(scan("p")), 0, false};
  foreign_join_push_down(foreign);
  EXPECT_TRUE(foreign.as<LogicalHashJoin>()->push_down_eligible);
  for (const char* name : {"postgres", "duckdb"}) {
    EXPECT_FALSE(is_foreign_table_function(LogicalTableFunctionCall{name, {}, 0})) << name;
  }

  // Inner join (probe side filtered) numbered 0, outer 1; a scan below both
  // build sides ends with 1.
  LogicalOperator scan_x = LogicalExpressionsScan{{"x"}, std::nullopt, 0};
  // The same filtered scan serves as probe side of both joins, since a filter on the probe side is
  // what leads to an Accumulate.
  LogicalOperator filtered = LogicalFilter{bound(boolean(true)), {scan("q")}, 0};
  LogicalOperator inner = LogicalHashJoin{{}, OperatorBox(scan_x), OperatorBox(filtered), 0, false};
  LogicalOperator outer = LogicalHashJoin{{}, OperatorBox(inner), OperatorBox(filtered), 0, false};
  // These two calls keep the pipeline's order, with Accumulate placed before the scans are
  // numbered. scan_x lies below the build sides of both joins, so it takes 0 from the inner join
  // and then 1 from the outer, and the last number stays.
  acc_hash_join(outer);
  correlated_subquery_unnesting(outer);
  const auto& o = *outer.as<LogicalHashJoin>();
  EXPECT_TRUE(o.probe_side->is<LogicalAccumulate>());
  const auto& in = *o.build_side->as<LogicalHashJoin>();
  EXPECT_TRUE(in.probe_side->is<LogicalAccumulate>());
  EXPECT_EQ(in.build_side->as<LogicalExpressionsScan>()->outer_accumulate_idx, 1u);
}

// The rules that rewrite nested inputs still run through the pipeline when
// only a later top-level operator holds children.
TEST(JoinInputRewriteTest, PipelineRewritesNestedInputsAfterFlatOperators) {
  // The leading scan has no children, so a check of the first operator alone would skip the join
  // behind it. The plain build side ends under a Flatten; on the filtered probe side the
  // Accumulate is outermost, as acc_hash_join runs after factorization_rewriting.
  Optimizer o(std::make_shared<TableStatistics>(), {});
  LogicalPlan plan;
  plan.push_back(scan("a"));
  LogicalOperator filtered = LogicalFilter{bound(boolean(true)), {scan("q")}, 0};
  plan.push_back(LogicalHashJoin{{}, OperatorBox(scan("b")), OperatorBox(filtered), 0, false});
  LogicalPlan optimized = o.optimize(std::move(plan));
  ASSERT_EQ(optimized.size(), 2u);
  const auto* join = optimized[1].as<LogicalHashJoin>();
  ASSERT_NE(join, nullptr);
  EXPECT_TRUE(join->probe_side->is<LogicalAccumulate>());
  EXPECT_TRUE(join->build_side->is<LogicalFlatten>());
}

}  // namespace optimizer_test
}  // namespace tolv::optimizer::testing
